/*
 * Drives task launches against loopback peers and compares what is returned, logged, saved
 * locally, recorded in the cloud and sent to the robot. A launch reads the stored relations,
 * creates a task report and the sub-task reports, builds the descriptions from the sub-task files
 * and calls DoTask; a failed DoTask turns the task report to the failed status. Single tests cover
 * the successful launches, and a table of rows covers a failure at each of these stages. The last
 * tests run a launch through the scheduler and call BuildTaskDesc and UpdateFailRecord directly.
 */
#include "taskmanager/launch/task_launch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peers/loopback_port.h"
#include "taskmanager/launch/launch_fixture.h"
#include "taskmanager/timed_items/clean_task_item.h"
#include "taskmanager/scheduler/runner.h"
#include "testkit/waits.h"

namespace qv::taskmanager {
namespace {

using fixtures::FilesIn;
using fixtures::IdOf;
using fixtures::kReportService;
using fixtures::kRosProxyService;
using fixtures::Local;
using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Adds to the stored records and peers a way to build the launcher and to fetch the one task
// report that a launch should leave.
class TaskLaunchTest : public fixtures::LaunchFixture {
 protected:
  // Builds the launcher at the moment of the call, so a robot_proxy_ that a failure case has
  // replaced beforehand is the one it gets.
  TaskLauncher Launcher() { return TaskLauncher(clients_.retry_task_report, robot_proxy_); }

  // The one task report of the launch, locally and in the cloud.
  std::pair<TaskReport, TaskReport> OnlyTaskReport() {
    // The checks here are EXPECT, since a fatal assertion cannot be used in a function that
    // returns a value.
    std::vector<TaskReport> cloud = cloud_.Records().All<TaskReport>();
    EXPECT_THAT(cloud, SizeIs(1));
    EXPECT_THAT(FilesIn(RecordKind::kTaskReport), SizeIs(1));
    // Without this return a launch that left nothing in the cloud would index an empty vector; the
    // caller gets two default reports and the failure already recorded above.
    if (cloud.empty()) return {};
    return {Local<TaskReport>(RecordKind::kTaskReport, cloud[0].id()), cloud[0]};
  }
};

TEST_F(TaskLaunchTest, CreatesReportsInOrderAndSendsTheTask) {
  // The file order differs from the position order on purpose: the relation for position 1 is
  // second in the file, so a launch that kept the file order would fail the loop below.
  manage_task_map::Task task = StoreTask({3, 1, 2});
  task.set_wccleantasktype(static_cast<wc_clean_task::WcCleanTaskType>(1));
  task.set_demo_mode(true);
  ASSERT_TRUE(Launcher().RunTaskNow(task, IdOf(task.id()).ToString()).ok());

  auto [local, cloud] = OnlyTaskReport();
  // Comparing the serialized bytes covers all fields at once, including those not checked one by
  // one below.
  EXPECT_EQ(local.SerializeAsString(), cloud.SerializeAsString());
  EXPECT_EQ(local.status(), manage_task_map::TaskReportStatusWait);
  EXPECT_EQ(local.task_schedule_id().uuid(), task.id().uuid());
  EXPECT_EQ(local.customer_id().uuid(), task.customerid().uuid());
  EXPECT_EQ(local.type(), task.type());
  EXPECT_TRUE(local.has_created_at());
  EXPECT_EQ(local.device_id().uuid(), std::string(16, '\0'));  // no hardware library here

  // Sub-task reports are created in position order 1, 2, 3.
  std::vector<SubTaskReport> sub_reports = cloud_.Records().All<SubTaskReport>();
  ASSERT_THAT(sub_reports, SizeIs(3));
  EXPECT_THAT(FilesIn(RecordKind::kSubTaskReport), SizeIs(3));

  std::vector<rosproxy::TaskReq> sent = DoTaskCalls();
  ASSERT_THAT(sent, SizeIs(1));
  // The request can carry either of two descriptions; a cleaning task must fill wccleantaskdesc
  // and leave taskdesc unset.
  EXPECT_FALSE(sent[0].has_taskdesc());
  const wc_clean_task::WcCleanTaskDesc& desc = sent[0].wccleantaskdesc();
  // The robot is given the id of the task report, not the id of the scheduled task, which is kept
  // in the report's task_schedule_id.
  EXPECT_EQ(desc.id().uuid(), local.id().uuid());
  EXPECT_EQ(desc.name(), "morning round");
  EXPECT_EQ(desc.task_type(), 1);
  EXPECT_TRUE(desc.demo_mode());
  EXPECT_FALSE(desc.has_observation_point());
  ASSERT_EQ(desc.sub_task_desc_size(), 3);
  // Ties three things together by position: at i = 0 the description must have a stay of 1 second,
  // carry the id of the first sub-task report, and that report must hold the text of the sub-task
  // stored with order 1.
  for (int i = 0; i < 3; ++i) {
    const SubTaskReport& report = sub_reports[i];
    EXPECT_EQ(desc.sub_task_desc(i).urinal_stay_seconds(), static_cast<unsigned>(i + 1));
    EXPECT_EQ(desc.sub_task_desc(i).id().uuid(), report.id().uuid()) << "position " << i + 1;
    EXPECT_EQ(report.task_report_id().uuid(), local.id().uuid());
    EXPECT_EQ(report.status(), manage_task_map::TaskReportStatusWait);
    // The sub-task is looked up through the report, so this also proves that the report names a
    // sub-task that exists in the store.
    manage_task_map::SubTask sub_task = Local<manage_task_map::SubTask>(RecordKind::kSubTask, report.sub_task_id());
    EXPECT_EQ(report.desc(), sub_task.desc());
    EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, report.id()).SerializeAsString(),
              report.SerializeAsString());
  }
}

// An empty relation record is a valid task, unlike a missing one, which the RelationFileMissing
// row expects to fail.
TEST_F(TaskLaunchTest, EmptyRelationListSendsATaskWithoutSubTasks) {
  manage_task_map::Task task = StoreTask({});
  // The second argument need not be a UUID: the launch succeeds with "x".
  ASSERT_TRUE(Launcher().RunTaskNow(task, "x").ok());
  OnlyTaskReport();
  EXPECT_THAT(cloud_.Records().All<SubTaskReport>(), IsEmpty());
  ASSERT_THAT(DoTaskCalls(), SizeIs(1));
  EXPECT_EQ(DoTaskCalls()[0].wccleantaskdesc().sub_task_desc_size(), 0);
}

TEST_F(TaskLaunchTest, ImmediateTaskUsesItsSourceRelationsAndItsOwnId) {
  manage_task_map::Task task;
  *task.mutable_id() = fixtures::NewPbId();
  *task.mutable_immediatetasksourceid() = fixtures::NewPbId();
  task.set_scheduletype(manage_task_map::ScheduleTypeImmediate);
  // Relations are stored under the source id alone, so a launch that looked them up by the task's
  // own id would find no file and fail.
  StoreRelations(IdOf(task.immediatetasksourceid()), {1});
  ASSERT_TRUE(Launcher().RunTaskNow(task, IdOf(task.id()).ToString()).ok());
  // The report still points at the immediate task itself; only the relations come from the source.
  EXPECT_EQ(OnlyTaskReport().first.task_schedule_id().uuid(), task.id().uuid());
  EXPECT_TRUE(log_.Contains("task id = " + IdOf(task.immediatetasksourceid()).ToString()));
}

TEST_F(TaskLaunchTest, CloudDownStillSavesReportsAndSendsTheTask) {
  // Both creation calls fail on each try, so the retries cannot hide the outage.
  server_.Script().Plan(peers::MethodPath(kReportService, "CreateTaskReport"),
                        peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"), peers::RpcScript::kEveryCall);
  server_.Script().Plan(peers::MethodPath(kReportService, "CreateSubTaskReport"),
                        peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"), peers::RpcScript::kEveryCall);
  manage_task_map::Task task = StoreTask({1, 2});
  ASSERT_TRUE(Launcher().RunTaskNow(task, "x").ok());
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), SizeIs(1));
  EXPECT_THAT(FilesIn(RecordKind::kSubTaskReport), SizeIs(2));
  // One error line is logged for the task report although three tries were made, and one for each
  // of the two sub-task reports. The launch treats a failed cloud copy as something to log, not as
  // a reason to stop.
  EXPECT_THAT(log_.Matching("create task report err: rpc error: code = Unavailable desc = cloud down"), SizeIs(1));
  EXPECT_THAT(log_.Matching("create sub task report err: "), SizeIs(2));
  // Three is the number of tries the retrying client makes for one creation.
  EXPECT_EQ(server_.Script().CountOf(peers::MethodPath(kReportService, "CreateTaskReport")), 3u);
  EXPECT_THAT(DoTaskCalls(), SizeIs(1));
}

// What a launch leaves in one place (the local files or the cloud).
struct Left {
  int task_reports = 0;  // 0 or 1
  // Applies when a row ends after the count, as {1} does. A row that writes {} in this place gets
  // the enum's zero value instead of this default.
  manage_task_map::TaskReportStatus status = manage_task_map::TaskReportStatusWait;
  // Compared as a prefix of the report's message, so an empty string accepts whatever is there.
  const char* fail_message = "";
  // A report counts here only for the leading positions; SubTaskIdsOfPositions turns this number
  // into the expected sub-task ids.
  int sub_task_reports = 0;  // waiting, for positions 1, 2, ...
};

// What a failure case may change before the launch.
struct Scene {
  // The members are references, so a change made through them reaches the very task, script and
  // client that the test goes on to use.
  manage_task_map::Task& task;
  peers::RpcScript& script;
  std::shared_ptr<clients::RobotProxyClient>& robot_proxy;
};

// The sub-task id of the relation at `index` in file order.
support::UUID SubTaskIdAt(const manage_task_map::Task& task, int index) {
  // The index counts from zero in the stored list and is not a position: with orders {2, 1}, index
  // 1 names the sub-task at position 1. The task must still have the id its relations were saved
  // under.
  manage_task_map::ListSubTaskRelationResp relations;
  EXPECT_TRUE(ReadRecord(RecordKind::kTaskRelation, IdOf(task.id()), &relations).ok());
  return IdOf(relations.results(index).sub_task_id());
}

// The sub-task ids of positions 1..count; of two relations at one
// position the later one counts.
std::vector<std::string> SubTaskIdsOfPositions(const manage_task_map::Task& task, int count) {
  manage_task_map::ListSubTaskRelationResp relations;
  EXPECT_TRUE(ReadRecord(RecordKind::kTaskRelation, IdOf(task.id()), &relations).ok());
  // One slot per relation, empty until an order fills it. Orders {1, 1, 2} make three slots: the
  // second relation overwrites the first in slot 0, the third fills slot 1, and slot 2 stays
  // empty. With a count of 2 the first two are returned.
  std::vector<std::string> ids(relations.results_size());
  for (const auto& relation : relations.results()) {
    // Keeps the write below inside the vector when a row stores an order of zero or one above the
    // number of relations.
    if (relation.order() >= 1 && relation.order() <= relations.results_size()) {
      ids[relation.order() - 1] = IdOf(relation.sub_task_id()).ToString();
    }
  }
  // The smaller of the two sizes is taken so that the list is only ever cut, not padded with empty
  // ids.
  ids.resize(std::min<size_t>(count, ids.size()));
  return ids;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the launch opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void RemoveSubTaskFile(const manage_task_map::Task& task, int index) {
  std::filesystem::remove(RecordPath(RecordKind::kSubTask, SubTaskIdAt(task, index)));
}

void BreakSubTaskFile(const manage_task_map::Task& task, int index) {
  // The file stays in place with content that does not decode, which gives "cannot parse" where
  // RemoveSubTaskFile gives "no such file".
  WriteFile(RecordPath(RecordKind::kSubTask, SubTaskIdAt(task, index)), "\xff\xff\xff");
}

void SpoilDescription(const manage_task_map::Task& task, int index) {
  manage_task_map::SubTask sub_task;
  // The record itself still decodes; only the text inside it is bad. The launch therefore creates
  // its reports as usual and fails later, when it turns the text into a description.
  sub_task.set_desc("{not json");
  absl::Status saved = SaveRecord(RecordKind::kSubTask, SubTaskIdAt(task, index), &sub_task);
  if (!saved.ok()) ADD_FAILURE() << saved;
}

// Runs `change` as the last sub-task report of a launch of `count`
// sub-tasks reaches the cloud: after every sub-task file was read for the
// reports, before the descriptions are built.
void AfterReportsAreRead(Scene& s, int count, std::function<void(const manage_task_map::Task&)> change) {
  const std::string create = peers::MethodPath(kReportService, "CreateSubTaskReport");
  // Lets all creations but the last through. With a count of 2 the first call passes and the
  // second one runs the change.
  s.script.Plan(create, peers::Fault::Pass(), count - 1);
  // The task is captured by copy, so the planned action does not depend on the scene, which is
  // only passed in by reference.
  s.script.Plan(create, peers::Fault::ActFirst([task = s.task, change] { change(task); }));
}

void FailEveryCall(Scene& s, const char* rpc) {
  // Planned for all calls because the report client tries again after a failure, and a single
  // planned failure could be made good by the next try.
  s.script.Plan(peers::MethodPath(kReportService, rpc), peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"),
                peers::RpcScript::kEveryCall);
}

void RefuseDoTask(Scene& s) {
  // The code and the text return in the log line and in the report's fail message, so they have to
  // agree with kRefused and the rows that use it.
  s.script.Plan(peers::MethodPath(kRosProxyService, "DoTask"),
                peers::Fault::Fail(grpc::StatusCode::FAILED_PRECONDITION, "robot busy"));
}

// Holds a call until its caller gives up at the launch deadline: the
// launch's own, which the calls that must get through do not run out on a
// busy machine.
peers::Fault PastTheDeadline() { return peers::Fault::Stall(absl::ToChronoMilliseconds(6 * kLaunchDeadline)); }

// The message stored in a refused task report, built from the status that RefuseDoTask plans.
constexpr char kRefused[] = "do task fail,err is rpc error: code = FailedPrecondition desc = robot busy";

// One row per failure of a launch: what it returns and logs, which reports
// it leaves locally and in the cloud, and whether the robot was sent the task.
struct LaunchFailure {
  // Becomes part of the test's name, so it must be unique among the rows and hold only characters
  // that GoogleTest accepts there.
  const char* name;
  std::vector<int> orders;  // of the stored relations, in file order
  // Null when the stored orders alone cause the failure, as in OrderZero.
  std::function<void(Scene&)> arrange;
  // An empty string asks only for some error, whatever its text.
  const char* error;  // part of the returned error; null when the launch succeeds
  // Every error line of the launch (the retrying client's aside) holds one
  // of these, and each of them is logged.
  std::vector<std::string> error_logs;
  Left local;
  Left cloud;
  // Tells whether the request reached the peer server, so it is false for an unreachable proxy
  // even though the launch tried.
  bool sent;
  // GoogleTest prints the parameter of a failed test through this, which gives the row's name
  // instead of a dump of its bytes.
  friend void PrintTo(const LaunchFailure& c, std::ostream* os) { *os << c.name; }
};

// The rows follow the progress of a launch: the source id, the relation list, the orders, the
// reports, the descriptions and finally DoTask. The later a launch fails, the more it leaves
// behind. OrderAboveCount, for example, stores {1, 3}: order 3 exceeds the two relations, so it
// stops before a report exists, while DuplicateOrder gets as far as two sub-task reports.
std::vector<LaunchFailure> LaunchFailures() {
  const auto fail = manage_task_map::TaskReportStatusFail;
  return {
      {"SourceIdMissing",
       {1},
       [](Scene& s) { s.task.clear_id(); },
       "pbUuid is nil",
       {"task id to uuid failed: pbUuid is nil"},
       {},
       {},
       false},
      {"SourceIdNotSixteenBytes",
       {1},
       [](Scene& s) { s.task.mutable_id()->set_uuid("abc"); },
       "invalid UUID (got 3 bytes)",
       {"task id to uuid failed: invalid UUID (got 3 bytes)"},
       {},
       {},
       false},
      {"RelationFileMissing",
       {1},
       [](Scene& s) { *s.task.mutable_id() = fixtures::NewPbId(); },
       "no such file",
       {"get sub task relation error: "},
       {},
       {},
       false},
      {"RelationFileUndecodable",
       {1},
       [](Scene& s) { WriteFile(RecordPath(RecordKind::kTaskRelation, IdOf(s.task.id())), "\xff\xff\xff"); },
       "cannot parse",
       {"get sub task relation error: "},
       {},
       {},
       false},
      {"OrderZero", {0, 1}, nullptr, "order illegal", {}, {}, {}, false},
      {"OrderAboveCount", {1, 3}, nullptr, "order illegal", {}, {}, {}, false},
      // Position 3 stays empty: positions 1 and 2 get their reports first.
      {"DuplicateOrder", {1, 1, 2}, nullptr, "pbUuid is nil", {}, {1, {}, "", 2}, {1, {}, "", 2}, false},
      {"DuplicateOrderEmptiesTheFirstPosition", {2, 2, 3}, nullptr, "pbUuid is nil", {}, {1}, {1}, false},
      {"SubTaskFileMissingWhileReportsAreMade",
       {1, 2, 3},
       [](Scene& s) { RemoveSubTaskFile(s.task, 1); },
       "no such file",
       {},
       {1, {}, "", 1},
       {1, {}, "", 1},
       false},
      {"SubTaskFileUndecodableWhileReportsAreMade",
       {1, 2, 3},
       [](Scene& s) { BreakSubTaskFile(s.task, 1); },
       "cannot parse",
       {},
       {1, {}, "", 1},
       {1, {}, "", 1},
       false},
      {"CloudCreationFailsThreeTimes",
       {1, 2},
       [](Scene& s) {
         // With both creations failing the cloud ends up empty, yet the local reports are complete
         // and the robot still gets the task.
         FailEveryCall(s, "CreateTaskReport");
         FailEveryCall(s, "CreateSubTaskReport");
       },
       nullptr,
       {"create task report err: rpc error: code = Unavailable desc = cloud down",
        "create sub task report err: rpc error: code = Unavailable desc = cloud down"},
       {1, {}, "", 2},
       {},
       true},
      // The one deadline of all creations runs out in the first one.
      {"CloudCreationPassesTheDeadline",
       {1, 2},
       [](Scene& s) { s.script.Plan(peers::MethodPath(kReportService, "CreateTaskReport"), PastTheDeadline()); },
       nullptr,
       {"create task report err: rpc error: code = DeadlineExceeded", "create sub task report err: "},
       {1, {}, "", 2},
       {},
       true},
      {"SubTaskFileMissingWhileDescriptionsAreBuilt",
       {2, 1},
       [](Scene& s) { AfterReportsAreRead(s, 2, [](const manage_task_map::Task& t) { RemoveSubTaskFile(t, 1); }); },
       "no such file",
       {"[RunTaskNow] get sub task error: "},
       {1, {}, "", 2},
       {1, {}, "", 2},
       false},
      {"SubTaskFileUndecodableWhileDescriptionsAreBuilt",
       {2, 1},
       [](Scene& s) { AfterReportsAreRead(s, 2, [](const manage_task_map::Task& t) { BreakSubTaskFile(t, 1); }); },
       "cannot parse",
       {"[RunTaskNow] get sub task error: "},
       {1, {}, "", 2},
       {1, {}, "", 2},
       false},
      {"DescriptionNotJson",
       {1, 2},
       [](Scene& s) { SpoilDescription(s.task, 1); },
       "",
       {"[RunTaskNow] unmarshal sub task desc error: "},
       {1, {}, "", 2},
       {1, {}, "", 2},
       false},
      {"DoTaskRefused",
       {1},
       RefuseDoTask,
       "robot busy",
       {"RunTaskNow error: rpc error: code = FailedPrecondition desc = robot busy"},
       {1, fail, kRefused, 1},
       {1, fail, kRefused, 1},
       true},
      {"DoTaskTimedOut",
       {1},
       [](Scene& s) { s.script.Plan(peers::MethodPath(kRosProxyService, "DoTask"), PastTheDeadline()); },
       "context deadline exceeded",
       {"RunTaskNow error: rpc error: code = DeadlineExceeded desc = context deadline exceeded"},
       {1, fail, "do task fail,err is rpc error: code = DeadlineExceeded desc = context deadline exceeded", 1},
       {1, fail, "do task fail,err is rpc error: code = DeadlineExceeded desc = context deadline exceeded", 1},
       true},
      {"RobotProxyUnreachable",
       {1},
       [](Scene& s) {
         // Replaces the fixture's client before the launcher is built. Creating a gRPC channel
         // does not connect yet, so the failure shows only when DoTask is called, after the
         // reports have been made.
         s.robot_proxy = clients::NewClient<rosproxy::RobotProxy>(
             grpc::CreateChannel(peers::RefusingLoopbackAddress(), grpc::InsecureChannelCredentials()));
       },
       "",
       {"RunTaskNow error: rpc error: code = "},
       {1, fail, "do task fail,err is rpc error: code = ", 1},
       {1, fail, "do task fail,err is rpc error: code = ", 1},
       false},
      {"FailedStateNotWrittenToTheCloud",
       {1},
       [](Scene& s) {
         // Two failures in a row: DoTask is refused, and then the failed status cannot be sent to
         // the cloud. The local report says failed while the cloud copy keeps its waiting status,
         // and the launch returns the DoTask error, not the one from the update.
         RefuseDoTask(s);
         FailEveryCall(s, "UpdateTaskReport");
       },
       "robot busy",
       {"update record fail,err is rpc error: code = Unavailable desc = cloud down,record is ",
        "RunTaskNow error: rpc error: code = FailedPrecondition desc = robot busy"},
       {1, fail, kRefused, 1},
       {1, {}, "", 1},
       true},
  };
}

// Runs one launch per table row and holds the comparisons that the local files and the cloud
// records share.
class LaunchFailureTest : public TaskLaunchTest, public ::testing::WithParamInterface<LaunchFailure> {
 protected:
  // Checks the reports left in one place against `want`.
  void ExpectLeft(const char* where, const manage_task_map::Task& task, const Left& want,
                  const std::vector<TaskReport>& task_reports, const std::vector<SubTaskReport>& sub_reports) {
    // Adds "local" or "cloud" to a failure message, since the same checks run for both places.
    SCOPED_TRACE(where);
    // A failed count ends only this helper, so the caller still checks the other place. The counts
    // come first because the steps below index into the reports.
    ASSERT_EQ(task_reports.size(), static_cast<size_t>(want.task_reports));
    ASSERT_EQ(sub_reports.size(), static_cast<size_t>(want.sub_task_reports));
    // Rows without a task report end here, before the relations are read; some of them have
    // cleared or replaced the task id, and the lookup by that id would fail.
    if (task_reports.empty()) return;
    const TaskReport& report = task_reports[0];
    EXPECT_EQ(report.status(), want.status);
    EXPECT_THAT(report.fail_message(), ::testing::StartsWith(want.fail_message));
    std::vector<std::string> sub_task_ids;
    for (const SubTaskReport& sub_report : sub_reports) {
      EXPECT_EQ(sub_report.task_report_id().uuid(), report.id().uuid());
      EXPECT_EQ(sub_report.status(), manage_task_map::TaskReportStatusWait);
      sub_task_ids.push_back(IdOf(sub_report.sub_task_id()).ToString());
    }
    // Compared without regard to order because the local reports are collected by file name, not
    // by position.
    EXPECT_THAT(sub_task_ids, ::testing::UnorderedElementsAreArray(SubTaskIdsOfPositions(task, want.sub_task_reports)));
  }

  template <class Report>
  static std::vector<Report> LocalReports(RecordKind kind) {
    std::vector<Report> reports;
    // A report's file name is its id, so parsing the name gives the key for reading the record.
    for (const std::string& name : FilesIn(kind)) {
      absl::StatusOr<support::UUID> id = support::UUID::Parse(name);
      if (!id.ok()) {
        // A stray file is recorded as a failure and skipped, and the remaining reports are still
        // collected.
        ADD_FAILURE() << "not a report file: " << name;
        continue;
      }
      reports.push_back(Local<Report>(kind, support::ToPbUUID(*id)));
    }
    return reports;
  }
};

TEST_P(LaunchFailureTest, ReturnsLogsAndLeavesTheReportsOfItsRow) {
  const LaunchFailure& c = GetParam();
  // The order of these steps matters: the records must exist before the row's change can damage
  // them, and the launcher is built after it so that it takes a replaced client.
  manage_task_map::Task task = StoreTask(c.orders);
  Scene scene{task, server_.Script(), robot_proxy_};
  if (c.arrange) c.arrange(scene);
  absl::Status launched = Launcher().RunTaskNow(task, "x");

  if (c.error == nullptr) {
    EXPECT_TRUE(launched.ok()) << launched;
  } else {
    EXPECT_FALSE(launched.ok());
    EXPECT_THAT(std::string(launched.message()), HasSubstr(c.error));
  }
  // Checked in both directions: each error line must match an expected text here, and each
  // expected text must turn up below. A row with an empty list thus demands that the launch logs
  // no error of its own.
  for (const std::string& line : log_.Matching("[ERROR]")) {
    if (line.find(", try count: ") != std::string::npos) continue;  // the retrying client's own
    EXPECT_TRUE(std::any_of(c.error_logs.begin(), c.error_logs.end(),
                            [&](const std::string& want) { return line.find(want) != std::string::npos; }))
        << "unexpected error line: " << line;
  }
  for (const std::string& want : c.error_logs) EXPECT_TRUE(log_.Contains(want)) << "no error line: " << want;

  ExpectLeft("local", task, c.local, LocalReports<TaskReport>(RecordKind::kTaskReport),
             LocalReports<SubTaskReport>(RecordKind::kSubTaskReport));
  ExpectLeft("cloud", task, c.cloud, cloud_.Records().All<TaskReport>(), cloud_.Records().All<SubTaskReport>());
  // Counted at the peer server, so a second DoTask for the same launch would fail the row as well.
  EXPECT_THAT(DoTaskCalls(), SizeIs(c.sent ? 1 : 0));
}

// Names each case after its row, so a failing test can be found in the table by its suffix.
INSTANTIATE_TEST_SUITE_P(Cases, LaunchFailureTest, ::testing::ValuesIn(LaunchFailures()),
                         [](const auto& c) { return std::string(c.param.name); });

// A sub-task that two relations name gets a report per position, and each
// description carries its own.
TEST_F(TaskLaunchTest, SubTaskAtTwoPositionsGetsAReportForEach) {
  manage_task_map::Task task = StoreTask({1});
  manage_task_map::ListSubTaskRelationResp relations;
  ASSERT_TRUE(ReadRecord(RecordKind::kTaskRelation, IdOf(task.id()), &relations).ok());
  // The copied relation names the same sub-task and only moves to position 2, which is legal
  // because the list now has two entries.
  manage_task_map::SubTaskRelation again = relations.results(0);
  again.set_order(2);
  *relations.add_results() = again;
  ASSERT_TRUE(SaveRecord(RecordKind::kTaskRelation, IdOf(task.id()), &relations).ok());

  ASSERT_TRUE(Launcher().RunTaskNow(task, "x").ok());
  std::vector<SubTaskReport> reports = cloud_.Records().All<SubTaskReport>();
  ASSERT_THAT(reports, SizeIs(2));
  std::vector<rosproxy::TaskReq> sent = DoTaskCalls();
  ASSERT_THAT(sent, SizeIs(1));
  const wc_clean_task::WcCleanTaskDesc& desc = sent[0].wccleantaskdesc();
  ASSERT_EQ(desc.sub_task_desc_size(), 2);
  // Matching by index shows that the shared sub-task does not make the two descriptions share one
  // report id.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(desc.sub_task_desc(i).id().uuid(), reports[i].id().uuid());
}

// The road of a scheduled task: its item comes due, the runner starts it on
// the robot, and its reports exist locally and in the cloud.
TEST_F(TaskLaunchTest, ScheduledTaskStartsWhenItsCronComesDue) {
  manage_task_map::Task task = StoreTask({1, 2});
  task.set_cron("30 6 * * *");
  task.set_timezone("Europe/Berlin");
  // The start is 23:13:20 in Berlin, so the following 06:30 is 26,200 seconds away. Time moves
  // only when the test sets this variable.
  std::atomic<std::int64_t> now{1'700'000'000};
  UnixClock clock = [&now] { return now.load(); };
  TaskLauncher launcher = Launcher();
  auto env = std::make_shared<CleanTaskEnv>();
  env->clock = clock;
  // The callback holds the launcher by reference, so the launcher is declared first and outlives
  // the environment that keeps the callback.
  env->run_task_now = [&launcher](const manage_task_map::Task& t, const std::string& id) {
    return launcher.RunTaskNow(t, id);
  };
  MinHeap heap(4);
  std::shared_ptr<CleanTaskItem> item = NewCleanTaskItem(env, task);
  // Kept from before the run, because the item has a new due time once it has been started.
  const std::int64_t due = item->GetV();
  ASSERT_GT(due, now.load());
  heap.Push(item);
  SchedulerRunner runner(heap, clock);
  now = due;  // not yet: due strictly before now
  runner.Tick();
  EXPECT_THAT(DoTaskCalls(), IsEmpty());
  now = due + 1;
  runner.Tick();
  // Checked right after the tick without waiting, so the whole launch has to be finished when Tick
  // returns.
  ASSERT_THAT(DoTaskCalls(), SizeIs(1));
  EXPECT_EQ(DoTaskCalls()[0].wccleantaskdesc().sub_task_desc_size(), 2);
  auto [local, cloud] = OnlyTaskReport();
  EXPECT_EQ(local.status(), manage_task_map::TaskReportStatusWait);
  EXPECT_EQ(cloud_.Records().All<SubTaskReport>().size(), 2u);
  // Exactly 24 hours holds because no clock change falls between these two mornings in Berlin.
  EXPECT_EQ(item->GetV(), due + 24 * 3600);  // the next morning
}

TEST(BuildTaskDescTest, ObservationPointOnlyWhenNotAllZero) {
  manage_task_map::Task task;
  const support::UUID id;
  // Makes the field present with all its values zero; presence alone must not put a point into the
  // description.
  task.mutable_observationpoint();
  EXPECT_FALSE(BuildTaskDesc(task, id, {}).has_observation_point());
  // A single value other than zero is enough for the point to be carried over.
  task.mutable_observationpoint()->set_yaw(0.5);
  EXPECT_TRUE(BuildTaskDesc(task, id, {}).has_observation_point());
  EXPECT_EQ(BuildTaskDesc(task, id, {}).observation_point().yaw(), 0.5);
}

class UpdateFailRecordTest : public fixtures::LaunchFixture {
 protected:
  // Gives access to the report records without a launch, so that marking a report as failed can be
  // tested alone.
  ReportRecords Records() { return ReportRecords(clients_.retry_task_report, testkit::kConditionWait); }
};

TEST_F(UpdateFailRecordTest, ReadsTheCloudReportWhenNoFileExists) {
  TaskReport report;
  *report.mutable_id() = fixtures::NewPbId();
  report.set_status(manage_task_map::TaskReportStatusWorking);
  // The report is put into the cloud alone, so the update has to fetch it from there before it can
  // change it.
  cloud_.Records().Put(report);
  ASSERT_TRUE(Records().UpdateFailRecord(IdOf(report.id()).ToString(), "boom").ok());
  // Looks at the cloud record and at the local file, which did not exist before: the update must
  // have written both.
  for (const TaskReport& r :
       {*cloud_.Records().Get<TaskReport>(report.id()), Local<TaskReport>(RecordKind::kTaskReport, report.id())}) {
    EXPECT_EQ(r.status(), manage_task_map::TaskReportStatusFail);
    EXPECT_EQ(r.fail_message(), "boom");
  }
}

TEST_F(UpdateFailRecordTest, ReadWithoutResultIsReportNotFound) {
  const std::string read = peers::MethodPath(kReportService, "ReadTaskReportById");
  // The read succeeds as a call but its reply holds no report. The report does exist in the cloud,
  // so the not-found error can only come from that missing result.
  server_.Script().Plan(read, peers::Fault::OmitResult());
  TaskReport report;
  *report.mutable_id() = fixtures::NewPbId();
  cloud_.Records().Put(report);
  absl::Status marked = Records().UpdateFailRecord(IdOf(report.id()).ToString(), "boom");
  EXPECT_EQ(marked.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(marked.message(), "report not found");
  // After the empty reply nothing may be written, neither an update in the cloud nor a new local
  // file.
  EXPECT_EQ(server_.Script().CountOf(peers::MethodPath(kReportService, "UpdateTaskReport")), 0u);
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), IsEmpty());
}

TEST_F(UpdateFailRecordTest, RefusesAnIdThatIsNotAUuid) {
  EXPECT_FALSE(Records().UpdateFailRecord("../../etc/passwd", "boom").ok());
  // The id is refused before it is used in a request: the script has recorded no call at all.
  EXPECT_THAT(server_.Script().Calls(), IsEmpty());
}

}  // namespace
}  // namespace qv::taskmanager
