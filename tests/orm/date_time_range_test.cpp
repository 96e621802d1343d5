// Times at the edges of a date-time column: ToORM refuses an instant the
// column cannot hold, naming the field, and what it accepts comes back from
// the real database.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "orm/convert.h"
#include "orm/operate_task_records.h"
#include "support/context.h"
#include "testkit/orm_database.h"

namespace qv::orm {
namespace {

using ::testing::HasSubstr;

// One table of seconds and nanos drives two of the tests: the first converts each row with ToORM
// and checks either success or the refusal, the second stores the accepted rows and reads them
// back. A row's refused_as decides which way it goes. A third test takes another message type and
// checks that the error carries that field's name. Only the round trip needs the database.
const support::Context& Ctx() { return *support::Context::Background(); }

// Both bounds are inclusive and count from 1970-01-01T00:00:00Z, so the first is negative. The
// refused rows start one second or one nanosecond beyond them.
constexpr std::int64_t kFirstSecond = -62'135'596'800;  // 0001-01-01T00:00:00Z
constexpr std::int64_t kLastSecond = 253'402'300'799;   // 9999-12-31T23:59:59Z

// Only a null refused_as means accepted. An empty one still expects a refusal, but since every
// text contains the empty string, the instant in the message goes unchecked.
struct TimeCase {
  const char* name;
  std::int64_t seconds;
  std::int32_t nanos;
  const char* refused_as;  // the instant in the error; null when accepted
};

// Seconds and nanos count as one instant: kFirstSecond with nanos -1 lies before year 1, and
// kLastSecond with 1'000'000'000 nanos carries to 253'402'300'800, the start of year 10000.
// Checking the seconds alone would let both through.
const TimeCase kCases[] = {
    {"first instant", kFirstSecond, 0, nullptr},
    {"first day, last nanosecond", kFirstSecond, 999'999'999, nullptr},
    {"last whole second", kLastSecond, 0, nullptr},
    {"last instant", kLastSecond, 999'999'999, nullptr},
    {"a nanosecond before the first", kFirstSecond - 1, 999'999'999, "0000-12-31T23:59:59.999999999Z"},
    {"a second before the first", kFirstSecond - 1, 0, "0000-12-31T23:59:59Z"},
    {"nanoseconds that borrow before the first", kFirstSecond, -1, "0000-12-31T23:59:59.999999999Z"},
    {"10000-01-01", kLastSecond + 1, 0, "10000-01-01T00:00:00Z"},
    {"nanoseconds that carry past the last", kLastSecond, 1'000'000'000, "10000-01-01T00:00:00Z"},
    {"lowest seconds", std::numeric_limits<std::int64_t>::min(), 0, ""},
    {"highest seconds", std::numeric_limits<std::int64_t>::max(), 0, ""},
};

// Name and cron are set around the time so that a refused record shows how far the conversion got.
manage_task_map::Task TaskAt(const TimeCase& c) {
  manage_task_map::Task task;
  task.set_name("kept");
  task.mutable_createdat()->set_seconds(c.seconds);
  task.mutable_createdat()->set_nanos(c.nanos);
  task.set_cron("* * * * *");
  return task;
}

TEST(DateTimeRange, ToORMRefusesWhatTheColumnCannotHold) {
  for (const TimeCase& c : kCases) {
    auto [record, status] = ToORM<TaskORM>(Ctx(), TaskAt(c));
    if (c.refused_as == nullptr) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status;
      continue;
    }
    EXPECT_TRUE(absl::IsInvalidArgument(status)) << c.name << ": " << status;
    EXPECT_THAT(std::string(status.message()), HasSubstr("CreatedAt")) << c.name;
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.refused_as)) << c.name;
    // The fields before CreatedAt were converted, none from it on.
    EXPECT_EQ(*record.Get<std::string>("Name"), "kept") << c.name;
    // The record comes back beside the failed status, so its cells can still be read here.
    EXPECT_EQ(*record.Find("CreatedAt"), Cell(Null())) << c.name;
    EXPECT_EQ(*record.Get<std::string>("Cron"), "") << c.name;
  }
}

TEST(DateTimeRange, OtherTimeFieldsAreNamedInTheirError) {
  manage_task_map::SubTaskRelation relation;
  // One second past the last accepted one, with nanos left at 0.
  relation.mutable_deletedat()->set_seconds(kLastSecond + 1);
  auto [record, status] = ToORM<SubTaskRelationORM>(Ctx(), relation);
  EXPECT_THAT(std::string(status.message()), HasSubstr("DeletedAt: time 10000-01-01T00:00:00Z is outside"));
}

// The column keeps milliseconds, cut rather than rounded: the last instant
// comes back as 9999-12-31T23:59:59.999Z, still within the range.
TEST(DateTimeRange, AcceptedEdgesRoundTripThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  const Table& table = TaskORM::Describe();
  for (const TimeCase& c : kCases) {
    if (c.refused_as != nullptr) continue;
    // The table is created anew for each case, and the check for exactly one row below relies on
    // no earlier case's row being left in it.
    ASSERT_TRUE(db->CreateTable(table).ok()) << c.name;
    auto [record, status] = ToORM<TaskORM>(Ctx(), TaskAt(c));
    ASSERT_TRUE(status.ok()) << c.name << ": " << status;
    absl::StatusOr<std::uint64_t> inserted = db->Insert(record);
    ASSERT_TRUE(inserted.ok()) << c.name << ": " << inserted.status();
    absl::StatusOr<std::vector<Record>> rows = db->Select(table, Query(table.name()));
    ASSERT_TRUE(rows.ok()) << c.name << ": " << rows.status();
    ASSERT_EQ(rows->size(), 1u) << c.name;
    manage_task_map::Task back;
    ASSERT_TRUE(FieldsToMessage(rows->front(), back).ok()) << c.name;
    EXPECT_EQ(back.createdat().seconds(), c.seconds) << c.name;
    // Integer division does the cutting: 999'999'999 / 1'000'000 is 999, so 999'000'000 is
    // expected. Rounding would carry the last instant into year 10000.
    EXPECT_EQ(back.createdat().nanos(), c.nanos / 1'000'000 * 1'000'000) << c.name;
  }
}

}  // namespace
}  // namespace qv::orm
