#pragma once
// Per-call flow control. A sender cuts outgoing messages into chunks (and,
// under protocol revision one, keeps the call's send window); a receiver
// queues incoming request frames between the tunnel's read loop and the
// call's reader (and, under revision one, keeps the receive window).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "absl/status/status.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"
#include "tunnel/tunnel_budget.h"

namespace qv::tunnel {

inline constexpr std::uint64_t kMaxMessageSize = 4294967295;  // the largest MessageData.size
inline constexpr std::size_t kMaxChunkSize = 16384;
inline constexpr std::uint32_t kInitialWindowSize = 65536;
// Frames one call may hold queued. Frames without data take no window, so
// they are bounded by count: twice the most that the window's bytes allow.
inline constexpr std::size_t kMaxQueuedFrames = 2 * std::size_t{kInitialWindowSize};

// Writes one chunk of a message of `total_size` bytes; `first` for its first
// chunk. `more_follows`: another frame is written right after this one.
using ChunkWriter =
    std::function<absl::Status(std::string_view chunk, std::uint32_t total_size, bool first, bool more_follows)>;
// Gives `n` bytes of receive window back to the client.
using WindowUpdateWriter = std::function<void(std::uint32_t n)>;
// Asked before a send waits for window; an error ends the send with it.
using WindowWaitCheck = std::function<absl::Status()>;
// The bytes of message data a frame carries.
using Measure = std::uint32_t (*)(const grpctunnel::v1::ClientToServer& frame);

// Data bytes of request_message and more_request_data frames; 0 for others.
std::uint32_t MeasureRequestData(const grpctunnel::v1::ClientToServer& frame);

class Sender {
 public:
  virtual ~Sender() = default;
  // Sends one whole serialized message. `more_follows`: the caller writes
  // another frame right after it.
  virtual absl::Status Send(std::string_view message, bool more_follows = false) = 0;
  // A chunk can go out now, without waiting for window.
  virtual bool HasWindow() const = 0;
  // The client gave back `n` bytes of window.
  virtual void UpdateWindow(std::uint32_t n) = 0;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Queues one frame (called by the read loop).
  virtual absl::Status Accept(grpctunnel::v1::ClientToServer frame) = 0;
  // The next frame; nullopt once no frame will ever come.
  virtual std::optional<grpctunnel::v1::ClientToServer> Dequeue() = 0;
  // No more frames are accepted; queued ones are still delivered.
  virtual void Close() = 0;
  // The reader has gone; reads end at once.
  virtual void Cancel() = 0;
};

// Revision one. A send waiting for window gives up when `context` ends.
std::unique_ptr<Sender> NewSender(support::Context::Ptr context, std::uint32_t initial_window, ChunkWriter write,
                                  WindowWaitCheck may_wait = nullptr);
// A receiver given a budget takes each queued frame's cost from it; a frame
// past the budget is refused.
std::unique_ptr<Receiver> NewReceiver(Measure measure, WindowUpdateWriter update_window,
                                      std::shared_ptr<TunnelBudget> budget = nullptr);
// Revision zero.
std::unique_ptr<Sender> NewSenderWithoutFlowControl(ChunkWriter write);
std::unique_ptr<Receiver> NewReceiverWithoutFlowControl(std::shared_ptr<TunnelBudget> budget = nullptr);

}  // namespace qv::tunnel
