#pragma once
// What one tunnel may hold at once, over all of its calls: how many calls
// are open (each may hold a thread), and how many bytes are queued in them
// (request frames waiting for their reader, request messages being put
// together, response messages waiting to go out). A peer that opens calls
// or queues frames past these gets RESOURCE_EXHAUSTED for the call that
// passes them; the tunnel and its other calls go on.
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>

#include "absl/status/status.h"
#include "grpctunnel/v1/tunnel.pb.h"

namespace qv::tunnel {

// Calls open at once on one tunnel. The cloud keeps about a hundred in
// flight at its busiest; each open call may hold a thread of its own, so
// this also bounds the tunnel's threads.
inline constexpr std::size_t kMaxConcurrentCalls = 256;
// Bytes held queued at once on one tunnel: every open call's full receive
// window (16 MiB) with room to spare for the messages in flight.
inline constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;
// What a queued frame costs beyond its message data: the frame, its
// message's record and their allocations.
inline constexpr std::size_t kQueuedFrameOverhead = 128;

class TunnelBudget {
 public:
  explicit TunnelBudget(std::size_t max_calls = kMaxConcurrentCalls, std::size_t max_bytes = kMaxHeldBytes)
      : max_calls_(max_calls), max_bytes_(max_bytes) {}

  std::size_t max_calls() const { return max_calls_; }
  std::size_t max_bytes() const { return max_bytes_; }

  // Takes a call's place; false when every place is taken.
  bool TryOpenCall();
  void CloseCall();
  std::size_t open_calls() const { return open_calls_.load(); }

  // Takes `bytes`; false (and nothing taken) when they would pass the budget.
  bool TryCharge(std::size_t bytes);
  void Release(std::size_t bytes);
  std::size_t held_bytes() const { return held_bytes_.load(); }

 private:
  const std::size_t max_calls_;
  const std::size_t max_bytes_;
  std::atomic<std::size_t> open_calls_{0};
  std::atomic<std::size_t> held_bytes_{0};
};

// The budget a queued request frame takes.
std::size_t QueuedFrameCost(const grpctunnel::v1::ClientToServer& frame);

// Bytes taken from a budget and given back when it ends. Without a budget
// it takes anything.
class HeldBytes {
 public:
  HeldBytes() = default;
  explicit HeldBytes(std::shared_ptr<TunnelBudget> budget) : budget_(std::move(budget)) {}
  ~HeldBytes() { Clear(); }
  HeldBytes(HeldBytes&& other) noexcept
      : budget_(std::move(other.budget_)), held_(std::exchange(other.held_, 0)) {}
  HeldBytes& operator=(HeldBytes&&) = delete;
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;

  // Takes `bytes` more; false (and nothing taken) past the budget.
  bool Grow(std::size_t bytes);
  // Gives `bytes` of what it holds back.
  void Shrink(std::size_t bytes);
  // Gives everything back.
  void Clear() { Shrink(held_); }
  // The error of a Grow past the budget.
  absl::Status Exceeded() const;

 private:
  std::shared_ptr<TunnelBudget> budget_;
  std::size_t held_ = 0;
};

}  // namespace qv::tunnel
