#pragma once
// The scheduler runner: every second it looks at the top of the heap, runs
// the item when it is due (its time lies before now and less than 30 s
// back) and moves that same item on.
//
// An item 30 s or more behind is not run: it is moved on (SkipLate) and
// logged, and the runner looks at the next top in the same tick, so a late
// item never holds back the items behind it. An item without a usable time
// sits below all others and is never due.
#include <cstdint>
#include <stop_token>
#include <utility>

#include "taskmanager/scheduler/clock.h"
#include "taskmanager/scheduler/min_heap.h"

namespace qv::taskmanager {

inline constexpr std::int64_t kLateAfterSeconds = 30;

class SchedulerRunner {
 public:
  SchedulerRunner(MinHeap& heap, UnixClock clock) : heap_(heap), clock_(std::move(clock)) {}

  // One look at the heap: skips late items, then runs at most one due item.
  void Tick();
  // Tick once a second until `stop` is requested (in the service: never).
  void RunCronLoop(std::stop_token stop);

 private:
  MinHeap& heap_;
  UnixClock clock_;
};

}  // namespace qv::taskmanager
