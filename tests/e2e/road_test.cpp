// The road of a scheduled clean task through the real service, the tunnel
// as the cloud sees it, and a restart that resumes from the record files.
#include <gmock/gmock.h>
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "cloud/operate_robot_location.pb.h"
#include "cloud/operate_task_report.pb.h"
#include "e2e_fixture.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "peers/tunnel_peer_call.h"
#include "support/record_files.h"

namespace qv::e2e {
namespace {

namespace fs = std::filesystem;
using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;
using ::testing::Contains;
using ::testing::HasSubstr;

constexpr char kImmediateName[] = "sample clean now";
constexpr char kScheduledName[] = "sample scheduled clean";

class RoadTest : public ServiceTest {
 protected:
  // At debug level the schedule sync logs the run time of each task it queues.
  peers::ServiceSettings Settings() const override {
    peers::ServiceSettings settings = ServiceTest::Settings();
    settings.run_mode = "debug";
    return settings;
  }
  // The run time the service queued the scheduled task `id` for, once it has.
  std::optional<absl::Time> QueuedRunTime(const std::string& id) const {
    const std::string queued = "new task:" + id + ",run time ";
    const std::string log = service_->Log();
    const size_t at = log.find(queued);
    std::int64_t seconds = 0;
    if (at == std::string::npos ||
        !absl::SimpleAtoi(log.substr(at + queued.size(), log.find(' ', at + queued.size()) - at - queued.size()),
                          &seconds)) {
      return std::nullopt;
    }
    return absl::FromUnixSeconds(seconds);
  }
  // The cloud's copy of a report, once it shows `status`.
  template <class Report>
  bool CloudReportIs(const utils::UUID& id, manage_task_map::TaskReportStatus status) const {
    std::optional<Report> report = Cloud().Get<Report>(id);
    return report.has_value() && report->status() == status;
  }
  template <class Report>
  Report LocalReport(const char* folder, const utils::UUID& id) const {
    Report report;
    EXPECT_TRUE(report.ParseFromString(FileText(RecordFile(folder, TextOf(id)))));
    return report;
  }
  // Every report of `task` done in the cloud and in its local file.
  void ExpectDone(const wc_clean_task::WcCleanTaskDesc& task) {
    const auto done = manage_task_map::TaskReportStatusDone;
    EXPECT_TRUE(testkit::Eventually([&] { return CloudReportIs<TaskReport>(task.id(), done); }, absl::Seconds(20)))
        << service_->Log();
    for (const auto& sub_task : task.sub_task_desc()) {
      EXPECT_TRUE(
          testkit::Eventually([&] { return CloudReportIs<SubTaskReport>(sub_task.id(), done); }, absl::Seconds(20)));
      EXPECT_EQ(LocalReport<SubTaskReport>("task/sub_task_report", sub_task.id()).status(), done);
    }
    EXPECT_TRUE(testkit::Eventually(
        [&] { return LocalReport<TaskReport>("task/task_report", task.id()).status() == done; }, absl::Seconds(30)));
  }
  // The immediate task's executed marker is written.
  bool MarkedExecuted(const manage_task_map::Task& immediate) const {
    return fs::exists(RecordFile("task/executed_task", TextOf(immediate.id())));
  }
};

TEST_F(RoadTest, ScheduledAndImmediateTasksRunAndTheirReportsFinishInTheCloud) {
  const peers::SampleWorld& world = World();
  const std::string scheduled = TextOf(world.scheduled.id());
  // Due every minute at the second the sample task is due: a start-up pull
  // that ends after that second queues it for the next minute.
  manage_task_map::Task every_minute = world.scheduled;
  const int due_second = absl::ToCivilSecond(world.scheduled_due, absl::UTCTimeZone()).second();
  every_minute.set_cron(absl::StrCat(due_second, " * * * * * *"));
  Cloud().Put(every_minute);
  StartService();
  WaitServing();

  // 1. The pull writes the task file, the valid schedule list and the zone.
  ASSERT_TRUE(testkit::Eventually([&] { return fs::exists(RecordFile("task/schedule", "valid")); }, absl::Seconds(30)))
      << service_->Log();
  std::vector<std::string> valid;
  ASSERT_TRUE(support::ReadAsJson(RecordFile("task/schedule", "valid").string(), &valid).ok());
  EXPECT_THAT(valid, Contains(scheduled));
  manage_task_map::Task task_file;
  ASSERT_TRUE(task_file.ParseFromString(FileText(RecordFile("task/task", scheduled))));
  EXPECT_EQ(task_file.cron(), every_minute.cron());
  for (const char* name : {"usemap.pgm", "map.pbstream", "map.yaml"}) {
    EXPECT_TRUE(fs::exists(RecordFile("map", TextOf(world.zone.id())) / name)) << name;
  }

  // The immediate task is launched once, and marked executed.
  ASSERT_TRUE(testkit::Eventually([&] { return TakenNamed(kImmediateName) == 1; }, absl::Seconds(20)))
      << service_->Log();
  // The marker follows once the launch has ended.
  EXPECT_TRUE(testkit::Eventually([&] { return MarkedExecuted(world.immediate); }, absl::Seconds(20)));
  ExpectDone(TakenTask(kImmediateName)->desc);

  // 2-3. The schedule sync queues the scheduled task for its cron's next
  // match; it starts then, with a report per sub-task, created locally and
  // in the cloud.
  ASSERT_TRUE(testkit::Eventually([&] { return QueuedRunTime(scheduled).has_value(); }, absl::Seconds(30)))
      << service_->Log();
  const absl::Time due = *QueuedRunTime(scheduled);
  EXPECT_EQ(absl::ToCivilSecond(due, absl::UTCTimeZone()).second(), due_second);
  // The run time is a minute away at most; the wait leaves a minute more.
  ASSERT_TRUE(testkit::Eventually([&] { return TakenNamed(kScheduledName) >= 1; }, absl::Seconds(120)))
      << service_->Log();
  const peers::LocalRobot::TakenTask taken = *TakenTask(kScheduledName);
  // Not before its run time, nor so late that the runner skipped it.
  EXPECT_GE(taken.at, due);
  EXPECT_EQ(service_->LogCount("skip late item CleanTaskItem"), 0u) << service_->Log();
  ASSERT_EQ(taken.desc.sub_task_desc_size(), 2);
  EXPECT_EQ(taken.desc.sub_task_desc(0).urinal_stay_seconds(), 30u);  // from the first sub-task's description
  EXPECT_TRUE(fs::exists(RecordFile("task/task_report", TextOf(taken.desc.id()))));

  // 4. The robot's reports: working, then done, in the cloud and locally;
  // the robot location names the task while it works, then nothing.
  ExpectDone(taken.desc);
  const utils::UUID robot = support::ToPbUUID(*support::UUID::Parse(peers::kSampleRobotId));
  std::optional<manage_task_map::RobotLocation> location = Cloud().Get<manage_task_map::RobotLocation>(robot);
  ASSERT_TRUE(location.has_value());
  EXPECT_FALSE(location->has_curtask() && !location->curtask().uuid().empty());
  EXPECT_TRUE(service_->Running()) << service_->Log();
}

TEST_F(RoadTest, TunnelCarriesATriggeredPullAndReflection) {
  StartService();
  std::shared_ptr<peers::PeerTunnel> tunnel = cloud_->AcceptTunnel(absl::Seconds(30));
  ASSERT_NE(tunnel, nullptr) << service_->Log();
  EXPECT_THAT(tunnel->MetadataValues("hostname"), Contains(std::string(peers::kSampleRobotId)));
  // The start-up pull first: its second task list.
  ASSERT_TRUE(testkit::Eventually([&] { return CloudCallsOf(kTaskService, "ListTask") >= 2; }, absl::Seconds(30)));
  ASSERT_TRUE(testkit::Eventually([&] { return fs::exists(RecordFile("task/schedule", "valid")); }, absl::Seconds(30)));
  const size_t lists = CloudCallsOf(kTaskService, "ListTask");

  google::protobuf::Empty empty;
  grpc::Status triggered =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty);
  ASSERT_TRUE(triggered.ok()) << triggered.error_message();
  EXPECT_TRUE(
      testkit::Eventually([&] { return CloudCallsOf(kTaskService, "ListTask") >= lists + 2; }, absl::Seconds(20)))
      << service_->Log();

  peers::PeerCall reflection(tunnel, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo");
  grpc::reflection::v1::ServerReflectionRequest request;
  request.set_list_services("");
  ASSERT_TRUE(reflection.Send(request));
  grpc::reflection::v1::ServerReflectionResponse response;
  ASSERT_TRUE(reflection.Receive(&response));
  std::vector<std::string> names;
  for (const auto& service : response.list_services_response().service()) names.push_back(service.name());
  EXPECT_THAT(names, Contains("robot_trigger.RobotTriggerService"));
  EXPECT_THAT(names, Contains("grpc.reflection.v1.ServerReflection"));
  reflection.HalfClose();
  std::optional<peers::PeerCallResult> ended = reflection.Finish();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->status.ok()) << ended->status.error_message();
}

TEST_F(RoadTest, RestartResumesFromRecordFilesWithoutRelaunching) {
  StartService();
  ASSERT_TRUE(testkit::Eventually([&] { return TakenNamed(kImmediateName) == 1; }, absl::Seconds(30)))
      << service_->Log();
  ASSERT_TRUE(testkit::Eventually([&] { return fs::exists(RecordFile("task/schedule", "valid")); }, absl::Seconds(30)));
  // The launch has ended: its executed marker is written.
  ASSERT_TRUE(testkit::Eventually([&] { return MarkedExecuted(World().immediate); }, absl::Seconds(30)));
  const size_t sub_task_reads = CloudCallsOf(kSubTaskService, "ReadSubTaskById");
  const size_t lists = CloudCallsOf(kTaskService, "ListTask");

  service_->Kill();
  StartService();
  // The new life's start-up pull runs to its end.
  ASSERT_TRUE(service_->WaitForLog("len is invalidTask", absl::Seconds(30))) << service_->Log();
  EXPECT_GE(CloudCallsOf(kTaskService, "ListTask"), lists + 2);
  // Nothing the files hold is fetched again, and the immediate task stays launched once.
  EXPECT_EQ(CloudCallsOf(kSubTaskService, "ReadSubTaskById"), sub_task_reads);
  EXPECT_FALSE(testkit::Eventually([&] { return TakenNamed(kImmediateName) > 1; }, absl::Seconds(3)));
  EXPECT_THAT(service_->Log(), ::testing::Not(HasSubstr("pull resource err")));
  EXPECT_TRUE(service_->Running()) << service_->Log();
}

}  // namespace
}  // namespace qv::e2e
