#pragma once
// Parsed form of a task's cron expression.
//
// Forms: 5 fields (minute hour day-of-month month day-of-week), 6 fields (the
// same five and the year), 7 fields (second, the five, the year), or a macro
// ("@yearly", "@annually", "@monthly", "@weekly", "@daily", "@hourly").
// Fields beyond the seventh are ignored.
#include <array>
#include <bitset>
#include <cstddef>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::taskmanager {

inline constexpr int kCronFirstYear = 1970;
inline constexpr int kCronLastYear = 2099;
// Longer texts are refused; every element is kept as a set of values, so
// the cost of a match does not grow with the text.
inline constexpr std::size_t kCronMaxTextBytes = 4096;

struct CronExpr {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  // The hour field names fixed hours only (numbers, no "*", "?", range or
  // step): a time in a repeated hour then fires once, not in both passes.
  bool fixed_hours = false;
  std::bitset<13> months;  // 1..12
  std::bitset<kCronLastYear - kCronFirstYear + 1> years;

  // Day of month: plain days, "L" (last day), "LW" (last weekday) and "nW"
  // (the weekday nearest to day n, inside the month).
  bool any_day_of_month = true;   // "*" or "?"
  std::bitset<32> days_of_month;  // 1..31
  bool last_day_of_month = false;
  bool last_weekday_of_month = false;
  std::bitset<32> nearest_weekdays;  // n of "nW", 1..31

  // Day of week, 0 = Sunday: plain days, "nL" (the last such weekday of the
  // month) and "n#k" (the k-th such weekday of the month).
  bool any_day_of_week = true;  // "*" or "?"
  std::bitset<7> days_of_week;
  std::bitset<7> last_weekdays;                // weekdays of "nL"
  std::array<std::bitset<6>, 7> nth_weekdays;  // [weekday] holds k of "n#k", 1..5
};

// Errors: "cron expression longer than 4096 bytes", "missing field(s)" for
// fewer than 5 fields, and "syntax error in <field> field: '<text>'" for a
// field that does not parse.
absl::StatusOr<CronExpr> ParseCronExpr(std::string_view text);

}  // namespace qv::taskmanager
