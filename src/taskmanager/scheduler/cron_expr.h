#pragma once
// Parsed form of a task's cron expression.
//
// Forms: 5 fields (minute hour day-of-month month day-of-week), 6 fields (the
// same five and the year), 7 fields (second, the five, the year), or a macro
// ("@yearly", "@annually", "@monthly", "@weekly", "@daily", "@hourly").
// Fields beyond the seventh are ignored.
#include <bitset>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"

namespace qv::taskmanager {

inline constexpr int kCronFirstYear = 1970;
inline constexpr int kCronLastYear = 2099;

struct CronExpr {
  std::bitset<60> seconds;
  std::bitset<60> minutes;
  std::bitset<24> hours;
  std::bitset<13> months;  // 1..12
  std::bitset<kCronLastYear - kCronFirstYear + 1> years;

  // Day of month: plain days, "L" (last day), "LW" (last weekday) and "nW"
  // (the weekday nearest to day n, inside the month).
  bool any_day_of_month = true;  // "*" or "?"
  std::bitset<32> days_of_month;  // 1..31
  bool last_day_of_month = false;
  bool last_weekday_of_month = false;
  std::vector<int> nearest_weekdays;

  // Day of week, 0 = Sunday: plain days, "nL" (the last such weekday of the
  // month) and "n#k" (the k-th such weekday of the month).
  bool any_day_of_week = true;  // "*" or "?"
  std::bitset<7> days_of_week;
  std::vector<int> last_weekdays;
  std::vector<std::pair<int, int>> nth_weekdays;  // (weekday, k)
};

// Errors: "missing field(s)" for fewer than 5 fields, and
// "syntax error in <field> field: '<text>'" for a field that does not parse.
absl::StatusOr<CronExpr> ParseCronExpr(std::string_view text);

}  // namespace qv::taskmanager
