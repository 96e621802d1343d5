/*
 * Puts actions off by a tick and runs them on one lazily started thread. AfterATick queues an
 * action and wakes Run, which sleeps a tick at a time, takes what is due under the lock and runs
 * it with the lock released. End drains the queue and joins the thread.
 */
#include "tunnel/tick_watch.h"

#include <system_error>
#include <thread>
#include <vector>

#include "absl/time/clock.h"

namespace qv::tunnel {
namespace {

constexpr absl::Duration kTick = absl::Milliseconds(5);
// Ticks without a new action before the thread sleeps untimed.
constexpr int kIdleTicks = 20;

}  // namespace

TickWatch& TickWatch::Get() {
  // Never destroyed: its thread may outlive static destruction.
  static TickWatch* watch = new TickWatch();
  return *watch;
}

bool TickWatch::AfterATick(std::function<void()> action) {
  absl::MutexLock lock(&mu_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  pending_.emplace_back(absl::Now(), std::move(action));
  came_this_tick_ = true;
  ticking_ = true;
  return true;
}

void TickWatch::Hold(bool hold) {
  absl::MutexLock lock(&mu_);
  held_ = hold;
}

void TickWatch::End() {
  std::thread thread;
  {
    absl::MutexLock lock(&mu_);
    ending_ = true;
    held_ = false;
    // Taken out so the join happens without the lock, which Run needs to finish; the emptied
    // thread_ lets a later action start a new thread.
    thread = std::move(thread_);
  }
  if (thread.joinable()) thread.join();
  absl::MutexLock lock(&mu_);
  ending_ = false;
}

void TickWatch::Run() {
  int idle_ticks = 0;
  for (;;) {
    {
      absl::MutexLock lock(&mu_);
      mu_.Await(absl::Condition(this, &TickWatch::Awake));
      if (ending_ && pending_.empty()) return;
    }
    absl::SleepFor(kTick);
    std::vector<std::function<void()>> due;
    {
      absl::MutexLock lock(&mu_);
      const absl::Time now = absl::Now();
      // Entries are in posting order, so the first that is too young ends the search. An action
      // posted 2 ms into a sleep is 3 ms old at the next wake, stays, and runs at about 8 ms.
      while (!held_ && !pending_.empty() && now - pending_.front().first >= kTick) {
        due.push_back(std::move(pending_.front().second));
        pending_.pop_front();
      }
      idle_ticks = came_this_tick_ ? 0 : idle_ticks + 1;
      came_this_tick_ = false;
      // Needs an empty queue too, so held actions keep the thread ticking.
      if (pending_.empty() && idle_ticks >= kIdleTicks) ticking_ = false;
    }
    for (const auto& action : due) action();
  }
}

}  // namespace qv::tunnel
