#include "taskmanager/launch/task_launch.h"

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "taskmanager/launch/launch_fixture.h"
#include "taskmanager/timed_items/clean_task_item.h"
#include "taskmanager/scheduler/runner.h"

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

class TaskLaunchTest : public fixtures::LaunchFixture {
 protected:
  TaskLauncher Launcher(absl::Duration deadline = kLaunchDeadline) {
    return TaskLauncher(clients_.retry_task_report, robot_proxy_, deadline);
  }

  // The one task report of the launch, locally and in the cloud.
  std::pair<TaskReport, TaskReport> OnlyTaskReport() {
    std::vector<TaskReport> cloud = cloud_.Records().All<TaskReport>();
    EXPECT_THAT(cloud, SizeIs(1));
    EXPECT_THAT(FilesIn(RecordKind::kTaskReport), SizeIs(1));
    if (cloud.empty()) return {};
    return {Local<TaskReport>(RecordKind::kTaskReport, cloud[0].id()), cloud[0]};
  }
};

TEST_F(TaskLaunchTest, CreatesReportsInOrderAndSendsTheTask) {
  manage_task_map::Task task = StoreTask({3, 1, 2});
  task.set_wccleantasktype(static_cast<wc_clean_task::WcCleanTaskType>(1));
  task.set_demo_mode(true);
  ASSERT_TRUE(Launcher().RunTaskNow(task, IdOf(task.id()).ToString()).ok());

  auto [local, cloud] = OnlyTaskReport();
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
  EXPECT_FALSE(sent[0].has_taskdesc());
  const wc_clean_task::WcCleanTaskDesc& desc = sent[0].wccleantaskdesc();
  EXPECT_EQ(desc.id().uuid(), local.id().uuid());
  EXPECT_EQ(desc.name(), "morning round");
  EXPECT_EQ(desc.task_type(), 1);
  EXPECT_TRUE(desc.demo_mode());
  EXPECT_FALSE(desc.has_observation_point());
  ASSERT_EQ(desc.sub_task_desc_size(), 3);
  for (int i = 0; i < 3; ++i) {
    const SubTaskReport& report = sub_reports[i];
    EXPECT_EQ(desc.sub_task_desc(i).urinal_stay_seconds(), static_cast<unsigned>(i + 1));
    EXPECT_EQ(desc.sub_task_desc(i).id().uuid(), report.id().uuid()) << "position " << i + 1;
    EXPECT_EQ(report.task_report_id().uuid(), local.id().uuid());
    EXPECT_EQ(report.status(), manage_task_map::TaskReportStatusWait);
    manage_task_map::SubTask sub_task = Local<manage_task_map::SubTask>(RecordKind::kSubTask, report.sub_task_id());
    EXPECT_EQ(report.desc(), sub_task.desc());
    EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, report.id()).SerializeAsString(),
              report.SerializeAsString());
  }
}

TEST_F(TaskLaunchTest, EmptyRelationListSendsATaskWithoutSubTasks) {
  manage_task_map::Task task = StoreTask({});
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
  StoreRelations(IdOf(task.immediatetasksourceid()), {1});
  ASSERT_TRUE(Launcher().RunTaskNow(task, IdOf(task.id()).ToString()).ok());
  EXPECT_EQ(OnlyTaskReport().first.task_schedule_id().uuid(), task.id().uuid());
  EXPECT_TRUE(log_.Contains("task id = " + IdOf(task.immediatetasksourceid()).ToString()));
}

TEST_F(TaskLaunchTest, CloudDownStillSavesReportsAndSendsTheTask) {
  server_.Script().Plan(peers::MethodPath(kReportService, "CreateTaskReport"),
                        peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"), peers::RpcScript::kEveryCall);
  server_.Script().Plan(peers::MethodPath(kReportService, "CreateSubTaskReport"),
                        peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"), peers::RpcScript::kEveryCall);
  manage_task_map::Task task = StoreTask({1, 2});
  ASSERT_TRUE(Launcher().RunTaskNow(task, "x").ok());
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), SizeIs(1));
  EXPECT_THAT(FilesIn(RecordKind::kSubTaskReport), SizeIs(2));
  EXPECT_THAT(log_.Matching("create task report err: rpc error: code = Unavailable desc = cloud down"), SizeIs(1));
  EXPECT_THAT(log_.Matching("create sub task report err: "), SizeIs(2));
  EXPECT_EQ(server_.Script().CountOf(peers::MethodPath(kReportService, "CreateTaskReport")), 3u);
  EXPECT_THAT(DoTaskCalls(), SizeIs(1));
}

// The robot refuses the task, or does not answer within the deadline: the
// task report ends failed both locally and in the cloud.
struct DoTaskFailure {
  const char* name;
  peers::Fault fault;
  const char* fail_message;
  friend void PrintTo(const DoTaskFailure& c, std::ostream* os) { *os << c.name; }
};

class DoTaskFailureTest : public TaskLaunchTest, public ::testing::WithParamInterface<DoTaskFailure> {};

TEST_P(DoTaskFailureTest, MarksTheReportFailedInBothPlaces) {
  server_.Script().Plan(peers::MethodPath(kRosProxyService, "DoTask"), GetParam().fault);
  manage_task_map::Task task = StoreTask({1});
  absl::Status launched = Launcher(absl::Milliseconds(500)).RunTaskNow(task, "x");
  ASSERT_FALSE(launched.ok());
  auto [local, cloud] = OnlyTaskReport();
  for (const TaskReport& report : {local, cloud}) {
    EXPECT_EQ(report.status(), manage_task_map::TaskReportStatusFail);
    EXPECT_EQ(report.fail_message(), GetParam().fail_message);
  }
  EXPECT_TRUE(log_.Contains("RunTaskNow error: "));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DoTaskFailureTest,
    ::testing::Values(DoTaskFailure{"Refused", peers::Fault::Fail(grpc::StatusCode::FAILED_PRECONDITION, "robot busy"),
                                    "do task fail,err is rpc error: code = FailedPrecondition desc = robot busy"},
                      DoTaskFailure{
                          "TimedOut", peers::Fault::Stall(std::chrono::milliseconds(3000)),
                          "do task fail,err is rpc error: code = DeadlineExceeded desc = context deadline exceeded"}),
    [](const auto& c) { return std::string(c.param.name); });

// Launches stopped before any report exists.
struct Refusal {
  const char* name;
  std::vector<int> orders;
  std::function<void(fixtures::LaunchFixture&, manage_task_map::Task&)> spoil;
  const char* error_part;
  friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

class RefusedLaunchTest : public TaskLaunchTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedLaunchTest, CreatesNothingAndSendsNothing) {
  manage_task_map::Task task = StoreTask(GetParam().orders);
  if (GetParam().spoil) GetParam().spoil(*this, task);
  absl::Status launched = Launcher().RunTaskNow(task, "x");
  ASSERT_FALSE(launched.ok());
  EXPECT_THAT(std::string(launched.message()), HasSubstr(GetParam().error_part));
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), IsEmpty());
  EXPECT_THAT(FilesIn(RecordKind::kSubTaskReport), IsEmpty());
  EXPECT_THAT(cloud_.Records().All<TaskReport>(), IsEmpty());
  EXPECT_THAT(DoTaskCalls(), IsEmpty());
}

// The sub-task id of the relation at `index` in file order.
support::UUID SubTaskIdAt(const manage_task_map::Task& task, int index) {
  manage_task_map::ListSubTaskRelationResp relations;
  EXPECT_TRUE(ReadRecord(RecordKind::kTaskRelation, IdOf(task.id()), &relations).ok());
  return IdOf(relations.results(index).sub_task_id());
}

void SpoilLastDescription(fixtures::LaunchFixture&, manage_task_map::Task& task) {
  manage_task_map::SubTask sub_task;
  sub_task.set_desc("{not json");
  absl::Status saved = SaveRecord(RecordKind::kSubTask, SubTaskIdAt(task, 1), &sub_task);
  if (!saved.ok()) ADD_FAILURE() << saved;
}

std::vector<Refusal> RefusalCases() {
  return {
      Refusal{"OrderZero", {0, 1}, nullptr, "order illegal"},
      Refusal{"OrderAboveCount", {1, 3}, nullptr, "order illegal"},
      Refusal{"DuplicateOrder", {1, 1, 2}, nullptr, "order illegal"},
      Refusal{"MissingTaskId",
              {1},
              [](fixtures::LaunchFixture&, manage_task_map::Task& task) { task.clear_id(); },
              "pbUuid is nil"},
      Refusal{"MissingRelationFile",
              {1},
              [](fixtures::LaunchFixture&, manage_task_map::Task& task) { *task.mutable_id() = fixtures::NewPbId(); },
              "no such file"},
      Refusal{"LastSubTaskFileMissing",
              {1, 2, 3},
              [](fixtures::LaunchFixture&, manage_task_map::Task& task) {
                std::filesystem::remove(RecordPath(RecordKind::kSubTask, SubTaskIdAt(task, 2)));
              },
              "no such file"},
      Refusal{"LastDescriptionNotJson", {1, 2}, SpoilLastDescription, ""}};
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedLaunchTest, ::testing::ValuesIn(RefusalCases()),
                         [](const auto& c) { return std::string(c.param.name); });

// The road of a scheduled task: its item comes due, the runner starts it on
// the robot, and its reports exist locally and in the cloud.
TEST_F(TaskLaunchTest, ScheduledTaskStartsWhenItsCronComesDue) {
  manage_task_map::Task task = StoreTask({1, 2});
  task.set_cron("30 6 * * *");
  task.set_timezone("Europe/Berlin");
  std::atomic<std::int64_t> now{1'700'000'000};
  UnixClock clock = [&now] { return now.load(); };
  TaskLauncher launcher = Launcher();
  auto env = std::make_shared<CleanTaskEnv>();
  env->clock = clock;
  env->run_task_now = [&launcher](const manage_task_map::Task& t, const std::string& id) {
    return launcher.RunTaskNow(t, id);
  };
  MinHeap heap(4);
  std::shared_ptr<CleanTaskItem> item = NewCleanTaskItem(env, task);
  const std::int64_t due = item->GetV();
  ASSERT_GT(due, now.load());
  heap.Push(item);
  SchedulerRunner runner(heap, clock);
  now = due;  // not yet: due strictly before now
  runner.Tick();
  EXPECT_THAT(DoTaskCalls(), IsEmpty());
  now = due + 1;
  runner.Tick();
  ASSERT_THAT(DoTaskCalls(), SizeIs(1));
  EXPECT_EQ(DoTaskCalls()[0].wccleantaskdesc().sub_task_desc_size(), 2);
  auto [local, cloud] = OnlyTaskReport();
  EXPECT_EQ(local.status(), manage_task_map::TaskReportStatusWait);
  EXPECT_EQ(cloud_.Records().All<SubTaskReport>().size(), 2u);
  EXPECT_EQ(item->GetV(), due + 24 * 3600);  // the next morning
}

TEST(BuildTaskDescTest, ObservationPointOnlyWhenNotAllZero) {
  manage_task_map::Task task;
  WaitRecords ids;
  task.mutable_observationpoint();
  EXPECT_FALSE(BuildTaskDesc(task, ids, {}).has_observation_point());
  task.mutable_observationpoint()->set_yaw(0.5);
  EXPECT_TRUE(BuildTaskDesc(task, ids, {}).has_observation_point());
  EXPECT_EQ(BuildTaskDesc(task, ids, {}).observation_point().yaw(), 0.5);
}

class UpdateFailRecordTest : public fixtures::LaunchFixture {
 protected:
  ReportRecords Records() { return ReportRecords(clients_.retry_task_report, absl::Seconds(5)); }
};

TEST_F(UpdateFailRecordTest, ReadsTheCloudReportWhenNoFileExists) {
  TaskReport report;
  *report.mutable_id() = fixtures::NewPbId();
  report.set_status(manage_task_map::TaskReportStatusWorking);
  cloud_.Records().Put(report);
  ASSERT_TRUE(Records().UpdateFailRecord(IdOf(report.id()).ToString(), "boom").ok());
  for (const TaskReport& r :
       {*cloud_.Records().Get<TaskReport>(report.id()), Local<TaskReport>(RecordKind::kTaskReport, report.id())}) {
    EXPECT_EQ(r.status(), manage_task_map::TaskReportStatusFail);
    EXPECT_EQ(r.fail_message(), "boom");
  }
}

TEST_F(UpdateFailRecordTest, ReadWithoutResultIsReportNotFound) {
  const std::string read = peers::MethodPath(kReportService, "ReadTaskReportById");
  server_.Script().Plan(read, peers::Fault::OmitResult());
  TaskReport report;
  *report.mutable_id() = fixtures::NewPbId();
  cloud_.Records().Put(report);
  absl::Status marked = Records().UpdateFailRecord(IdOf(report.id()).ToString(), "boom");
  EXPECT_EQ(marked.code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(marked.message(), "report not found");
  EXPECT_EQ(server_.Script().CountOf(peers::MethodPath(kReportService, "UpdateTaskReport")), 0u);
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), IsEmpty());
}

TEST_F(UpdateFailRecordTest, RefusesAnIdThatIsNotAUuid) {
  EXPECT_FALSE(Records().UpdateFailRecord("../../etc/passwd", "boom").ok());
  EXPECT_THAT(server_.Script().Calls(), IsEmpty());
}

}  // namespace
}  // namespace qv::taskmanager
