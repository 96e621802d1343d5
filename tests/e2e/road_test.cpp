// The road of a scheduled clean task through the real service, the tunnel
// as the cloud sees it, and a restart that resumes from the record files.
#include <gmock/gmock.h>
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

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
    EXPECT_TRUE(WaitUntil([&] { return CloudReportIs<TaskReport>(task.id(), done); }, absl::Seconds(20)))
        << service_->Log();
    for (const auto& sub_task : task.sub_task_desc()) {
      EXPECT_TRUE(WaitUntil([&] { return CloudReportIs<SubTaskReport>(sub_task.id(), done); }, absl::Seconds(20)));
      EXPECT_EQ(LocalReport<SubTaskReport>("task/sub_task_report", sub_task.id()).status(), done);
    }
    EXPECT_TRUE(WaitUntil([&] { return LocalReport<TaskReport>("task/task_report", task.id()).status() == done; },
                          absl::Seconds(5)));
  }
  // The immediate task's executed marker is written.
  bool MarkedExecuted(const manage_task_map::Task& immediate) const {
    return fs::exists(RecordFile("task/executed_task", TextOf(immediate.id())));
  }
};

TEST_F(RoadTest, ScheduledAndImmediateTasksRunAndTheirReportsFinishInTheCloud) {
  StartService();
  WaitServing();
  const peers::SampleWorld& world = World();
  const std::string scheduled = TextOf(world.scheduled.id());

  // 1. The pull writes the task file, the valid schedule list and the zone.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(RecordFile("task/schedule", "valid")); }, absl::Seconds(30)))
      << service_->Log();
  std::vector<std::string> valid;
  ASSERT_TRUE(support::ReadAsJson(RecordFile("task/schedule", "valid").string(), &valid).ok());
  EXPECT_THAT(valid, Contains(scheduled));
  manage_task_map::Task task_file;
  ASSERT_TRUE(task_file.ParseFromString(FileText(RecordFile("task/task", scheduled))));
  EXPECT_EQ(task_file.cron(), world.scheduled.cron());
  for (const char* name : {"usemap.pgm", "map.pbstream", "map.yaml"}) {
    EXPECT_TRUE(fs::exists(RecordFile("map", TextOf(world.zone.id())) / name)) << name;
  }

  // The immediate task is launched once, and marked executed.
  ASSERT_TRUE(WaitUntil([&] { return TakenNamed(kImmediateName) == 1; }, absl::Seconds(20))) << service_->Log();
  // The marker follows once the launch has ended.
  EXPECT_TRUE(WaitUntil([&] { return MarkedExecuted(world.immediate); }, absl::Seconds(20)));
  ExpectDone(TakenTask(kImmediateName)->desc);

  // 2-3. The schedule sync queues the scheduled task; it starts when due,
  // with a report per sub-task, created locally and in the cloud.
  ASSERT_TRUE(
      WaitUntil([&] { return TakenNamed(kScheduledName) >= 1; }, world.scheduled_due - absl::Now() + absl::Seconds(10)))
      << service_->Log();
  const peers::LocalRobot::TakenTask taken = *TakenTask(kScheduledName);
  EXPECT_GE(taken.at, world.scheduled_due - absl::Seconds(1));
  // The runner takes one due item per second, so a few seconds late at most.
  EXPECT_LE(taken.at, world.scheduled_due + absl::Seconds(5));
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
  ASSERT_TRUE(WaitUntil([&] { return CloudCallsOf(kTaskService, "ListTask") >= 2; }, absl::Seconds(30)));
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(RecordFile("task/schedule", "valid")); }, absl::Seconds(30)));
  const size_t lists = CloudCallsOf(kTaskService, "ListTask");

  google::protobuf::Empty empty;
  grpc::Status triggered =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty);
  ASSERT_TRUE(triggered.ok()) << triggered.error_message();
  EXPECT_TRUE(WaitUntil([&] { return CloudCallsOf(kTaskService, "ListTask") >= lists + 2; }, absl::Seconds(20)))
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
  ASSERT_TRUE(WaitUntil([&] { return TakenNamed(kImmediateName) == 1; }, absl::Seconds(30))) << service_->Log();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(RecordFile("task/schedule", "valid")); }, absl::Seconds(30)));
  // The launch has ended: its executed marker is written.
  ASSERT_TRUE(WaitUntil([&] { return MarkedExecuted(World().immediate); }, absl::Seconds(30)));
  const size_t sub_task_reads = CloudCallsOf(kSubTaskService, "ReadSubTaskById");
  const size_t lists = CloudCallsOf(kTaskService, "ListTask");

  service_->Kill();
  StartService();
  // The new life's start-up pull runs to its end.
  ASSERT_TRUE(service_->WaitForLog("len is invalidTask", absl::Seconds(30))) << service_->Log();
  EXPECT_GE(CloudCallsOf(kTaskService, "ListTask"), lists + 2);
  // Nothing the files hold is fetched again, and the immediate task stays launched once.
  EXPECT_EQ(CloudCallsOf(kSubTaskService, "ReadSubTaskById"), sub_task_reads);
  EXPECT_FALSE(WaitUntil([&] { return TakenNamed(kImmediateName) > 1; }, absl::Seconds(3)));
  EXPECT_THAT(service_->Log(), ::testing::Not(HasSubstr("pull resource err")));
  EXPECT_TRUE(service_->Running()) << service_->Log();
}

}  // namespace
}  // namespace qv::e2e
