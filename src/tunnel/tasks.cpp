#include "tunnel/tasks.h"

#include <deque>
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

  void Run(std::function<void()> task) ABSL_LOCKS_EXCLUDED(mu_) {
    {
      absl::MutexLock lock(&mu_);
      // A task never waits behind another: it gets an idle thread or a new one.
      if (idle_ > pending_.size()) {
        pending_.push_back(std::move(task));
        cv_.Signal();
        return;
      }
    }
    std::thread([this, task = std::move(task)]() mutable { Work(std::move(task)); }).detach();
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
      if (pending_.empty()) return;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
  }

  // Taken alone: a task runs with no lock of the pool held.
  absl::Mutex mu_;
  absl::CondVar cv_;
  std::deque<std::function<void()>> pending_ ABSL_GUARDED_BY(mu_);
  std::size_t idle_ ABSL_GUARDED_BY(mu_) = 0;
};

}  // namespace

void RunTask(std::function<void()> task) { Tasks::Get().Run(std::move(task)); }

}  // namespace qv::tunnel
