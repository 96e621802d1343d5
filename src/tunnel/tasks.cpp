#include "tunnel/tasks.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qv::tunnel {
namespace {

// How long an idle thread waits for a task before it ends.
constexpr auto kIdleTime = std::chrono::seconds(30);

class Tasks {
 public:
  static Tasks& Get() {
    // Never destroyed: its threads may outlive static destruction.
    static Tasks* tasks = new Tasks();
    return *tasks;
  }

  void Run(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      // A task never waits behind another: it gets an idle thread or a new one.
      if (idle_ > pending_.size()) {
        pending_.push_back(std::move(task));
        cv_.notify_one();
        return;
      }
    }
    std::thread([this, task = std::move(task)]() mutable { Work(std::move(task)); }).detach();
  }

 private:
  void Work(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mu_);
      ++idle_;
      const bool got = cv_.wait_for(lock, kIdleTime, [&] { return !pending_.empty(); });
      --idle_;
      if (!got) return;
      task = std::move(pending_.front());
      pending_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> pending_;
  std::size_t idle_ = 0;
};

}  // namespace

void RunTask(std::function<void()> task) { Tasks::Get().Run(std::move(task)); }

}  // namespace qv::tunnel
