#pragma once
// The one gRPC stream that carries a tunnel, as the serving code uses it.
#include <cstddef>
#include <map>
#include <memory>

#include <absl/status/status.h>
#include <absl/status/statusor.h>
#include <grpcpp/client_context.h>

#include "grpctunnel/v1/tunnel.grpc.pb.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"

namespace qv::tunnel {

class TunnelStreamServer {
 public:
  virtual ~TunnelStreamServer() = default;
  // Ends when the stream has ended.
  virtual const support::Context::Ptr& context() const = 0;
  // The next frame. EndOfStream() when the client ended the tunnel cleanly.
  virtual absl::StatusOr<grpctunnel::v1::ClientToServer> Recv() = 0;
  // Safe from any thread.
  virtual absl::Status Send(grpctunnel::v1::ServerToClient frame) = 0;
  // As Send, for a frame the caller follows at once with another: gRPC may
  // hold it until that one, so both go out in one write.
  virtual absl::Status SendBuffered(grpctunnel::v1::ServerToClient frame) = 0;
};

// Frames taken from the stream ahead of the read loop, in serialized bytes:
// reading pauses above it (a frame larger than it is still taken alone).
inline constexpr std::size_t kMaxReadAheadBytes = 256 * 1024;
// Frames waiting to be written, in serialized bytes: a sender that would
// pass it waits until the frames ahead of it are out (a frame larger than
// it is still queued alone).
inline constexpr std::size_t kMaxQueuedWriteBytes = 1024 * 1024;

// The stream of OpenReverseTunnel, shared by every task of the tunnel, on
// gRPC's callback API. One read is outstanding while the read-ahead has
// room, and Recv takes frames from it. Sends queue their frame and return;
// the queue is written one frame at a time from the write-done reaction,
// every frame with more behind it with the buffer hint, so the frames
// queued together leave in one flush. A write failure ends the queue: every
// waiting and later send fails with EndOfStream(). Its locks are the last
// taken: every other lock of the tunnel that is held while it writes (the
// server's, a call's write, sender and frame locks) comes first.
class ThreadSafeOpenReverseTunnelClient : public TunnelStreamServer {
 public:
  // Opens the tunnel on `stub` with `client_context`. The call ends when
  // `context` ends, and when the last reference to the result goes.
  static std::shared_ptr<ThreadSafeOpenReverseTunnelClient> Open(grpctunnel::v1::TunnelService::StubInterface& stub,
                                                                 std::shared_ptr<grpc::ClientContext> client_context,
                                                                 const support::Context::Ptr& context);
  ~ThreadSafeOpenReverseTunnelClient() override;
  ThreadSafeOpenReverseTunnelClient(const ThreadSafeOpenReverseTunnelClient&) = delete;
  ThreadSafeOpenReverseTunnelClient& operator=(const ThreadSafeOpenReverseTunnelClient&) = delete;

  const support::Context::Ptr& context() const override { return ctx_; }
  absl::StatusOr<grpctunnel::v1::ClientToServer> Recv() override;
  // EndOfStream() after CloseSend, or when the stream can no longer be written.
  absl::Status Send(grpctunnel::v1::ServerToClient frame) override;
  absl::Status SendBuffered(grpctunnel::v1::ServerToClient frame) override;
  // Half-closes the stream once the frames queued before it are out.
  absl::Status CloseSend();
  // Returns once the peer's response headers have come or the call failed.
  void WaitForHeader();
  // The peer's response headers (after WaitForHeader).
  const std::multimap<grpc::string_ref, grpc::string_ref>& Header() const;

 private:
  class Reactor;

  ThreadSafeOpenReverseTunnelClient(std::shared_ptr<Reactor> reactor, support::Context::Ptr context);

  const std::shared_ptr<Reactor> reactor_;
  const support::Context::Ptr ctx_;
  support::Context::CallbackId cancel_call_ = 0;
};

}  // namespace qv::tunnel
