#include "taskmanager/pull/trigger_queue.h"

#include "support/log.h"
#include "support/status.h"

namespace qv::taskmanager {

bool PullTriggerQueue::TryPut() {
  {
    std::lock_guard lock(mutex_);
    if (waiting_ >= capacity_) return false;
    ++waiting_;
  }
  changed_.notify_one();
  return true;
}

std::size_t PullTriggerQueue::PutIfEmpty() {
  {
    std::lock_guard lock(mutex_);
    if (waiting_ > 0) return waiting_;
    ++waiting_;
  }
  changed_.notify_one();
  return 0;
}

std::size_t PullTriggerQueue::Size() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool PullTriggerQueue::Take(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait(lock, stop, [this] { return waiting_ > 0; })) return false;
  --waiting_;
  return true;
}

void RunPullWorker(PullTriggerQueue& queue, const PullResourceFn& pull, std::stop_token stop) {
  while (queue.Take(stop)) {
    if (absl::Status pulled = pull(); !pulled.ok()) log::Errorf("pull resource err: %s", status::Text(pulled));
  }
}

}  // namespace qv::taskmanager
