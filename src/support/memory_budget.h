#pragma once
// Bytes shared by work that runs at once. Each piece of work takes its whole
// share before it starts and gives it back when it ends, so no one ever
// waits while holding part of the budget; shares are handed out in the order
// they were asked for, so a large one is not starved by small ones.
#include <cstdint>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace qv::support {

class MemoryBudget {
 public:
  explicit MemoryBudget(int64_t total_bytes) : total_bytes_(total_bytes) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // A share held until it is destroyed.
  class Share {
   public:
    Share(Share&& other) noexcept;
    Share& operator=(Share&&) = delete;
    ~Share();
    int64_t bytes() const { return bytes_; }

   private:
    friend class MemoryBudget;
    Share(MemoryBudget* budget, int64_t bytes) : budget_(budget), bytes_(bytes) {}
    MemoryBudget* budget_;
    int64_t bytes_;
  };

  // Waits until `bytes` fit beside the shares held, after everyone who asked
  // earlier. A request above the total gets the total.
  Share Take(int64_t bytes) ABSL_LOCKS_EXCLUDED(mu_);

  // The most bytes held at once so far, and how many takers had to wait.
  int64_t peak_bytes() const ABSL_LOCKS_EXCLUDED(mu_);
  int64_t waits() const ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void Give(int64_t bytes) ABSL_LOCKS_EXCLUDED(mu_);

  const int64_t total_bytes_;
  mutable absl::Mutex mu_;
  int64_t held_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t peak_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  int64_t waits_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t next_ticket_ ABSL_GUARDED_BY(mu_) = 0;
  uint64_t serving_ticket_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace qv::support
