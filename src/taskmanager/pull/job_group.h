#pragma once
// A group of jobs that run concurrently, each in a task of its own (at most
// `max_running` at a time, the rest wait their turn in start order). Wait
// gives the first error any job returned, and keeps giving it afterwards.
// The group's end waits for the jobs still running.
#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"

namespace qv::taskmanager {

class JobGroup {
 public:
  using Job = std::function<absl::Status()>;
  static constexpr std::size_t kDefaultMaxRunning = 16;

  explicit JobGroup(std::size_t max_running = kDefaultMaxRunning);
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  void Go(Job job) ABSL_LOCKS_EXCLUDED(mutex_);
  // Waits for every job started so far. Only the task that starts jobs waits.
  absl::Status Wait() ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  void Work() ABSL_LOCKS_EXCLUDED(mutex_);

  const std::size_t max_running_;
  absl::Mutex mutex_;
  absl::CondVar idle_;  // signalled when a worker leaves its loop
  std::deque<Job> queued_ ABSL_GUARDED_BY(mutex_);
  std::size_t workers_ ABSL_GUARDED_BY(mutex_) = 0;  // workers that have not left their loop
  absl::Status first_error_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::thread> threads_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace qv::taskmanager
