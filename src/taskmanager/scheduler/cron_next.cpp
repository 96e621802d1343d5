#include "taskmanager/scheduler/cron_next.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

namespace qv::taskmanager {
namespace {

constexpr int kNone = 64;

// The lowest set bit of `mask` at or above `from`; kNone when there is none.
int NextBit(std::uint64_t mask, int from) {
  if (from >= 64) return kNone;
  return std::countr_zero(mask & (~std::uint64_t{0} << from));
}

// Length and weekday of the 1st (0 = Sunday) of one month.
struct MonthShape {
  int length;
  int first_weekday;

  int WeekdayOf(int day) const { return (first_weekday + day - 1) % 7; }
  // Bits 1..length.
  std::uint32_t AllDays() const { return static_cast<std::uint32_t>((std::uint64_t{1} << (length + 1)) - 2); }
  // Bits of the days that fall on `weekday`.
  std::uint32_t DaysOnWeekday(int weekday) const {
    constexpr std::uint64_t kEverySeventh = 1 | 1 << 7 | 1 << 14 | 1 << 21 | 1 << 28;
    return static_cast<std::uint32_t>(kEverySeventh << (1 + (weekday - first_weekday + 7) % 7)) & AllDays();
  }
};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

MonthShape ShapeOf(int year, int month) {
  constexpr std::array<int, 13> kLengths = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int length = month == 2 && IsLeapYear(year) ? 29 : kLengths[month];
  // absl::Weekday runs from Monday = 0 to Sunday = 6.
  const int first_weekday = (static_cast<int>(absl::GetWeekday(absl::CivilDay(year, month, 1))) + 1) % 7;
  return {length, first_weekday};
}

// The weekday nearest to day `n`, never leaving the month; 0 when the month
// has no day `n`.
int NearestWeekday(const MonthShape& month, int n) {
  if (n > month.length) return 0;
  switch (month.WeekdayOf(n)) {
    case 6: return n == 1 ? n + 2 : n - 1;             // Saturday: Friday, or Monday the 3rd
    case 0: return n == month.length ? n - 2 : n + 1;  // Sunday: Monday, or Friday before the end
    default: return n;
  }
}

int LastWeekday(const MonthShape& month) {
  switch (month.WeekdayOf(month.length)) {
    case 6: return month.length - 1;
    case 0: return month.length - 2;
    default: return month.length;
  }
}

std::uint32_t DaysOfMonthField(const CronExpr& expr, const MonthShape& month) {
  std::uint32_t days = static_cast<std::uint32_t>(expr.days_of_month.to_ulong()) & month.AllDays();
  if (expr.last_day_of_month) days |= std::uint32_t{1} << month.length;
  if (expr.last_weekday_of_month) days |= std::uint32_t{1} << LastWeekday(month);
  for (int n = 1; n <= month.length; ++n) {
    if (expr.nearest_weekdays.test(n)) days |= std::uint32_t{1} << NearestWeekday(month, n);
  }
  return days;
}

std::uint32_t DaysOfWeekField(const CronExpr& expr, const MonthShape& month) {
  std::uint32_t days = 0;
  for (int weekday = 0; weekday < 7; ++weekday) {
    const std::uint32_t on_weekday = month.DaysOnWeekday(weekday);
    if (expr.days_of_week.test(weekday)) days |= on_weekday;
    if (expr.last_weekdays.test(weekday)) days |= std::bit_floor(on_weekday);
    for (int nth = 1; nth <= 5; ++nth) {
      const int day = std::countr_zero(on_weekday) + 7 * (nth - 1);
      if (expr.nth_weekdays[weekday].test(nth) && day <= month.length) days |= std::uint32_t{1} << day;
    }
  }
  return days;
}

// Bits of the days of the month that the day fields match. When both fields
// are restricted, either one matching is enough.
std::uint32_t MatchingDays(const CronExpr& expr, int year, int month_number) {
  const MonthShape month = ShapeOf(year, month_number);
  if (expr.any_day_of_month && expr.any_day_of_week) return month.AllDays();
  if (expr.any_day_of_month) return DaysOfWeekField(expr, month);
  if (expr.any_day_of_week) return DaysOfMonthField(expr, month);
  return DaysOfMonthField(expr, month) | DaysOfWeekField(expr, month);
}

// Civil fields, most significant first.
enum Field { kYear, kMonth, kDay, kHour, kMinute, kSecond, kFieldCount };
using CivilFields = std::array<int, kFieldCount>;

// Sets the fields below `field` to their first value.
void ResetBelow(CivilFields& t, int field) {
  for (int f = field + 1; f < kFieldCount; ++f) t[f] = f == kMonth || f == kDay ? 1 : 0;
}

// The first allowed year at or after `year`; kNone when there is none.
int NextYear(const CronExpr& expr, int year) {
  for (; year <= kCronLastYear; ++year) {
    if (expr.years[year - kCronFirstYear]) return year;
  }
  return kNone;
}

}  // namespace

std::optional<absl::CivilSecond> NextCronCivil(const CronExpr& expr, absl::CivilSecond from) {
  constexpr absl::CivilSecond kFirst(kCronFirstYear, 1, 1);
  const absl::CivilSecond start = std::max(from, kFirst);
  if (start.year() > kCronLastYear) return std::nullopt;
  CivilFields t = {
      static_cast<int>(start.year()), start.month(), start.day(), start.hour(), start.minute(), start.second()};
  // Allowed values of each field but the year as bits; the days are those
  // of the month in t, filled in once that month is settled.
  std::array<std::uint64_t, kFieldCount> allowed = {
      0, expr.months.to_ullong(), 0, expr.hours.to_ullong(), expr.minutes.to_ullong(), expr.seconds.to_ullong()};

  // Settle the fields from the top: each takes its first allowed value at or
  // after its current one (the fields below start over when it moves); when
  // there is none, the field above moves on by one and is settled again.
  int field = kYear;
  while (field < kFieldCount) {
    const int next = field == kYear ? NextYear(expr, t[kYear]) : NextBit(allowed[field], t[field]);
    if (next == kNone) {
      if (field == kYear) return std::nullopt;
      --field;
      ++t[field];
      ResetBelow(t, field);
      continue;
    }
    if (next != t[field]) {
      t[field] = next;
      ResetBelow(t, field);
    }
    if (field == kMonth) allowed[kDay] = MatchingDays(expr, t[kYear], t[kMonth]);
    ++field;
  }
  return absl::CivilSecond(t[kYear], t[kMonth], t[kDay], t[kHour], t[kMinute], t[kSecond]);
}

namespace {

// The first instant after `now` among the local times from now on, in local
// order: a skipped time fires at the transition; a repeated one at its first
// occurrence, and at its second too unless the hours are fixed.
std::optional<absl::Time> NextInCivilOrder(const CronExpr& expr, const absl::TimeZone& zone, absl::Time now) {
  absl::CivilSecond from = absl::ToCivilSecond(now + absl::Seconds(1), zone);
  while (true) {
    const std::optional<absl::CivilSecond> civil = NextCronCivil(expr, from);
    if (!civil) return std::nullopt;
    const absl::TimeZone::TimeInfo info = zone.At(*civil);
    switch (info.kind) {
      case absl::TimeZone::TimeInfo::UNIQUE:
        if (info.pre > now) return info.pre;
        break;
      case absl::TimeZone::TimeInfo::SKIPPED:
        if (info.trans > now) return info.trans;
        break;
      case absl::TimeZone::TimeInfo::REPEATED:
        if (info.pre > now) return info.pre;
        if (!expr.fixed_hours && info.post > now) return info.post;
        // Fixed hours in the second pass: go on after the repeated times.
        from = std::max(*civil, absl::ToCivilSecond(info.trans - absl::Seconds(1), zone)) + 1;
        continue;
    }
    from = *civil + 1;
  }
}

// When the next transition after `now` turns the clocks back, the first
// match in the second pass of the repeated local times; none otherwise.
std::optional<absl::Time> FirstInNextRepeat(const CronExpr& expr, const absl::TimeZone& zone, absl::Time now) {
  absl::TimeZone::CivilTransition transition;
  if (!zone.NextTransition(now, &transition) || transition.to >= transition.from) return std::nullopt;
  const std::optional<absl::CivilSecond> civil = NextCronCivil(expr, transition.to);
  if (!civil || *civil >= transition.from) return std::nullopt;
  return zone.At(*civil).post;
}

}  // namespace

std::optional<absl::Time> NextCronTime(const CronExpr& expr, const absl::TimeZone& zone, absl::Time now) {
  std::optional<absl::Time> next = NextInCivilOrder(expr, zone, now);
  if (!expr.fixed_hours) {
    // The second pass of a repeated hour ahead lies behind `now` in local
    // time, so the civil search above does not reach it.
    const std::optional<absl::Time> repeated = FirstInNextRepeat(expr, zone, now);
    if (repeated && (!next || *repeated < *next)) next = repeated;
  }
  return next;
}

}  // namespace qv::taskmanager
