#pragma once
// The scheduler's notion of now: whole Unix seconds. Tests inject their own.
#include <cstdint>
#include <functional>

namespace qv::taskmanager {

using UnixClock = std::function<std::int64_t()>;

// The system clock, in whole Unix seconds.
std::int64_t SystemUnixSeconds();

}  // namespace qv::taskmanager
