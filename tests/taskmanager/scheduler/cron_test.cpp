#include <cstddef>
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
    {"0 * * * *", "Europe/Berlin", "2024-10-27T02:00:00+02:00", "2024-10-27T02:00:00+01:00"},
    // Numbers may carry leading zeros; only their values are limited.
    {"00005 * * * *", "UTC", "2024-01-01T00:00:00Z", "2024-01-01T00:05:00Z"},
    {"0 0 000000000031 * *", "UTC", "2024-04-01T00:00:00Z", "2024-05-31T00:00:00Z"},
    {"*/10000 * * * *", "UTC", "2024-01-01T00:00:30Z", "2024-01-01T01:00:00Z"},
    {"0 0/99999999999999999999 * * *", "UTC", "2024-01-01T00:00:30Z", "2024-01-02T00:00:00Z"},
    {"0 0 * * 0005#00002", "UTC", "2024-07-01T00:00:00Z", "2024-07-12T00:00:00Z"},
    {"0 0 99999999999 * *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day of month field: '99999999999'"},
    // Errors: the zone is checked before the expression.
    {"* * *", "UTC", "2024-01-01T00:00:00Z", "error: missing field(s)"},
    {"0 0 32 * *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day of month field: '32'"},
    {"0 0 * * 1#6", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day of week field: '1#6'"},
    {"0 0 * foo *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in month field: 'foo'"},
    {"*/0 * * * *", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in minute field: '*/0'"},
    {"0 0 * * 5-1", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in day of week field: '5-1'"},
    {"0 0 1 1 * 2100", "UTC", "2024-01-01T00:00:00Z", "error: syntax error in year field: '2100'"},
    {"bad", "Mars/Olympus", "2024-01-01T00:00:00Z", "error: unknown time zone Mars/Olympus"},
    // Longer than any zone name: refused before the zone loader sees (and
    // keeps) it.
    {"* * * * *", "America/Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "2024-01-01T00:00:00Z",
     "error: unknown time zone America/Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
    {"* * * * *", "America/Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "2024-01-01T00:00:00Z",
     "error: time zone name longer than 64 bytes"},
    {"* * * * *", "/etc/localtime", "2024-01-01T00:00:00Z", "error: invalid time zone name /etc/localtime"},
    {"* * * * *", "Europe/../../etc/passwd", "2024-01-01T00:00:00Z",
     "error: invalid time zone name Europe/../../etc/passwd"},
    {"* * * * *", "file:/etc/localtime", "2024-01-01T00:00:00Z", "error: invalid time zone name file:/etc/localtime"},
};

template <std::size_t N>
void CheckRows(const Row (&rows)[N]) {
  for (const Row& row : rows) {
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

TEST(CronTest, NextMatchTable) { CheckRows(kRows); }

// Daylight saving: a time in a gap fires at the transition. In a repeated
// hour an expression whose hour field names fixed hours fires once, at the
// first occurrence; one whose hour field is "*", a range or a step fires at
// every matching instant of both passes.
const Row kDaylightRows[] = {
    // New York: 02:00-02:59 skipped on 2024-03-10, 01:00-01:59 repeated on 2024-11-03.
    {"30 2 * * *", "America/New_York", "2024-03-10T01:59:00-05:00", "2024-03-10T03:00:00-04:00"},
    {"30 * * * *", "America/New_York", "2024-03-10T01:30:00-05:00", "2024-03-10T03:00:00-04:00"},
    {"30 1 * * *", "America/New_York", "2024-11-03T01:30:00-04:00", "2024-11-04T01:30:00-05:00"},
    {"30 1,13 * * *", "America/New_York", "2024-11-03T01:30:00-04:00", "2024-11-03T13:30:00-05:00"},
    {"30 * * * *", "America/New_York", "2024-11-03T01:30:00-04:00", "2024-11-03T01:30:00-05:00"},
    {"* * * * *", "America/New_York", "2024-11-03T01:59:00-04:00", "2024-11-03T01:00:00-05:00"},
    {"0 1-2 * * *", "America/New_York", "2024-11-03T01:00:00-04:00", "2024-11-03T01:00:00-05:00"},
    {"0 1/12 * * *", "America/New_York", "2024-11-03T01:00:00-04:00", "2024-11-03T01:00:00-05:00"},
    {"0 1/12 * * *", "America/New_York", "2024-11-03T01:00:00-05:00", "2024-11-03T13:00:00-05:00"},
    {"0 0 1 * * * *", "America/New_York", "2024-11-03T00:59:59-04:00", "2024-11-03T01:00:00-04:00"},
    {"0 0 * * * * *", "America/New_York", "2024-11-03T01:30:00-04:00", "2024-11-03T01:00:00-05:00"},
    // Berlin: 02:00-02:59 skipped on 2024-03-31, repeated on 2024-10-27.
    {"*/15 * * * *", "Europe/Berlin", "2024-10-27T02:45:00+02:00", "2024-10-27T02:00:00+01:00"},
    {"*/15 * * * *", "Europe/Berlin", "2024-10-27T02:45:00+01:00", "2024-10-27T03:00:00+01:00"},
    {"45 2 * * *", "Europe/Berlin", "2024-10-27T02:45:00+02:00", "2024-10-28T02:45:00+01:00"},
    {"@hourly", "Europe/Berlin", "2024-10-27T02:59:59+02:00", "2024-10-27T02:00:00+01:00"},
    {"@daily", "Europe/Berlin", "2024-10-26T23:00:00+02:00", "2024-10-27T00:00:00+02:00"},
    // Lord Howe shifts by 30 minutes: 02:00-02:29 skipped on 2024-10-06,
    // 01:30-01:59 repeated on 2024-04-07.
    {"15 2 * * *", "Australia/Lord_Howe", "2024-10-06T01:59:00+10:30", "2024-10-06T02:30:00+11:00"},
    {"45 2 * * *", "Australia/Lord_Howe", "2024-10-06T01:59:00+10:30", "2024-10-06T02:45:00+11:00"},
    {"45 1 * * *", "Australia/Lord_Howe", "2024-04-07T01:45:00+11:00", "2024-04-08T01:45:00+10:30"},
    {"45 * * * *", "Australia/Lord_Howe", "2024-04-07T01:45:00+11:00", "2024-04-07T01:45:00+10:30"},
    {"0 * * * *", "Australia/Lord_Howe", "2024-04-07T01:00:00+11:00", "2024-04-07T02:00:00+10:30"},
    {"*/10 * * * *", "Australia/Lord_Howe", "2024-04-07T01:50:00+11:00", "2024-04-07T01:30:00+10:30"},
    // Santiago changes at midnight: 00:00-00:59 skipped on 2024-09-08,
    // 23:00-23:59 repeated on 2024-04-06.
    {"30 0 * * *", "America/Santiago", "2024-09-07T23:59:00-04:00", "2024-09-08T01:00:00-03:00"},
    {"0 * * * *", "America/Santiago", "2024-09-07T23:00:00-04:00", "2024-09-08T01:00:00-03:00"},
    {"0 * * * *", "America/Santiago", "2024-09-08T01:00:00-03:00", "2024-09-08T02:00:00-03:00"},
    {"30 23 * * *", "America/Santiago", "2024-04-06T23:30:00-03:00", "2024-04-07T23:30:00-04:00"},
    {"30 * * * *", "America/Santiago", "2024-04-06T23:30:00-03:00", "2024-04-06T23:30:00-04:00"},
    {"30 * 6 4 *", "America/Santiago", "2024-04-06T23:30:00-04:00", "2025-04-06T00:30:00-04:00"},
};

TEST(CronTest, DaylightSavingTable) { CheckRows(kDaylightRows); }

// Walking from match to match over a day with a transition: every instant
// strictly later than the one before, and as many firings as the rule
// above gives.
TEST(CronTest, WalkAcrossTransitionsFiresEachInstantOnce) {
  struct Walk {
    const char* cron;
    const char* zone;
    const char* from;
    const char* to;
    int fired;
  };
  const Walk kWalks[] = {
      // 25-hour days: 100 quarter hours, the first (at `from`) not counted.
      {"*/15 * * * *", "America/New_York", "2024-11-03T00:00:00-04:00", "2024-11-04T00:00:00-05:00", 99},
      {"*/15 * * * *", "Europe/Berlin", "2024-10-27T00:00:00+02:00", "2024-10-28T00:00:00+01:00", 99},
      {"*/15 * * * *", "America/Santiago", "2024-04-06T00:00:00-03:00", "2024-04-07T00:00:00-04:00", 99},
      // 24.5 hours.
      {"*/15 * * * *", "Australia/Lord_Howe", "2024-04-07T00:00:00+11:00", "2024-04-08T00:00:00+10:30", 97},
      // A fixed hour inside the repeated hour counts once.
      {"*/15 1 * * *", "America/New_York", "2024-11-03T00:00:00-04:00", "2024-11-04T00:00:00-05:00", 4},
      {"*/15 2 * * *", "Europe/Berlin", "2024-10-27T00:00:00+02:00", "2024-10-28T00:00:00+01:00", 4},
      {"*/15 23 * * *", "America/Santiago", "2024-04-06T00:00:00-03:00", "2024-04-07T00:00:00-04:00", 4},
      {"*/15 1 * * *", "Australia/Lord_Howe", "2024-04-07T00:00:00+11:00", "2024-04-08T00:00:00+10:30", 4},
      // 23-hour days; the skipped hour's quarter hours all fall on the
      // transition, which fires once.
      {"*/15 * * * *", "America/New_York", "2024-03-10T00:00:00-05:00", "2024-03-11T00:00:00-04:00", 91},
      {"*/15 2 * * *", "America/New_York", "2024-03-10T00:00:00-05:00", "2024-03-11T00:00:00-04:00", 1},
      {"*/15 0 * * *", "America/Santiago", "2024-09-07T00:00:00-04:00", "2024-09-09T00:00:00-03:00", 4},
  };
  for (const Walk& walk : kWalks) {
    SCOPED_TRACE(std::string(walk.cron) + " | " + walk.zone + " | " + walk.from);
    absl::Time now = At(walk.from);
    int fired = 0;
    for (int guard = 0; guard < 1000; ++guard) {
      auto next = GetUTCTimeFromNowByCronTime(walk.cron, walk.zone, now);
      ASSERT_TRUE(next.ok() && next->has_value());
      ASSERT_GT(**next, now);
      if (**next >= At(walk.to)) break;
      now = **next;
      ++fired;
    }
    EXPECT_EQ(fired, walk.fired);
  }
}

// Elements are kept as sets of values, so a long text costs no more per
// match than a short one; texts past 4 KiB are refused.
TEST(CronTest, LongTextsAreSetsAndCapped) {
  std::string many_elements = "0 0 ";
  for (int i = 0; i < 300; ++i) many_elements += "31W,";
  many_elements += "31W * 5L,";
  for (int i = 0; i < 200; ++i) many_elements += "5#5,";
  many_elements += "5#5";
  ASSERT_LE(many_elements.size(), 4096u);
  const absl::Time now = At("2024-03-01T00:00:00Z");
  auto long_form = GetUTCTimeFromNowByCronTime(many_elements, "UTC", now);
  auto short_form = GetUTCTimeFromNowByCronTime("0 0 31W * 5L,5#5", "UTC", now);
  ASSERT_TRUE(long_form.ok()) << long_form.status();
  ASSERT_TRUE(short_form.ok()) << short_form.status();
  EXPECT_EQ(*long_form, *short_form);

  std::string too_long = "0 0 ";
  while (too_long.size() <= 4096) too_long += "31W,";
  too_long += "31W * *";
  auto refused = GetUTCTimeFromNowByCronTime(too_long, "UTC", now);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().message(), "cron expression longer than 4096 bytes");
}

TEST(CronTest, LocalZoneEvaluates) {
  auto next = GetUTCTimeFromNowByCronTime("@hourly", "Local", At("2024-01-01T00:00:00Z"));
  ASSERT_TRUE(next.ok()) << next.status();
  EXPECT_TRUE(next->has_value());
}

}  // namespace
}  // namespace qv::taskmanager
