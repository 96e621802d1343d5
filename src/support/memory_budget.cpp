/*
 * Hands out shares of a fixed byte total in ticket order. Take draws a ticket and waits until it
 * is served and its bytes fit; the returned Share calls Give when destroyed, which makes room for
 * the next in line.
 */
#include "support/memory_budget.h"

#include <algorithm>
#include <utility>

namespace qv::support {

// The moved-from share keeps a null budget, so the bytes are given back only once.
MemoryBudget::Share::Share(Share&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

MemoryBudget::Share::~Share() {
  if (budget_ != nullptr) budget_->Give(bytes_);
}

MemoryBudget::Share MemoryBudget::Take(int64_t bytes) {
  // With a total of 100, 150 becomes 100 and -5 becomes 0; an unclamped 150 would never fit and
  // would block everyone behind it.
  bytes = std::clamp<int64_t>(bytes, 0, total_bytes_);
  absl::MutexLock lock(&mu_);
  const uint64_t ticket = next_ticket_++;
  auto my_turn = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return serving_ticket_ == ticket && held_bytes_ + bytes <= total_bytes_;
  };
  if (!my_turn()) {
    ++waits_;
    mu_.Await(absl::Condition(&my_turn));
  }
  ++serving_ticket_;
  held_bytes_ += bytes;
  peak_bytes_ = std::max(peak_bytes_, held_bytes_);
  return Share(this, bytes);
}

void MemoryBudget::Give(int64_t bytes) {
  absl::MutexLock lock(&mu_);
  held_bytes_ -= bytes;
}

int64_t MemoryBudget::peak_bytes() const {
  absl::MutexLock lock(&mu_);
  return peak_bytes_;
}

int64_t MemoryBudget::waits() const {
  absl::MutexLock lock(&mu_);
  return waits_;
}

}  // namespace qv::support
