// ToORM and ToPB: the field rules, the first failing field, the hooks' order.
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "orm/operate_sub_task_records.h"
#include "orm/operate_task_records.h"
#include "orm/operate_task_report_records.h"
#include "orm/operate_task_schedule_records.h"
#include "robot/pose.pb.h"
#include "support/context.h"

namespace qv::orm {
namespace {

using google::protobuf::Message;
using ::testing::HasSubstr;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// Sixteen zero bytes, the form ToPB gives a nil UUID.
const std::string kNilBytes(16, '\0');

const support::Context& Ctx() { return *support::Context::Background(); }

// A value-returning function cannot use ASSERT, so bad text is reported with EXPECT and the caller
// goes on with whatever was parsed.
template <typename M>
M Parse(const std::string& text) {
  M message;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &message)) << text;
  return message;
}

// The expected blob comes from the serializer itself, so a case says that the cell equals the
// message's own encoding without spelling out its bytes.
std::string PoseBytes(const std::string& text) { return Parse<pose::Pose>(text).SerializeAsString(); }

// One field of a converted record.
struct CellCase {
  const char* name;
  // A reference, so the table description has to outlive the case that names it.
  const Table& table;
  std::string message;  // text form
  // The record's field name, such as "Name", and not the column name that errors quote.
  const char* field;
  // The cases spell out the value's type, std::int32_t for an enum and std::int64_t for an int64
  // key, so that the cell is built with the intended kind.
  Cell expected;
};

// The duration limits follow from the int64 maximum, 9223372036854775807 ns, which is 9223372036 s
// and 854775807 ns. That pair fits exactly. The same seconds with 999999999 ns still fit when
// multiplied out and pass the limit only when the nanoseconds are added, so multiplication and
// addition are each tested for saturation.
TEST(ToORM, FieldRules) {
  const Table& tasks = TaskORM::Describe();
  const Table& schedules = TaskScheduleORM::Describe();
  const CellCase cases[] = {
      {"absent UUID is the nil UUID", tasks, "", "MapId", support::UUID()},
      {"absent time is NULL", tasks, "", "CreatedAt", Null()},
      {"the epoch is a time", tasks, "CreatedAt {}", "CreatedAt", DateTime{0, 0}},
      {"time keeps nanoseconds", tasks, "CreatedAt { seconds: 1700000000 nanos: 5 }", "CreatedAt",
       DateTime{1'700'000'000, 5}},
      {"negative nanoseconds borrow a second", tasks, "CreatedAt { seconds: 10 nanos: -1 }", "CreatedAt",
       DateTime{9, 999'999'999}},
      {"absent duration is NULL", schedules, "", "RunDura", Null()},
      {"negative duration", schedules, "RunDura { seconds: -1 nanos: -500000000 }", "RunDura",
       Nanoseconds{-1'500'000'000}},
      {"duration saturates high", schedules, "RunDura { seconds: 9223372036854775807 }", "RunDura", Nanoseconds{kMax}},
      {"duration saturates low", schedules, "RunDura { seconds: -9223372036854775808 }", "RunDura", Nanoseconds{kMin}},
      {"duration saturates on the nanoseconds", schedules, "RunDura { seconds: 9223372036 nanos: 999999999 }",
       "RunDura", Nanoseconds{kMax}},
      {"largest duration that fits", schedules, "RunDura { seconds: 9223372036 nanos: 854775807 }", "RunDura",
       Nanoseconds{kMax}},
      {"absent blob is empty", tasks, "", "ObservationPoint", std::string()},
      {"empty message is an empty blob", tasks, "ObservationPoint {}", "ObservationPoint", std::string()},
      {"blob is the wire encoding", tasks, "ObservationPoint { X: 1.5 yaw: -2 }", "ObservationPoint",
       PoseBytes("X: 1.5 yaw: -2")},
      {"enum as its number", tasks, "Type: CronTaskTypeCycle", "Type", std::int32_t{2}},
      {"undeclared enum number kept", tasks, "Type: 77", "Type", std::int32_t{77}},
      {"int64 key 0 stays 0", SubTaskTraceORM::Describe(), "id: 0", "Id", std::int64_t{0}},
      {"text copied", tasks, "Name: \"Grüße\"", "Name", std::string("Grüße")},
  };
  for (const CellCase& c : cases) {
    // The message type is taken from the table's descriptor, so one loop serves several record
    // types. New() hands over ownership, hence the unique_ptr.
    std::unique_ptr<Message> message(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(&c.table.message())->New());
    // Empty text parses to a message with no field set, which is how the "absent" cases are made.
    // "CreatedAt {}" sets the field with zero content, and the rules treat the two differently.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.message, message.get())) << c.name;
    Record record(c.table);
    ASSERT_TRUE(FieldsToRecord(*message, record).ok()) << c.name;
    // Find gives null for a field without a column, so this has to stop the test before the result
    // is dereferenced below.
    ASSERT_NE(record.Find(c.field), nullptr) << c.name;
    EXPECT_EQ(*record.Find(c.field), c.expected) << c.name;
  }
}

// Fields are converted in order and the first error returns at once, together with the record as
// filled so far. Callers get both and must look at the status before using the record.
TEST(ToORM, FirstBadUuidEndsTheConversion) {
  manage_task_map::SubTaskRelation relation;
  // One byte short of the 16 a UUID needs. The fields set below are there to show up in the record
  // if the conversion ran on.
  relation.mutable_task_id()->set_uuid(std::string(15, 'x'));
  relation.mutable_sub_task_id()->set_uuid(std::string(16, 's'));
  relation.set_order(3);
  relation.mutable_deletedat()->set_seconds(5);
  relation.mutable_id()->set_uuid(std::string(16, 'i'));
  auto [record, status] = ToORM<SubTaskRelationORM>(Ctx(), relation);
  EXPECT_EQ(status.message(), "invalid UUID (got 15 bytes)");
  // Nothing after task_id was converted.
  EXPECT_EQ(record, SubTaskRelationORM());

  // A bad UUID further on keeps what came before it.
  manage_task_map::Task task;
  task.mutable_id()->set_uuid(std::string(16, 'i'));
  task.set_name("kept");
  // A UUID message that is present but empty is an error with 0 bytes, whereas an absent one
  // becomes the nil UUID.
  task.mutable_mapid()->set_uuid("");
  task.set_cron("* * * * *");
  auto [partial, error] = ToORM<TaskORM>(Ctx(), task);
  EXPECT_EQ(error.message(), "invalid UUID (got 0 bytes)");
  EXPECT_EQ(*partial.Get<std::string>("Name"), "kept");
  EXPECT_EQ(partial.Get<support::UUID>("Id")->Bytes(), std::string(16, 'i'));
  // Cron was set in the message but comes after MapId, so its cell still has the starting value.
  EXPECT_EQ(*partial.Get<std::string>("Cron"), "");
}

// work_list has no column and is lost in a round trip without an error. toilet_work_list is a
// message, so it is stored as a blob and comes back whole. The two lists hold the same numbers in
// opposite order, so one cannot pass for the other.
TEST(ToORM, RepeatedScalarHasNoColumn) {
  auto sub_task =
      Parse<manage_task_map::SubTask>("work_list: [1, 2] toilet_work_list { work_list: [2, 1] } Desc: \"d\"");
  auto [record, status] = ToORM<SubTaskORM>(Ctx(), sub_task);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(record.Find("WorkList"), nullptr);
  auto [back, back_status] = ToPB(Ctx(), record);
  ASSERT_TRUE(back_status.ok()) << back_status;
  EXPECT_EQ(back.work_list_size(), 0);
  EXPECT_THAT(back.toilet_work_list().work_list(), ::testing::ElementsAre(2, 1));
  EXPECT_EQ(back.desc(), "d");
}

TEST(ToPB, FieldRules) {
  // A record of zero cells: every UUID present and nil, every blob present
  // and empty, every time and duration absent.
  auto [task, status] = ToPB(Ctx(), TaskORM());
  ASSERT_TRUE(status.ok()) << status;
  // Presence does not survive the round trip for UUIDs and blobs: a field absent from the message
  // comes back present, as nil or empty.
  EXPECT_TRUE(task.has_mapid());
  EXPECT_EQ(task.mapid().uuid(), kNilBytes);
  EXPECT_TRUE(task.has_observationpoint());
  EXPECT_EQ(task.observationpoint().ByteSizeLong(), 0u);
  EXPECT_FALSE(task.has_createdat());

  TaskScheduleORM schedule;
  *schedule.Find("RunDura") = Nanoseconds{-1'500'000'000};
  *schedule.Find("CreatedAt") = DateTime{0, 0};
  auto [message, schedule_status] = ToPB(Ctx(), schedule);
  ASSERT_TRUE(schedule_status.ok()) << schedule_status;
  // Both parts carry the sign, so -1500000000 ns is -1 s and -500000000 ns, not -2 s and
  // +500000000 ns. Duration requires the signs to agree.
  EXPECT_EQ(message.rundura().seconds(), -1);
  EXPECT_EQ(message.rundura().nanos(), -500'000'000);
  // The epoch has zero seconds and zero nanoseconds, so only presence tells it from an absent
  // time.
  EXPECT_TRUE(message.has_createdat());

  // Both limits of the nanosecond range come back as they went in.
  for (std::int64_t count : {kMax, kMin}) {
    *schedule.Find("RunDura") = Nanoseconds{count};
    // The lower limit splits into -9223372036 s and -854775808 ns, and joining the parts must give
    // the same count again.
    auto [limit, limit_status] = ToPB(Ctx(), schedule);
    ASSERT_TRUE(limit_status.ok());
    EXPECT_EQ(ToNanoseconds(limit.rundura()).count, count);
  }
}

TEST(ToPB, BadBlobEndsTheConversionBeforeLaterFields) {
  manage_task_map::Task full;
  full.mutable_id()->set_uuid(std::string(16, 'i'));
  full.set_name("n");
  full.set_wccleantasktype(static_cast<wc_clean_task::WcCleanTaskType>(1));
  full.mutable_robotid()->set_uuid(std::string(16, 'r'));
  full.set_cron("c");
  full.set_demo_mode(true);
  auto [record, status] = ToORM<TaskORM>(Ctx(), full);
  ASSERT_TRUE(status.ok());
  *record.Find("ObservationPoint") = std::string("\xff\xff\xff", 3);
  // The three ff bytes set into the blob above all have the continuation bit, so they form a field
  // tag that never ends and the parse fails.
  auto [task, error] = ToPB(Ctx(), record);
  EXPECT_FALSE(error.ok());
  EXPECT_THAT(std::string(error.message()), HasSubstr("ObservationPoint"));
  // Id to WcCleanTaskType (fields 1 to 8) converted, RobotId to demo_mode not.
  EXPECT_EQ(task.id().uuid(), std::string(16, 'i'));
  EXPECT_EQ(task.name(), "n");
  EXPECT_EQ(task.wccleantasktype(), 1);
  // The submessage is already created when its bytes fail to parse, so a present field does not
  // mean that its blob was good.
  EXPECT_TRUE(task.has_observationpoint());
  EXPECT_FALSE(task.has_robotid());
  EXPECT_EQ(task.cron(), "");
  EXPECT_FALSE(task.demo_mode());
}

// An int32 in a text column is reported and not converted. The message quotes the column, "name",
// while the cell was set through the field, "Name".
TEST(ToPB, CellOfTheWrongKindIsAnError) {
  TaskORM record;
  *record.Find("Name") = std::int32_t{3};
  auto [task, status] = ToPB(Ctx(), record);
  EXPECT_THAT(std::string(status.message()), HasSubstr("column name holds no text value"));
}

// Hooks that log their calls and can fail.
std::vector<std::string> calls;
// Names the hook that is to fail; empty matches none. The hooks are static and have no object to
// keep state in, so this and the call log are globals that a test has to reset before each
// conversion.
std::string failing_hook;

// The call is logged before the outcome is decided, so a hook that fails is in the log as well.
absl::Status Called(const std::string& hook) {
  calls.push_back(hook);
  return hook == failing_hook ? absl::AbortedError(hook) : absl::OkStatus();
}

// The hooks are found through the template parameter, with no virtual call, so a function here
// hides the one of the same name in NoHooks. The signatures must fit the way the conversion calls
// them.
struct TracingHooks : NoHooks {
  // The record type is a template parameter because it is itself built from this struct and cannot
  // be named before the struct is complete.
  template <typename OrmRecord>
  static absl::Status BeforeToORM(const support::Context&, const manage_task_map::Task&, OrmRecord& record) {
    EXPECT_EQ(*record.template Get<std::string>("Name"), "") << "runs on the empty record";
    return Called("BeforeToORM");
  }
  // Expects the name "n", so every task converted with these hooks must carry it.
  template <typename OrmRecord>
  static absl::Status AfterToORM(const support::Context&, const manage_task_map::Task&, OrmRecord& record) {
    EXPECT_EQ(*record.template Get<std::string>("Name"), "n") << "runs on the filled record";
    return Called("AfterToORM");
  }
  template <typename OrmRecord>
  static absl::Status BeforeToPB(const support::Context&, const OrmRecord&, manage_task_map::Task& task) {
    EXPECT_EQ(task.name(), "");
    return Called("BeforeToPB");
  }
  template <typename OrmRecord>
  static absl::Status AfterToPB(const support::Context&, const OrmRecord&, manage_task_map::Task& task) {
    EXPECT_EQ(task.name(), "n");
    return Called("AfterToPB");
  }
};
using TracedTaskORM = Orm<manage_task_map::Task, TracingHooks>;

// A failing before-hook leaves the result empty, as the fields are never reached. A failing
// after-hook returns its error with the fields already filled.
TEST(Hooks, RunAroundTheFieldsAndStopAtTheirError) {
  manage_task_map::Task task;
  task.set_name("n");
  struct Case {
    const char* failing;
    std::vector<std::string> orm_calls;
    bool fields_converted;
  } cases[] = {
      {"", {"BeforeToORM", "AfterToORM"}, true},
      {"BeforeToORM", {"BeforeToORM"}, false},
      {"AfterToORM", {"BeforeToORM", "AfterToORM"}, true},
  };
  for (const Case& c : cases) {
    calls.clear();
    failing_hook = c.failing;
    auto [record, status] = ToORM<TracedTaskORM>(Ctx(), task);
    EXPECT_EQ(calls, c.orm_calls) << c.failing;
    EXPECT_EQ(status.ok(), *c.failing == '\0') << c.failing;
    EXPECT_EQ(*record.Get<std::string>("Name"), c.fields_converted ? "n" : "") << c.failing;
  }

  // The loop ends with "AfterToORM" still set to fail, which would make the conversion below
  // return an error.
  failing_hook.clear();
  auto [record, status] = ToORM<TracedTaskORM>(Ctx(), task);
  ASSERT_TRUE(status.ok());
  for (const char* failing : {"", "BeforeToPB", "AfterToPB"}) {
    calls.clear();
    failing_hook = failing;
    auto [back, back_status] = ToPB(Ctx(), record);
    EXPECT_EQ(back_status.ok(), *failing == '\0') << failing;
    // Only a failing BeforeToPB leaves the name empty; after a failing AfterToPB the message is
    // filled although the status is an error.
    EXPECT_EQ(back.name(), std::string(failing) == "BeforeToPB" ? "" : "n") << failing;
  }
  // A blob that does not decode ends ToPB before the after-hook.
  calls.clear();
  // Cleared again, since the last round left AfterToPB failing and the error expected below has to
  // come from the blob alone.
  failing_hook.clear();
  *record.Find("ObservationPoint") = std::string("\xff", 1);
  EXPECT_FALSE(ToPB(Ctx(), record).status.ok());
  EXPECT_THAT(calls, ::testing::ElementsAre("BeforeToPB"));
}

}  // namespace
}  // namespace qv::orm
