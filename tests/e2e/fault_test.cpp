// The real service against peers that misbehave: the cloud breaking the
// tunnel off, the report services answering errors or stalling, and the
// database and tunnel endpoint missing at start.
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "cloud/operate_task_report.pb.h"
#include "e2e_fixture.h"
#include "peers/tcp_relay.h"
#include "peers/tunnel_peer_call.h"
#include "taskmanager/remote/tunnel_loop.h"

namespace qv::e2e {
namespace {

using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;

constexpr char kImmediateName[] = "sample clean now";
constexpr char kReportService[] = "manage_task_map.OperateTaskReportServer";
constexpr const char* kReportRpcs[] = {"CreateTaskReport", "CreateSubTaskReport", "UpdateTaskReport",
                                       "UpdateSubTaskReport"};

class FaultTest : public ServiceTest {
 protected:
  int ScheduleDelaySeconds() const override { return 3600; }

  // A tunnel the service has opened and negotiated (its settings frame came).
  std::shared_ptr<peers::PeerTunnel> AcceptServedTunnel(absl::Duration timeout) {
    std::shared_ptr<peers::PeerTunnel> tunnel = cloud_->AcceptTunnel(timeout);
    if (tunnel == nullptr || !tunnel->Next(-1).has_value()) return nullptr;
    return tunnel;
  }
  template <class Report>
  bool LocalReportIs(const char* folder, const utils::UUID& id, manage_task_map::TaskReportStatus status) const {
    Report report;
    return report.ParseFromString(FileText(RecordFile(folder, TextOf(id)))) && report.status() == status;
  }
};

// How the cloud ends a served tunnel.
struct TunnelDrop {
  const char* name;
  void (*drop)(peers::PeerTunnel&);
};

TEST_F(FaultTest, TunnelDroppedByTheCloudIsBackWithoutAPause) {
  const TunnelDrop drops[] = {
      {"aborted", [](peers::PeerTunnel& tunnel) { tunnel.Abort(); }},
      {"finished with an error",
       [](peers::PeerTunnel& tunnel) { tunnel.Finish(grpc::Status(grpc::StatusCode::UNAVAILABLE, "going away")); }},
      {"finished cleanly", [](peers::PeerTunnel& tunnel) { tunnel.Finish(); }},
  };
  StartService();
  std::shared_ptr<peers::PeerTunnel> tunnel = AcceptServedTunnel(absl::Seconds(30));
  ASSERT_NE(tunnel, nullptr) << service_->Log();
  for (const TunnelDrop& drop : drops) {
    SCOPED_TRACE(drop.name);
    drop.drop(*tunnel);
    tunnel = AcceptServedTunnel(absl::Seconds(30));
    ASSERT_NE(tunnel, nullptr) << service_->Log();
  }
  // Each tunnel had been served, so the service opened the next one without
  // a pause.
  EXPECT_EQ(service_->LogCount(taskmanager::kTunnelRetryLog), 0u) << service_->Log();
  // The last one carries calls.
  google::protobuf::Empty empty;
  grpc::Status triggered =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty);
  EXPECT_TRUE(triggered.ok()) << triggered.error_message();
  EXPECT_TRUE(service_->Running()) << service_->Log();
}

// What every report rpc of the cloud plays.
struct ReportFault {
  const char* name;
  peers::Fault fault;
  bool reaches_cloud;  // the answers come in the end
};

class ReportFaultTest : public FaultTest, public ::testing::WithParamInterface<ReportFault> {};

TEST_P(ReportFaultTest, ReportsAreKeptLocallyAndNothingBlocks) {
  for (const char* rpc : kReportRpcs) {
    CloudCalls().Plan(peers::MethodPath(kReportService, rpc), GetParam().fault, peers::RpcScript::kEveryCall);
  }
  StartService();
  // The launch goes on without the cloud's copy of the reports.
  ASSERT_TRUE(testkit::Eventually([&] { return TakenTask(kImmediateName).has_value(); }, absl::Seconds(40)))
      << service_->Log();
  const wc_clean_task::WcCleanTaskDesc task = TakenTask(kImmediateName)->desc;
  ASSERT_GT(task.sub_task_desc_size(), 0);

  // Every update the robot sends lands in the local files.
  const auto done = manage_task_map::TaskReportStatusDone;
  EXPECT_TRUE(testkit::Eventually([&] { return LocalReportIs<TaskReport>("task/task_report", task.id(), done); },
                                  absl::Seconds(30)))
      << service_->Log();
  for (const auto& sub_task : task.sub_task_desc()) {
    EXPECT_TRUE(testkit::Eventually(
        [&] { return LocalReportIs<SubTaskReport>("task/sub_task_report", sub_task.id(), done); }, absl::Seconds(30)));
  }
  if (GetParam().reaches_cloud) {
    std::optional<TaskReport> report = Cloud().Get<TaskReport>(task.id());
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->status(), done);
  }
  EXPECT_EQ(TakenNamed(kImmediateName), 1u);
  EXPECT_GT(CloudCallsOf(kReportService, "UpdateTaskReport"), 0u);
  EXPECT_TRUE(service_->Running()) << service_->Log();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReportFaultTest,
    ::testing::Values(ReportFault{"Unavailable", peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"),
                                  false},
                      ReportFault{"Stall", peers::Fault::Stall(std::chrono::milliseconds(800)), true}),
    [](const ::testing::TestParamInfo<ReportFault>& param) { return std::string(param.param.name); });

// The database and the tunnel endpoint not there when the service starts.
class CloudDownAtStartTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string envs = FileText(root_.EnvsConfig());
    const std::string tunnel = cloud_->tunnel().Address();
    const size_t at = envs.find(tunnel);
    ASSERT_NE(at, std::string::npos) << envs;
    envs.replace(at, tunnel.size(), late_tunnel_.Address());
    std::ofstream(root_.EnvsConfig(), std::ios::binary | std::ios::trunc) << envs;
  }
  peers::ServiceSettings Settings() const override {
    peers::ServiceSettings settings = FaultTest::Settings();
    settings.database.host = late_database_.Address();
    return settings;
  }

  // The database and the tunnel endpoint refuse connections until these
  // relays to the real ones start on them.
  peers::LoopbackPort late_database_ = peers::LoopbackPort::Reserve().value();
  peers::LoopbackPort late_tunnel_ = peers::LoopbackPort::Reserve().value();
  peers::TcpRelay database_relay_;
  peers::TcpRelay tunnel_relay_;
};

TEST_F(CloudDownAtStartTest, ServiceWaitsForTheDatabaseAndRetriesTheTunnelUntilTheyAppear) {
  StartService();
  // The database first: the service waits, trying again, and serves nothing yet.
  ASSERT_TRUE(service_->WaitForLog("Waiting for db ready...", absl::Seconds(20), 2)) << service_->Log();
  EXPECT_EQ(service_->LogCount(" net.Listing..."), 0u);
  ASSERT_TRUE(database_relay_.Start(late_database_, peers::PortOf(database_.host)));
  WaitServing();

  // No tunnel while its endpoint is missing; the service keeps on trying.
  EXPECT_EQ(cloud_->AcceptTunnel(absl::Seconds(4)), nullptr);
  EXPECT_TRUE(service_->Running()) << service_->Log();
  ASSERT_TRUE(tunnel_relay_.Start(late_tunnel_, peers::PortOf(cloud_->tunnel().Address())));
  // The dial waits out gRPC's reconnect back-off, grown with each refusal
  // until now.
  std::shared_ptr<peers::PeerTunnel> tunnel = AcceptServedTunnel(absl::Seconds(60));
  ASSERT_NE(tunnel, nullptr) << service_->Log();
  google::protobuf::Empty empty;
  grpc::Status triggered =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty);
  EXPECT_TRUE(triggered.ok()) << triggered.error_message();
}

// A ServerAddr whose port is not a number in 0..65535: once started, the
// service ends with the listen failure instead of serving somewhere else.
class BadServerAddrTest : public FaultTest, public ::testing::WithParamInterface<const char*> {
 protected:
  peers::ServiceSettings Settings() const override {
    peers::ServiceSettings settings = FaultTest::Settings();
    settings.server_addr = GetParam();
    return settings;
  }
};

TEST_P(BadServerAddrTest, EndsWithTheListenFailure) {
  StartService();
  ASSERT_TRUE(service_->WaitForExit(absl::Seconds(30))) << service_->Log();
  EXPECT_EQ(service_->ExitStatus(), 1) << service_->Log();
  EXPECT_EQ(service_->LogCount(
                absl::StrCat("[FATAL] ErrorCode: 101300007, net.Listen err: listen tcp ", GetParam(), ": bad port ")),
            1u)
      << service_->Log();
  EXPECT_EQ(service_->LogCount(" net.Listing..."), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, BadServerAddrTest, ::testing::Values("127.0.0.1:99999", ":65536"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                           return param.index == 0 ? std::string("Above65535") : std::string("Just65536");
                         });

}  // namespace
}  // namespace qv::e2e
