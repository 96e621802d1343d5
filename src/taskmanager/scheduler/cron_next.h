#pragma once
// Next match of a parsed cron expression.
//
// Day fields: when both the day of month and the day of week are restricted
// (neither is "*" or "?"), a day matches when either field matches it; when
// only one is restricted, that one decides.
//
// Daylight-saving time: a local time that falls into a gap (clocks jump
// forward) fires at the transition itself, the first instant after the gap;
// a local time that occurs twice (clocks fall back) fires at both instants,
// unless the hour field names fixed hours (a clean at 01:30 runs once), then
// only at its first occurrence.
#include <optional>

#include "absl/time/civil_time.h"
#include "absl/time/time.h"
#include "taskmanager/scheduler/cron_expr.h"

namespace qv::taskmanager {

// The first local time at or after `from` that the expression matches; none
// when there is no match up to the last year the expressions allow.
std::optional<absl::CivilSecond> NextCronCivil(const CronExpr& expr, absl::CivilSecond from);

// The first instant strictly after `now` at which the expression matches in
// `zone`; none when the expression has no further match.
std::optional<absl::Time> NextCronTime(const CronExpr& expr, const absl::TimeZone& zone, absl::Time now);

}  // namespace qv::taskmanager
