#include "taskmanager/pull/trigger_queue.h"

#include <stop_token>

#include "support/log.h"
#include "support/status.h"

namespace qv::taskmanager {

bool PullTriggerQueue::TryPut() {
  {
    absl::MutexLock lock(&mutex_);
    if (waiting_ >= capacity_) return false;
    ++waiting_;
  }
  changed_.Signal();
  return true;
}

std::size_t PullTriggerQueue::PutIfEmpty() {
  {
    absl::MutexLock lock(&mutex_);
    if (waiting_ > 0) return waiting_;
    ++waiting_;
  }
  changed_.Signal();
  return 0;
}

std::size_t PullTriggerQueue::Size() const {
  absl::MutexLock lock(&mutex_);
  return waiting_;
}

bool PullTriggerQueue::Take(std::stop_token stop) {
  // Wakes every taker, under the lock so that none misses it between its
  // check and its wait. Registered before the lock is taken: it runs at once
  // when the stop was requested already.
  std::stop_callback wake(stop, [this] {
    absl::MutexLock lock(&mutex_);
    changed_.SignalAll();
  });
  absl::MutexLock lock(&mutex_);
  while (waiting_ == 0) {
    if (stop.stop_requested()) return false;
    changed_.Wait(&mutex_);
  }
  --waiting_;
  return true;
}

void RunPullWorker(PullTriggerQueue& queue, const PullResourceFn& pull, std::stop_token stop) {
  while (queue.Take(stop)) {
    if (absl::Status pulled = pull(); !pulled.ok()) support::Errorf("pull resource err: %s", support::Text(pulled));
  }
}

}  // namespace qv::taskmanager
