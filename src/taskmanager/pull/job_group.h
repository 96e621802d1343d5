#pragma once
// A group of jobs that run concurrently, each in a task of its own (at most
// `max_running` at a time, the rest wait their turn in start order). Wait
// gives the first error any job returned, and keeps giving it afterwards.
// The group's end waits for the jobs still running.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "absl/status/status.h"

namespace qv::taskmanager {

class JobGroup {
 public:
  using Job = std::function<absl::Status()>;
  static constexpr std::size_t kDefaultMaxRunning = 16;

  explicit JobGroup(std::size_t max_running = kDefaultMaxRunning);
  ~JobGroup();
  JobGroup(const JobGroup&) = delete;
  JobGroup& operator=(const JobGroup&) = delete;

  void Go(Job job);
  // Waits for every job started so far. Only the task that starts jobs waits.
  absl::Status Wait();

 private:
  void Work();

  const std::size_t max_running_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<Job> queued_;
  std::size_t workers_ = 0;  // workers that have not left their loop
  absl::Status first_error_;
  std::vector<std::thread> threads_;
};

}  // namespace qv::taskmanager
