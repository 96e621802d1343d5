#pragma once
// Work the tunnel puts off by a tick, in case what it waits for comes
// first: a unary call whose request message has come but not yet the
// half-close that lets it run in the read loop starts in a task of its
// own; a read loop lent to a unary call that runs in the reading task is
// taken up by a new task. Each action runs one to two ticks after it was
// put off and finds out for itself whether it is still to be done.
//
// One thread for the process ticks while actions come, and sleeps untimed
// once none has come for a while.
#include <deque>
#include <functional>
#include <thread>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace qv::tunnel {

class TickWatch {
 public:
  static TickWatch& Get();

  // False (and `action` dropped) when the watch's thread cannot be started.
  [[nodiscard]] bool AfterATick(std::function<void()> action) ABSL_LOCKS_EXCLUDED(mu_);
  // While held, every action put off waits, however many ticks pass; for
  // tests whose frames must not race a tick.
  void Hold(bool hold) ABSL_LOCKS_EXCLUDED(mu_);
  // Runs what is put off, then ends the watch's thread and joins it, so that
  // it does not run while the process exits; the next action starts it
  // again. For the end of a test program.
  void End() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  TickWatch() = default;
  void Run() ABSL_LOCKS_EXCLUDED(mu_);
  bool Awake() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return ticking_ || ending_; }

  // Taken alone: actions run with it released.
  absl::Mutex mu_;
  std::deque<std::pair<absl::Time, std::function<void()>>> pending_ ABSL_GUARDED_BY(mu_);
  std::thread thread_ ABSL_GUARDED_BY(mu_);
  bool ending_ ABSL_GUARDED_BY(mu_) = false;
  bool held_ ABSL_GUARDED_BY(mu_) = false;
  bool ticking_ ABSL_GUARDED_BY(mu_) = false;
  bool came_this_tick_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace qv::tunnel
