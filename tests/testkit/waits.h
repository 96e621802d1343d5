#pragma once
// How a test waits for a state that must come, and the deadline it gives a
// call that must succeed. The bound matters only when the test fails, so it
// is generous: a busy machine may take seconds for what takes a millisecond
// when it is idle.
#include <algorithm>
#include <functional>

#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace qv::testkit {

inline constexpr absl::Duration kConditionWait = absl::Seconds(60);

// Looks at `holds` again and again until it is true or `bound` has passed,
// for states the code under test offers nothing to block on; gives its last
// answer.
inline bool Eventually(const std::function<bool()>& holds, absl::Duration bound = kConditionWait) {
  const absl::Time until = absl::Now() + bound;
  absl::Duration pause = absl::Microseconds(50);
  while (!holds()) {
    if (absl::Now() >= until) return holds();
    absl::SleepFor(pause);
    pause = std::min(pause * 2, absl::Milliseconds(10));
  }
  return true;
}

}  // namespace qv::testkit
