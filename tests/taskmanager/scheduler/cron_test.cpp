#include <string>

#include <gtest/gtest.h>

#include "absl/time/time.h"
#include "taskmanager/scheduler/cron_time.h"

namespace qv::taskmanager {
namespace {

absl::Time At(const std::string& rfc3339) {
  absl::Time t;
  std::string err;
  EXPECT_TRUE(absl::ParseTime(absl::RFC3339_full, rfc3339, &t, &err)) << rfc3339 << ": " << err;
  return t;
}

// `want` is the next instant (RFC 3339), "none" for no further match, or
// "error: " followed by the error text.
struct Row {
  const char* cron;
  const char* zone;
  const char* now;
  const char* want;
};

const Row kRows[] = {
    // Field counts, macros and the empty zone.
    {"*/15 * * * *", "", "2024-01-01T00:00:00Z", "2024-01-01T00:15:00Z"},
    {"30 15 10 * * * *", "UTC", "2024-01-01T10:15:30Z", "2024-01-02T10:15:30Z"},
    {"30 10 * * * 2025", "UTC", "2024-12-31T23:00:00Z", "2025-01-01T10:30:00Z"},
    {"0 30 * * * *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in hour field: '30'"},
    {"0 30 * * * * *", "UTC", "2024-01-01T00:00:00Z", "2024-01-01T00:30:00Z"},
    {"0 0 0 1 1 * 2030 extra", "UTC", "2024-01-01T00:00:00Z", "2030-01-01T00:00:00Z"},
    {"@daily", "Asia/Tokyo", "2024-01-01T00:00:00Z", "2024-01-02T00:00:00+09:00"},
    {"@hourly", "", "2024-01-01T00:59:59Z", "2024-01-01T01:00:00Z"},
    {"@weekly", "", "2024-01-01T00:00:00Z", "2024-01-07T00:00:00Z"},
    {"@monthly", "", "2024-01-01T00:00:00Z", "2024-02-01T00:00:00Z"},
    {"@annually", "", "2024-01-01T00:00:00Z", "2025-01-01T00:00:00Z"},
    // Names, ranges, steps, lists.
    {"0 9 * * mon-fri", "UTC", "2024-06-07T09:00:00Z", "2024-06-10T09:00:00Z"},
    {"0 12 * JAN,jul Sunday", "UTC", "2024-02-01T00:00:00Z", "2024-07-07T12:00:00Z"},
    {"0 0 * * 7", "UTC", "2024-01-01T00:00:00Z", "2024-01-07T00:00:00Z"},
    {"0 8-18/4 * * *", "UTC", "2024-01-01T12:00:00Z", "2024-01-01T16:00:00Z"},
    {"10/20 * * * *", "UTC", "2024-01-01T00:31:00Z", "2024-01-01T00:50:00Z"},
    {"0 0 ? * mon", "UTC", "2024-01-02T00:00:00Z", "2024-01-08T00:00:00Z"},
    // Both day fields restricted: either one matching is enough.
    {"0 0 13 * fri", "UTC", "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z"},
    // L, W and #.
    {"0 0 L * *", "UTC", "2024-02-10T00:00:00Z", "2024-02-29T00:00:00Z"},
    {"0 0 LW * *", "UTC", "2024-08-01T00:00:00Z", "2024-08-30T00:00:00Z"},
    {"0 0 1W * *", "UTC", "2024-05-15T00:00:00Z", "2024-06-03T00:00:00Z"},
    {"0 0 15W * *", "UTC", "2024-09-02T00:00:00Z", "2024-09-16T00:00:00Z"},
    {"0 0 31W * *", "UTC", "2024-03-01T00:00:00Z", "2024-03-29T00:00:00Z"},
    {"0 0 * * 5L", "UTC", "2024-05-01T00:00:00Z", "2024-05-31T00:00:00Z"},
    {"0 0 * * 1#2", "UTC", "2024-07-01T00:00:00Z", "2024-07-08T00:00:00Z"},
    {"0 0 * * 5#5", "UTC", "2024-06-01T00:00:00Z", "2024-08-30T00:00:00Z"},
    // Leap years, month lengths and carries into the next month or year;
    // a field that moves on restarts the ones below at their first value.
    {"0 0 29 2 *", "UTC", "2025-03-01T00:00:00Z", "2028-02-29T00:00:00Z"},
    {"0 0 29 2 *", "UTC", "1999-03-01T00:00:00Z", "2000-02-29T00:00:00Z"},
    {"0 0 31 * *", "UTC", "2024-04-01T00:00:00Z", "2024-05-31T00:00:00Z"},
    {"0 0 L * *", "UTC", "2024-12-31T00:00:00Z", "2025-01-31T00:00:00Z"},
    {"0 0 LW * *", "UTC", "2024-03-01T00:00:00Z", "2024-03-29T00:00:00Z"},
    {"0 0 L * 1#1", "UTC", "2024-01-31T00:00:00Z", "2024-02-05T00:00:00Z"},
    {"0/20 59 23 31 12 * *", "UTC", "2024-12-31T23:59:40Z", "2025-12-31T23:59:00Z"},
    {"0,45 30 * * * * *", "UTC", "2024-01-01T00:29:50Z", "2024-01-01T00:30:00Z"},
    {"0 0 1 1 * 2030,2040", "UTC", "2030-01-01T00:00:00Z", "2040-01-01T00:00:00Z"},
    // No further match.
    {"0 0 1 1 * 2020", "UTC", "2024-01-01T00:00:00Z", "none"},
    {"0 0 30 2 *", "UTC", "2024-01-01T00:00:00Z", "none"},
    // Daylight saving in Berlin: a time in the gap fires at the transition,
    // a repeated time only at its first occurrence.
    {"30 2 * * *", "Europe/Berlin", "2024-03-31T01:59:00+01:00", "2024-03-31T03:00:00+02:00"},
    {"30 2 * * *", "Europe/Berlin", "2024-03-31T03:00:00+02:00", "2024-04-01T02:30:00+02:00"},
    {"*/15 2 * * *", "Europe/Berlin", "2024-03-31T03:00:00+02:00", "2024-04-01T02:00:00+02:00"},
    {"30 2 * * *", "Europe/Berlin", "2024-10-27T01:00:00+02:00", "2024-10-27T02:30:00+02:00"},
    {"30 2 * * *", "Europe/Berlin", "2024-10-27T02:30:00+02:00", "2024-10-28T02:30:00+01:00"},
    {"30 2 * * *", "Europe/Berlin", "2024-10-27T02:15:00+01:00", "2024-10-28T02:30:00+01:00"},
    {"0 * * * *", "Europe/Berlin", "2024-10-27T02:00:00+02:00", "2024-10-27T03:00:00+01:00"},
    // Errors: the zone is checked before the expression.
    {"* * *", "UTC", "2024-01-01T00:00:00Z", "error: missing field(s)"},
    {"0 0 32 * *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day-of-month field: '32'"},
    {"0 0 * * 1#6", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day-of-week field: '1#6'"},
    {"0 0 * foo *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in month field: 'foo'"},
    {"*/0 * * * *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in minute field: '*/0'"},
    {"0 0 * * 5-1", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day-of-week field: '5-1'"},
    {"0 0 1 1 * 2100", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in year field: '2100'"},
    {"bad", "Mars/Olympus", "2024-01-01T00:00:00Z", "error: unknown time zone Mars/Olympus"},
    {"* * * * *", "/etc/localtime", "2024-01-01T00:00:00Z", "error: invalid time zone name /etc/localtime"},
    {"* * * * *", "Europe/../../etc/passwd", "2024-01-01T00:00:00Z",
     "error: invalid time zone name Europe/../../etc/passwd"},
    {"* * * * *", "file:/etc/localtime", "2024-01-01T00:00:00Z",
     "error: invalid time zone name file:/etc/localtime"},
};

TEST(CronTest, NextMatchTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.cron) + " | " + row.zone + " | " + row.now);
    const auto next = GetUTCTimeFromNowByCronTime(row.cron, row.zone, At(row.now));
    const std::string want = row.want;
    if (want.starts_with("error: ")) {
      ASSERT_FALSE(next.ok());
      EXPECT_EQ(next.status().message(), want.substr(7));
    } else if (want == "none") {
      ASSERT_TRUE(next.ok()) << next.status();
      EXPECT_FALSE(next->has_value());
    } else {
      ASSERT_TRUE(next.ok()) << next.status();
      ASSERT_TRUE(next->has_value());
      EXPECT_EQ(**next, At(want)) << absl::FormatTime(**next);
    }
  }
}

// Walking from match to match never repeats or skips an instant around the
// Berlin transitions: every quarter hour of 2024-10-27 fires once, except
// the second pass of the repeated hour.
TEST(CronTest, QuarterHoursAcrossFallBackFireOnceEach) {
  absl::Time now = At("2024-10-27T00:00:00+02:00");
  int fired = 0;
  absl::Time previous = now;
  while (true) {
    auto next = GetUTCTimeFromNowByCronTime("*/15 * * * *", "Europe/Berlin", now);
    ASSERT_TRUE(next.ok() && next->has_value());
    if (**next >= At("2024-10-28T00:00:00+01:00")) break;
    EXPECT_GT(**next, previous);
    previous = now = **next;
    ++fired;
  }
  EXPECT_EQ(fired, 24 * 4 - 1);  // 00:00 is not after itself; the repeated hour counts once
}

TEST(CronTest, LocalZoneEvaluates) {
  auto next = GetUTCTimeFromNowByCronTime("@hourly", "Local", At("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(next.ok()) << next.status();
  EXPECT_TRUE(next->has_value());
}

}  // namespace
}  // namespace qv::taskmanager
