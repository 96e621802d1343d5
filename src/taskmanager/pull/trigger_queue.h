#pragma once
// The pull-trigger queue and the pull worker. The timed map-sync item and
// TriggerScheduleUpdate put triggers in; the worker alone takes them out and
// runs one resource pull per trigger, in order.
#include <cstddef>
#include <functional>
#include <stop_token>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"

namespace qv::taskmanager {

inline constexpr std::size_t kPullTriggerCapacity = 10;

// A bounded queue of empty triggers.
class PullTriggerQueue {
 public:
  explicit PullTriggerQueue(std::size_t capacity = kPullTriggerCapacity) : capacity_(capacity) {}

  // Puts one trigger unless the queue is full; false when it is.
  bool TryPut() ABSL_LOCKS_EXCLUDED(mutex_);
  // Puts one trigger only when none is waiting, in one step; gives the
  // number that were waiting (0 when it put one).
  std::size_t PutIfEmpty() ABSL_LOCKS_EXCLUDED(mutex_);
  // The triggers waiting.
  std::size_t Size() const ABSL_LOCKS_EXCLUDED(mutex_);
  // Waits for a trigger and takes it; false when `stop` was requested first.
  bool Take(std::stop_token stop) ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  const std::size_t capacity_;
  mutable absl::Mutex mutex_;
  absl::CondVar changed_;  // a trigger was put, or a taker's stop was requested
  std::size_t waiting_ ABSL_GUARDED_BY(mutex_) = 0;
};

// One resource pull.
using PullResourceFn = std::function<absl::Status()>;

// Runs `pull` once per trigger until `stop`; a failed pull logs
// "pull resource err: %s".
void RunPullWorker(PullTriggerQueue& queue, const PullResourceFn& pull, std::stop_token stop);

}  // namespace qv::taskmanager
