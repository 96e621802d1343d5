#include "tunnel/tasks.h"

#include <deque>
#include <system_error>
#include <thread>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace qv::tunnel {
namespace {

// How long an idle thread waits for a task before it ends.
constexpr absl::Duration kIdleTime = absl::Seconds(30);

class Tasks {
 public:
  static Tasks& Get() {
    // Never destroyed: its threads may outlive static destruction.
    static Tasks* tasks = new Tasks();
    return *tasks;
  }

  bool Run(std::function<void()> task) ABSL_LOCKS_EXCLUDED(mu_) {
    {
      absl::MutexLock lock(&mu_);
      // Tasks running or about to: a new thread is started only when they
      // are as many as the threads, so the threads stay below the limit too.
      if (threads_ - idle_ + pending_.size() >= limit_) return false;
      // A task never waits behind another: it gets an idle thread or a new one.
      if (idle_ > pending_.size()) {
        pending_.push_back(std::move(task));
        cv_.Signal();
        return true;
      }
      ++threads_;
    }
    try {
      std::thread([this, task = std::move(task)]() mutable { Work(std::move(task)); }).detach();
      return true;
    } catch (const std::system_error&) {
      absl::MutexLock lock(&mu_);
      --threads_;
      return false;
    }
  }

  void SetLimit(std::size_t limit) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    limit_ = limit;
  }

 private:
  void Work(std::function<void()> task) ABSL_LOCKS_EXCLUDED(mu_) {
    for (;;) {
      task();
      task = nullptr;
      absl::MutexLock lock(&mu_);
      ++idle_;
      const absl::Time deadline = absl::Now() + kIdleTime;
      while (pending_.empty() && !cv_.WaitWithDeadline(&mu_, deadline)) {
      }
      --idle_;
      if (pending_.empty()) {
        --threads_;
        return;
      }
      task = std::move(pending_.front());
      pending_.pop_front();
    }
  }

  // Taken alone: a task runs with no lock of the pool held.
  absl::Mutex mu_;
  absl::CondVar cv_;
  std::deque<std::function<void()>> pending_ ABSL_GUARDED_BY(mu_);
  std::size_t idle_ ABSL_GUARDED_BY(mu_) = 0;
  std::size_t threads_ ABSL_GUARDED_BY(mu_) = 0;  // started and not yet ended
  std::size_t limit_ ABSL_GUARDED_BY(mu_) = kMaxTaskThreads;
};

}  // namespace

bool RunTask(std::function<void()> task) { return Tasks::Get().Run(std::move(task)); }

void SetTaskThreadLimit(std::size_t limit) { Tasks::Get().SetLimit(limit); }

}  // namespace qv::tunnel
