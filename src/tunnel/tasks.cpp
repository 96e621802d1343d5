#include "tunnel/tasks.h"

#include <deque>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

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
      // Started under the lock: its handle is kept before it can end.
      try {
        std::thread thread([this, task = std::move(task)]() mutable { Work(std::move(task)); });
        running_.emplace(thread.get_id(), std::move(thread));
      } catch (const std::system_error&) {
        return false;
      }
      ++threads_;
    }
    JoinEnded();
    return true;
  }

  void SetLimit(std::size_t limit) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    limit_ = limit;
  }

  void EndThreads() ABSL_LOCKS_EXCLUDED(mu_) {
    {
      absl::MutexLock lock(&mu_);
      ending_ = true;
      cv_.SignalAll();
      // Bounded: a task that never ends leaves its thread be.
      mu_.AwaitWithTimeout(absl::Condition(
                               +[](std::size_t* threads) { return *threads == 0; }, &threads_),
                           kIdleTime);
      ending_ = false;
    }
    JoinEnded();
  }

 private:
  void Work(std::function<void()> task) ABSL_LOCKS_EXCLUDED(mu_) {
    for (;;) {
      task();
      task = nullptr;
      absl::MutexLock lock(&mu_);
      ++idle_;
      const absl::Time deadline = absl::Now() + kIdleTime;
      while (pending_.empty() && !ending_ && !cv_.WaitWithDeadline(&mu_, deadline)) {
      }
      --idle_;
      if (pending_.empty()) {
        --threads_;
        // Joined by the next thread start, or at the end.
        auto self = running_.find(std::this_thread::get_id());
        ended_.push_back(std::move(self->second));
        running_.erase(self);
        return;
      }
      task = std::move(pending_.front());
      pending_.pop_front();
    }
  }

  // Joins the threads that have ended, so none still runs its exit.
  void JoinEnded() ABSL_LOCKS_EXCLUDED(mu_) {
    std::vector<std::thread> ended;
    {
      absl::MutexLock lock(&mu_);
      ended.swap(ended_);
    }
    for (std::thread& thread : ended) thread.join();
  }

  // Taken alone: a task runs with no lock of the pool held.
  absl::Mutex mu_;
  absl::CondVar cv_;
  std::deque<std::function<void()>> pending_ ABSL_GUARDED_BY(mu_);
  std::size_t idle_ ABSL_GUARDED_BY(mu_) = 0;
  std::size_t threads_ ABSL_GUARDED_BY(mu_) = 0;  // started and not yet ended
  std::size_t limit_ ABSL_GUARDED_BY(mu_) = kMaxTaskThreads;
  bool ending_ ABSL_GUARDED_BY(mu_) = false;  // idle threads end at once
  std::map<std::thread::id, std::thread> running_ ABSL_GUARDED_BY(mu_);
  std::vector<std::thread> ended_ ABSL_GUARDED_BY(mu_);
};

}  // namespace

bool RunTask(std::function<void()> task) { return Tasks::Get().Run(std::move(task)); }

void SetTaskThreadLimit(std::size_t limit) { Tasks::Get().SetLimit(limit); }

void EndTaskThreads() { Tasks::Get().EndThreads(); }

}  // namespace qv::tunnel
