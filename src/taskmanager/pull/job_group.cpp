/*
 * Runs queued jobs on worker threads that start on demand, up to the limit, and leave once the
 * queue is empty. Go queues the job before it looks for a worker, and Wait sleeps until both queue
 * and worker count are down to nothing. One mutex guards the queue, the count and the first error.
 */
#include "taskmanager/pull/job_group.h"

#include <exception>
#include <utility>

namespace qv::taskmanager {

JobGroup::JobGroup(std::size_t max_running) : max_running_(max_running == 0 ? 1 : max_running) {}

JobGroup::~JobGroup() { Wait().IgnoreError(); }

void JobGroup::Go(Job job) {
  {
    absl::MutexLock lock(&mutex_);
    queued_.push_back(std::move(job));
    // A worker leaves only after it has seen the queue empty under this mutex, so one of those
    // running takes the job.
    if (workers_ >= max_running_) return;
    ++workers_;
    try {
      threads_.emplace_back([this] { Work(); });
      return;
    } catch (const std::exception&) {
      // No thread to be had: the caller runs the queue itself.
    }
  }
  Work();
}

void JobGroup::Work() {
  absl::MutexLock lock(&mutex_);
  while (!queued_.empty()) {
    Job job = std::move(queued_.front());
    queued_.pop_front();
    mutex_.Unlock();
    absl::Status result = job();
    mutex_.Lock();
    if (!result.ok() && first_error_.ok()) first_error_ = std::move(result);
  }
  --workers_;
  idle_.SignalAll();
}

absl::Status JobGroup::Wait() {
  std::vector<std::thread> finished;
  absl::Status result;
  {
    absl::MutexLock lock(&mutex_);
    while (workers_ != 0 || !queued_.empty()) idle_.Wait(&mutex_);
    finished.swap(threads_);
    result = first_error_;
  }
  // Every worker has left its loop; joining only collects it.
  for (std::thread& thread : finished) thread.join();
  return result;
}

}  // namespace qv::taskmanager
