#include "taskmanager/cron_next.h"

#include <algorithm>

namespace qv::taskmanager {
namespace {

int DaysInMonth(const absl::CivilDay& day) {
  const absl::CivilMonth month(day);
  return static_cast<int>(absl::CivilDay(month + 1) - absl::CivilDay(month));
}

// 0 = Sunday.
int WeekdayNumber(const absl::CivilDay& day) {
  switch (absl::GetWeekday(day)) {
    case absl::Weekday::sunday: return 0;
    case absl::Weekday::monday: return 1;
    case absl::Weekday::tuesday: return 2;
    case absl::Weekday::wednesday: return 3;
    case absl::Weekday::thursday: return 4;
    case absl::Weekday::friday: return 5;
    case absl::Weekday::saturday: return 6;
  }
  return 0;
}

bool IsWeekend(const absl::CivilDay& day) {
  const int weekday = WeekdayNumber(day);
  return weekday == 0 || weekday == 6;
}

// The weekday nearest to day `n` of the day's month, never leaving the month;
// 0 when the month has no day `n`.
int NearestWeekday(const absl::CivilDay& in_month, int n) {
  const int length = DaysInMonth(in_month);
  if (n > length) return 0;
  const absl::CivilDay target(in_month.year(), in_month.month(), n);
  switch (WeekdayNumber(target)) {
    case 6: return n == 1 ? n + 2 : n - 1;       // Saturday: Friday, or Monday the 3rd
    case 0: return n == length ? n - 2 : n + 1;  // Sunday: Monday, or Friday before the end
    default: return n;
  }
}

int LastWeekday(const absl::CivilDay& in_month) {
  absl::CivilDay day(in_month.year(), in_month.month(), DaysInMonth(in_month));
  while (IsWeekend(day)) --day;
  return day.day();
}

bool DayOfMonthMatches(const CronExpr& expr, const absl::CivilDay& day) {
  const int d = day.day();
  if (expr.days_of_month.test(d)) return true;
  if (expr.last_day_of_month && d == DaysInMonth(day)) return true;
  if (expr.last_weekday_of_month && d == LastWeekday(day)) return true;
  return std::any_of(expr.nearest_weekdays.begin(), expr.nearest_weekdays.end(),
                     [&](int n) { return NearestWeekday(day, n) == d; });
}

bool DayOfWeekMatches(const CronExpr& expr, const absl::CivilDay& day) {
  const int weekday = WeekdayNumber(day);
  if (expr.days_of_week.test(weekday)) return true;
  const bool last_of_kind = day.day() + 7 > DaysInMonth(day);
  if (last_of_kind && std::find(expr.last_weekdays.begin(), expr.last_weekdays.end(), weekday) !=
                          expr.last_weekdays.end()) {
    return true;
  }
  const int nth = (day.day() - 1) / 7 + 1;
  return std::any_of(expr.nth_weekdays.begin(), expr.nth_weekdays.end(),
                     [&](const auto& rule) { return rule.first == weekday && rule.second == nth; });
}

bool DayMatches(const CronExpr& expr, const absl::CivilDay& day) {
  if (expr.any_day_of_month && expr.any_day_of_week) return true;
  if (expr.any_day_of_month) return DayOfWeekMatches(expr, day);
  if (expr.any_day_of_week) return DayOfMonthMatches(expr, day);
  return DayOfMonthMatches(expr, day) || DayOfWeekMatches(expr, day);
}

}  // namespace

std::optional<absl::CivilSecond> NextCronCivil(const CronExpr& expr, absl::CivilSecond from) {
  absl::CivilSecond t = std::max(from, absl::CivilSecond(kCronFirstYear, 1, 1));
  // Each step moves to the start of the next unit of the first field that
  // does not match, so the loop ends within a bounded number of steps.
  while (t.year() <= kCronLastYear) {
    if (!expr.years.test(t.year() - kCronFirstYear)) {
      t = absl::CivilSecond(absl::CivilYear(t) + 1);
    } else if (!expr.months.test(t.month())) {
      t = absl::CivilSecond(absl::CivilMonth(t) + 1);
    } else if (!DayMatches(expr, absl::CivilDay(t))) {
      t = absl::CivilSecond(absl::CivilDay(t) + 1);
    } else if (!expr.hours.test(t.hour())) {
      t = absl::CivilSecond(absl::CivilHour(t) + 1);
    } else if (!expr.minutes.test(t.minute())) {
      t = absl::CivilSecond(absl::CivilMinute(t) + 1);
    } else if (!expr.seconds.test(t.second())) {
      t += 1;
    } else {
      return t;
    }
  }
  return std::nullopt;
}

std::optional<absl::Time> NextCronTime(const CronExpr& expr, const absl::TimeZone& zone, absl::Time now) {
  absl::CivilSecond from = absl::ToCivilSecond(now + absl::Seconds(1), zone);
  while (true) {
    const std::optional<absl::CivilSecond> civil = NextCronCivil(expr, from);
    if (!civil) return std::nullopt;
    const absl::TimeZone::TimeInfo info = zone.At(*civil);
    // A skipped local time fires at the transition; a repeated one at its
    // first occurrence.
    const absl::Time at = info.kind == absl::TimeZone::TimeInfo::SKIPPED ? info.trans : info.pre;
    if (at > now) return at;
    from = *civil + 1;  // the first occurrence of a repeated time lies behind us
  }
}

}  // namespace qv::taskmanager
