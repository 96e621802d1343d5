// The real service against peers that misbehave: the cloud breaking the
// tunnel off, the report services answering errors or stalling, and the
// database and tunnel endpoint missing at start.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <google/protobuf/empty.pb.h>

#include "cloud/operate_task_report.pb.h"
#include "e2e_fixture.h"
#include "peers/tunnel_peer_call.h"

namespace qv::e2e {
namespace {

using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;

// A loopback TCP port that refuses connections until Open(), then relays
// each one to `target` ("host:port"): a peer that appears late.
class LatePeer {
 public:
  LatePeer(std::string address, std::string target) : address_(std::move(address)), target_(std::move(target)) {}
  ~LatePeer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& relay : relays_) relay.join();
    if (listener_ >= 0) ::close(listener_);
  }
  const std::string& address() const { return address_; }

  bool Open() {
    sockaddr_in at = Parse(address_);
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 16) != 0) {
      return false;
    }
    acceptor_ = std::thread([this] { AcceptLoop(); });
    return true;
  }

 private:
  static sockaddr_in Parse(const std::string& address) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    const size_t colon = address.rfind(':');
    ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &at.sin_addr);
    at.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
    return at;
  }
  // Waits at most 100 ms at a time so that the destructor ends every thread.
  void AcceptLoop() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      sockaddr_in target = Parse(target_);
      const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(upstream);
        ::close(client);
        continue;
      }
      relays_.emplace_back([this, client, upstream] { Relay(client, upstream); });
    }
  }
  void Relay(int a, int b) {
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buffer[16384];
    while (!stop_) {
      if (::poll(fds, 2, 100) <= 0) continue;
      bool ended = false;
      for (int i = 0; i < 2 && !ended; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        ended = got <= 0 || !WriteAll(fds[1 - i].fd, buffer, static_cast<size_t>(got));
      }
      if (ended) break;
    }
    ::close(a);
    ::close(b);
  }
  static bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
      const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
      if (put <= 0) return false;
      data += put;
      size -= static_cast<size_t>(put);
    }
    return true;
  }

  const std::string address_;
  const std::string target_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  std::thread acceptor_;
  std::vector<std::thread> relays_;  // added by the acceptor only
};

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
  std::optional<wc_clean_task::WcCleanTaskDesc> Taken(const std::string& name) const {
    for (const auto& task : cloud_->robot().Taken()) {
      if (task.desc.name() == name) return task.desc;
    }
    return std::nullopt;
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

TEST_F(FaultTest, TunnelDroppedByTheCloudIsBackWithinOneSecond) {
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
    const absl::Time dropped = absl::Now();
    tunnel = AcceptServedTunnel(absl::Seconds(10));
    ASSERT_NE(tunnel, nullptr) << service_->Log();
    // The service was connected, so it opens the next tunnel without a pause.
    EXPECT_LE(absl::Now() - dropped, absl::Seconds(1));
  }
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
  ASSERT_TRUE(WaitUntil([&] { return Taken(kImmediateName).has_value(); }, absl::Seconds(40))) << service_->Log();
  const wc_clean_task::WcCleanTaskDesc task = *Taken(kImmediateName);
  ASSERT_GT(task.sub_task_desc_size(), 0);

  // Every update the robot sends lands in the local files.
  const auto done = manage_task_map::TaskReportStatusDone;
  EXPECT_TRUE(WaitUntil([&] { return LocalReportIs<TaskReport>("task/task_report", task.id(), done); },
                        absl::Seconds(30)))
      << service_->Log();
  for (const auto& sub_task : task.sub_task_desc()) {
    EXPECT_TRUE(WaitUntil(
        [&] { return LocalReportIs<SubTaskReport>("task/sub_task_report", sub_task.id(), done); },
        absl::Seconds(10)));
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
    ::testing::Values(
        ReportFault{"Unavailable", peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "cloud down"), false},
        ReportFault{"Stall", peers::Fault::Stall(std::chrono::milliseconds(800)), true}),
    [](const ::testing::TestParamInfo<ReportFault>& param) { return std::string(param.param.name); });

// The database and the tunnel endpoint not there when the service starts.
class CloudDownAtStartTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database_peer_ = std::make_unique<LatePeer>(late_database_, database_.host);
    tunnel_peer_ = std::make_unique<LatePeer>(*peers::FreeLoopbackAddress(), cloud_->tunnel().Address());
    std::string envs = FileText(root_.EnvsConfig());
    const std::string tunnel = cloud_->tunnel().Address();
    const size_t at = envs.find(tunnel);
    ASSERT_NE(at, std::string::npos) << envs;
    envs.replace(at, tunnel.size(), tunnel_peer_->address());
    std::ofstream(root_.EnvsConfig(), std::ios::binary | std::ios::trunc) << envs;
  }
  peers::ServiceSettings Settings() const override {
    peers::ServiceSettings settings = FaultTest::Settings();
    settings.database.host = late_database_;
    return settings;
  }

  const std::string late_database_ = *peers::FreeLoopbackAddress();
  std::unique_ptr<LatePeer> database_peer_;
  std::unique_ptr<LatePeer> tunnel_peer_;
};

TEST_F(CloudDownAtStartTest, ServiceWaitsForTheDatabaseAndRetriesTheTunnelUntilTheyAppear) {
  StartService();
  // The database first: the service waits, trying again, and serves nothing yet.
  ASSERT_TRUE(service_->WaitForLog("Waiting for db ready...", absl::Seconds(20), 2)) << service_->Log();
  EXPECT_EQ(service_->LogCount(" net.Listing..."), 0u);
  ASSERT_TRUE(database_peer_->Open());
  WaitServing();

  // No tunnel while its endpoint is missing; the service keeps on trying.
  EXPECT_EQ(cloud_->AcceptTunnel(absl::Seconds(4)), nullptr);
  EXPECT_TRUE(service_->Running()) << service_->Log();
  ASSERT_TRUE(tunnel_peer_->Open());
  // The dial's back-off has grown to a few seconds at most by now.
  std::shared_ptr<peers::PeerTunnel> tunnel = AcceptServedTunnel(absl::Seconds(20));
  ASSERT_NE(tunnel, nullptr) << service_->Log();
  google::protobuf::Empty empty;
  grpc::Status triggered =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty);
  EXPECT_TRUE(triggered.ok()) << triggered.error_message();
}

}  // namespace
}  // namespace qv::e2e
