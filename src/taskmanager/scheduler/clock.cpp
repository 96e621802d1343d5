/*
 * Reads Abseil's current time and rounds it down to seconds.
 */
#include "taskmanager/scheduler/clock.h"

#include "absl/time/clock.h"

namespace qv::taskmanager {

std::int64_t SystemUnixSeconds() { return absl::ToUnixSeconds(absl::Now()); }

}  // namespace qv::taskmanager
