/*
 * Counts a tunnel's open calls and queued bytes against fixed limits without a lock. TunnelBudget
 * takes both through one atomic add that refuses to pass the limit, and HeldBytes remembers its
 * share so that its destructor can give it back.
 */
#include "tunnel/tunnel_budget.h"

#include <utility>

#include "tunnel/errors.h"

namespace qv::tunnel {
namespace {

// Adds `amount` to `count` unless that passes `maximum`.
bool TryAdd(std::atomic<std::size_t>& count, std::size_t amount, std::size_t maximum) {
  std::size_t now = count.load();
  do {
    // Written as a subtraction because now + amount could wrap; the first test keeps the
    // subtraction from wrapping. A failed exchange reloads `now`, so the limit is checked again.
    if (amount > maximum || now > maximum - amount) return false;
  } while (!count.compare_exchange_weak(now, now + amount));
  return true;
}

}  // namespace

bool TunnelBudget::TryOpenCall() { return TryAdd(open_calls_, 1, max_calls_); }
// Exactly one for each successful TryOpenCall; an extra one would wrap the unsigned count.
void TunnelBudget::CloseCall() { open_calls_.fetch_sub(1); }

bool TunnelBudget::TryCharge(std::size_t bytes) { return bytes == 0 || TryAdd(held_bytes_, bytes, max_bytes_); }
void TunnelBudget::Release(std::size_t bytes) { held_bytes_.fetch_sub(bytes); }

std::size_t QueuedFrameCost(const grpctunnel::v1::ClientToServer& frame) {
  std::size_t data = 0;
  switch (frame.frame_case()) {
    case grpctunnel::v1::ClientToServer::kRequestMessage: data = frame.request_message().data().size(); break;
    case grpctunnel::v1::ClientToServer::kMoreRequestData: data = frame.more_request_data().size(); break;
    default: break;
  }
  // A request message with 1000 bytes of data costs 1128, a frame without data 128.
  return kQueuedFrameOverhead + data;
}

bool HeldBytes::Grow(std::size_t bytes) {
  if (budget_ == nullptr) return true;
  if (!budget_->TryCharge(bytes)) return false;
  held_ += bytes;
  return true;
}

void HeldBytes::Shrink(std::size_t bytes) {
  if (budget_ != nullptr && bytes != 0) budget_->Release(bytes);
  held_ -= bytes;
}

// Only valid after a failed Grow, which implies that there is a budget.
absl::Status HeldBytes::Exceeded() const { return HeldBytesExceededError(budget_->max_bytes()); }

}  // namespace qv::tunnel
