// The robot API (TLS), ROS proxy, OTA and map-transmission clients and
// their channels, against the loopback peers.
#include <unistd.h>

#include <fstream>
#include <functional>

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "absl/strings/match.h"
#include "clients/call.h"
#include "clients/service_clients.h"
#include "clients/task_lists.h"
#include "clients/test_support.h"
#include "peers/loopback_peers.h"
#include "peers/loopback_port.h"
#include "peers/robot_peers.h"
#include "peers/tls_identity.h"
#include "support/status.h"
#include "testkit/seams.h"
#include "testkit/waits.h"

namespace qv::clients {
namespace {

using peers::Fault;
using test_support::Background;
using test_support::LogCapture;

// Per process: ctest may run these tests side by side.
std::string TempPath(const std::string& name) {
  // Builds a path in the test's temporary directory without creating a file. With "/tmp" and
  // process 123, the name "bundle.pem" becomes "/tmp/qv_clients_123_bundle.pem".
  std::string dir = ::testing::TempDir();
  // The directory may come with or without its final slash. The emptiness test has to come first,
  // because back() on an empty string is undefined.
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir + "qv_clients_" + std::to_string(getpid()) + "_" + name;
}

// Writes the content to a file of this process and returns its path, ready to be set as the CA
// bundle. An existing file of that name is replaced, so the same name can serve several cases in
// turn.
std::string WriteFile(const std::string& name, const std::string& content) {
  const std::string path = TempPath(name);
  // The stream is a temporary that is closed at the end of this statement, so the content is
  // written out before the path is returned.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path;
}

// A robot API peer behind a TLS server, with the CA bundle pointing at the authority that signed
// the server's certificate. The TLS identity is made once for the suite; the server, the peer and
// the bundle setting are new for each test.
class RobotApiTest : public ::testing::Test {
 protected:
  // Has to run before any fixture object exists, because the members' initialisers read tls_.
  // GoogleTest calls it once, ahead of the suite's first test.
  static void SetUpTestSuite() {
    absl::StatusOr<peers::LoopbackTls> tls = peers::MakeLoopbackTls();
    ASSERT_TRUE(tls.ok()) << tls.status();
    tls_ = new peers::LoopbackTls(*std::move(tls));
  }
  static void TearDownTestSuite() {
    delete tls_;
    tls_ = nullptr;
  }

  // The peer is installed before the server starts, since gRPC takes services only while the
  // server is being built.
  void SetUp() override {
    peer_.Install(server_);
    ASSERT_TRUE(server_.Start().ok());
  }

  // Makes a robot with the given id and name and a fixed customer id, which the first test looks
  // for in the answer.
  static robot_api_server::RobotInfo Robot(const std::string& id, const std::string& name) {
    robot_api_server::RobotInfo robot;
    robot.set_robotid(id);
    robot.set_name(name);
    *robot.mutable_customerid() = test_support::PbUuid(4);
    return robot;
  }

  // Asks for the given ids in a single request. The ids are taken by value so that they can be
  // moved into it.
  static absl::StatusOr<robot_api_server::GetRobotInfosResp> GetRobotInfos(RobotApiServerClient& client,
                                                                           std::vector<std::string> ids) {
    robot_api_server::GetRobotInfosReq request;
    for (std::string& id : ids) request.add_robotids(std::move(id));
    return Call<RobotApiServerClient>(Background(), client, &RobotApiServerClient::GetRobotInfos, request);
  }

  // Owned by the suite: set in SetUpTestSuite, deleted in TearDownTestSuite, and only read by the
  // tests in between.
  static inline peers::LoopbackTls* tls_ = nullptr;
  // The tests may point the bundle elsewhere; the default comes back.
  const testkit::ScopedCaBundle ca_bundle_{WriteFile("robot_api_ca.pem", tls_->ca_pem)};
  peers::PeerServer server_{peers::PeerServerOptions{.tls = tls_->server}};
  peers::RobotApiPeer peer_;
};

// Stores two robots and asks for one of them and for an id nobody has.
TEST_F(RobotApiTest, GetRobotInfosOverTls) {
  peer_.SetRobot(Robot("robot-1", "first"));
  peer_.SetRobot(Robot("robot-2", "second"));
  absl::StatusOr<std::shared_ptr<RobotApiServerClient>> client = SetupRobotApi(server_.Address());
  ASSERT_TRUE(client.ok()) << client.status();

  // An unknown id is left out of the answer and is no error. "robot-1" is stored but not asked
  // for, so a single result also shows that the peer selects by id.
  absl::StatusOr<robot_api_server::GetRobotInfosResp> response = GetRobotInfos(**client, {"robot-2", "unknown"});
  ASSERT_TRUE(response.ok()) << response.status();
  ASSERT_EQ(response->robotinfos_size(), 1);
  EXPECT_EQ(response->robotinfos(0).name(), "second");
  EXPECT_EQ(response->robotinfos(0).customerid().uuid(), test_support::FilledUuid(4).Bytes());
  const auto calls = server_.Script().Calls();
  // Exactly one call: setting up the client sends no rpc of its own.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "/robot_api_server.RobotApiServer/GetRobotInfos");
}

// The client trusts a different authority from the one behind the server's certificate, so the TLS
// handshake must fail.
TEST_F(RobotApiTest, ServerFromAnotherAuthorityIsRefused) {
  absl::StatusOr<peers::LoopbackTls> other = peers::MakeLoopbackTls();
  ASSERT_TRUE(other.ok());
  // Set before the client is made, as the set-up is what loads the bundle. The fixture's scoped
  // setting brings the former path back afterwards.
  support::SetCaBundlePath(WriteFile("other_ca.pem", other->ca_pem));
  absl::StatusOr<std::shared_ptr<RobotApiServerClient>> client = SetupRobotApi(server_.Address());
  // The set-up still succeeds, because the connection is only made for the first call; the refusal
  // shows there as Unavailable.
  ASSERT_TRUE(client.ok()) << client.status();
  absl::StatusOr<robot_api_server::GetRobotInfosResp> response = GetRobotInfos(**client, {"robot-1"});
  EXPECT_TRUE(support::IsCode(response.status(), absl::StatusCode::kUnavailable)) << response.status();
  // The handshake failed before any request could be sent, so the peer saw none.
  EXPECT_TRUE(server_.Script().Calls().empty());
}

// Has the peer answer with a response of exactly the limit and then with one byte more. The limit
// is inclusive: the first arrives, the second fails with ResourceExhausted.
TEST_F(RobotApiTest, ReceiveLimitIsFiftyMebibytes) {
  absl::StatusOr<std::shared_ptr<RobotApiServerClient>> client = SetupRobotApi(server_.Address());
  ASSERT_TRUE(client.ok()) << client.status();
  for (const size_t extra : {size_t{0}, size_t{1}}) {
    // A name that makes the response exactly the limit (plus `extra` bytes).
    robot_api_server::GetRobotInfosResp answer;
    *answer.add_robotinfos() = Robot("big", "");
    // The 8 is made up of 3 and 5. The length of the robot message grows from 1 to 4 bytes, which
    // adds 3. The name field, not written at all while empty, adds a tag byte and a 4-byte length.
    // Lengths near 50 MiB (52,428,800) need 4 bytes as varints, which hold 7 bits each and so
    // reach 268,435,455.
    const size_t overhead = answer.ByteSizeLong() + 8;  // length prefixes grow to 4 bytes each
    answer.mutable_robotinfos(0)->set_name(std::string(kRobotApiMaxReceiveBytes - overhead + extra, 'n'));
    // Checks the arithmetic before it is relied on: if the message gains a field or a length takes
    // another size, the test stops here instead of reporting a wrong limit.
    ASSERT_EQ(answer.ByteSizeLong(), kRobotApiMaxReceiveBytes + extra);
    peer_.SetRobot(answer.robotinfos(0));

    absl::StatusOr<robot_api_server::GetRobotInfosResp> response = GetRobotInfos(**client, {"big"});
    if (extra == 0) {
      ASSERT_TRUE(response.ok()) << response.status();
      EXPECT_EQ(response->ByteSizeLong(), kRobotApiMaxReceiveBytes);
    } else {
      EXPECT_TRUE(support::IsCode(response.status(), absl::StatusCode::kResourceExhausted)) << response.status();
    }
  }
}

// Lets the set-up fail at each of its stages and checks that the failure is both returned and
// logged, in exactly one line.
TEST_F(RobotApiTest, SetupFailuresAreLogged) {
  // One failing set-up: what the bundle holds, where to dial, and how the log line begins.
  struct Case {
    std::string bundle;  // CA bundle content; empty: no file
    std::string target;
    std::string log_prefix;
  };
  // The rows fail in turn on a missing bundle, on a bundle without a certificate and, with a good
  // bundle, on the target, whose port is above 65535. The label shows the stage: "net.crt err" for
  // the certificates, "net.Connect err" for the dial.
  const std::vector<Case> cases = {
      {"", server_.Address(), "net.crt err: unable to load ca-certificates: "},
      {"not a certificate\n", server_.Address(),
       "net.crt err: unable to load ca-certificates: no certificate found in"},
      {tls_->ca_pem, "bad target:99999", "net.Connect err: failed to dial gRPC server: "},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.log_prefix);
    // An empty content selects a path that is never written, which is different from a file that
    // exists but holds no certificate.
    support::SetCaBundlePath(test.bundle.empty() ? TempPath("no_such_bundle.pem")
                                                 : WriteFile("bundle.pem", test.bundle));
    LogCapture logs;
    absl::StatusOr<std::shared_ptr<RobotApiServerClient>> client = SetupRobotApi(test.target);
    ASSERT_FALSE(client.ok());
    ASSERT_EQ(logs.Errors().size(), 1u);
    EXPECT_TRUE(absl::StartsWith(logs.Errors()[0], test.log_prefix)) << logs.Errors()[0];
    // The log line is the label followed by the text of the returned status. The label is the
    // prefix up to its first colon: for "net.crt err: unable..." that is position 11, giving
    // "net.crt err".
    EXPECT_EQ(logs.Errors()[0],
              test.log_prefix.substr(0, test.log_prefix.find(':')) + ": " + support::Text(client.status()));
  }
}

// Sets up the record clients twice with IsSecure: first with the right bundle against a TLS cloud,
// then with a missing bundle, which must fail the set-up itself.
TEST_F(RobotApiTest, RecordChannelUsesTlsOnlyWhenAsked) {
  peers::PeerServer cloud_server{peers::PeerServerOptions{.tls = tls_->server}};
  peers::CloudPeer cloud;
  cloud.Install(cloud_server);
  ASSERT_TRUE(cloud_server.Start().ok());
  absl::StatusOr<OperateTaskMapClients> clients = SetupOperateTaskMap({cloud_server.Address(), /*IsSecure=*/true});
  ASSERT_TRUE(clients.ok()) << clients.status();
  absl::StatusOr<std::vector<manage_task_map::Task>> tasks =
      ListRobotTasks(Background(), *clients->task, test_support::FilledUuid(1));
  EXPECT_TRUE(tasks.ok()) << tasks.status();
  // ListRobotTasks sends two ListTask calls, here for a cloud in which no task was stored.
  EXPECT_EQ(cloud_server.Script().CountOf("/manage_task_map.OperateTaskServer/ListTask"), 2u);

  // Changed only after the first clients have done their call, so that just the second set-up
  // meets the missing file.
  support::SetCaBundlePath(TempPath("no_such_bundle.pem"));
  LogCapture logs;
  clients = SetupOperateTaskMap({cloud_server.Address(), /*IsSecure=*/true});
  ASSERT_FALSE(clients.ok());
  ASSERT_EQ(logs.Errors().size(), 1u);
  // A bundle error is logged here under "net.Connect err", while the robot API's set-up logs the
  // same error under "net.crt err".
  EXPECT_TRUE(absl::StartsWith(logs.Errors()[0], "net.Connect err: unable to load ca-certificates: "))
      << logs.Errors()[0];
}

// The robot's own services: ROS proxy, OTA and map transmission, each on
// its own plaintext peer.
class RobotServicesTest : public ::testing::Test {
 protected:
  // Installs the peers, starts their servers and only then dials, because a server's address is
  // asked for once it is running.
  void SetUp() override {
    ros_proxy_.Install(ros_proxy_server_);
    ota_.Install(ota_server_);
    map_transmission_.Install(map_transmission_server_);
    for (peers::PeerServer* server : {&ros_proxy_server_, &ota_server_, &map_transmission_server_}) {
      ASSERT_TRUE(server->Start().ok());
    }
    auto proxy = SetupRobotProxy(ros_proxy_server_.Address());
    auto ota = SetupOta(ota_server_.Address());
    auto map_transmission = SetupMapTransmission(map_transmission_server_.Address());
    // Checked before the results are dereferenced below; dereferencing a StatusOr that holds an
    // error ends the program.
    ASSERT_TRUE(proxy.ok() && ota.ok() && map_transmission.ok());
    proxy_client_ = *proxy;
    ota_client_ = *ota;
    map_transmission_client_ = *map_transmission;
  }

  // A server for each service keeps the records apart, so a test can rely on the position of a
  // call in its own service's list.
  peers::PeerServer ros_proxy_server_, ota_server_, map_transmission_server_;
  peers::RosProxyPeer ros_proxy_;
  peers::OtaPeer ota_;
  peers::MapTransmissionPeer map_transmission_;
  std::shared_ptr<RobotProxyClient> proxy_client_;
  std::shared_ptr<RobotOtaServerClient> ota_client_;
  std::shared_ptr<MapTransmissionClient> map_transmission_client_;
};

// Makes four calls in a fixed order, checks each answer against the state given to the peer, then
// checks the recorded requests in the same order.
TEST_F(RobotServicesTest, RosProxyCalls) {
  ros_proxy_.SetFsmStatus(task_center::FSM_WORKING);
  ros_proxy_.SetPower(37);
  rosproxy::TaskReq task;
  task.mutable_wccleantaskdesc()->set_name("clean the hall");
  *task.mutable_wccleantaskdesc()->mutable_id() = test_support::PbUuid(6);
  const support::UUID zone = test_support::FilledUuid(0x5a);

  EXPECT_TRUE(Call<RobotProxyClient>(Background(), *proxy_client_, &RobotProxyClient::DoTask, task).ok());
  absl::StatusOr<rosproxy::FsmStatusResp> fsm =
      Call<RobotProxyClient>(Background(), *proxy_client_, &RobotProxyClient::GetFSMStatus, rosproxy::FsmStatusReq());
  ASSERT_TRUE(fsm.ok());
  EXPECT_EQ(fsm->fsmstatus().status(), task_center::FSM_WORKING);
  absl::StatusOr<rosproxy::RobotInfoLevelZeroResp> battery = Call<RobotProxyClient>(
      Background(), *proxy_client_, &RobotProxyClient::GetRobotInfoLevelZero, rosproxy::RobotInfoLevelZeroReq());
  ASSERT_TRUE(battery.ok());
  EXPECT_EQ(battery->robotinfolevelzero().power(), 37);
  EXPECT_TRUE(
      Call<RobotProxyClient>(Background(), *proxy_client_, &RobotProxyClient::SetCurMap, SetCurMapRequest(zone)).ok());
  // The peer ends up with the textual form of the UUID, so the map id travels as text and not as
  // raw bytes.
  EXPECT_EQ(ros_proxy_.CurrentMap(), zone.ToString());

  const auto calls = ros_proxy_server_.Script().Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "/rosproxy.RobotProxy/DoTask");
  EXPECT_EQ(calls[0].request, task.SerializeAsString());
  EXPECT_EQ(calls[1].method, "/rosproxy.RobotProxy/GetFSMStatus");
  EXPECT_EQ(calls[2].method, "/rosproxy.RobotProxy/GetRobotInfoLevelZero");
  EXPECT_EQ(calls[3].method, "/rosproxy.RobotProxy/SetCurMap");
  // The four leading bytes are protobuf tags and lengths: field 2 with a length of 38, and inside
  // it field 2 with a length of 36, the UUID text. The outer length is the 36 plus the 2 bytes of
  // the inner tag and length, and the whole request is 4 + 36 = 40 bytes.
  EXPECT_EQ(calls[3].request, std::string("\x12\x26\x12\x24", 4) + zone.ToString());
  EXPECT_EQ(calls[3].request.size(), 40u);
}

TEST_F(RobotServicesTest, OtaCalls) {
  ota_.SetWhetherOta(robot_ota_server::OK);
  ota_.SetOtaStatus(robot_ota_server::IN_OTA);
  absl::StatusOr<robot_ota_server::WhetherOTAResp> whether = Call<RobotOtaServerClient>(
      Background(), *ota_client_, &RobotOtaServerClient::WhetherOTA, robot_ota_server::WhetherOTAReq());
  ASSERT_TRUE(whether.ok());
  EXPECT_EQ(whether->result(), robot_ota_server::OK);
  // Changed after WhetherOTA has answered: GetOTAStatus must still report IN_OTA, so its answer
  // depends on its own setting alone.
  ota_.SetWhetherOta(robot_ota_server::NOT_OK);
  absl::StatusOr<robot_ota_server::GetOTAStatusResp> in_ota = Call<RobotOtaServerClient>(
      Background(), *ota_client_, &RobotOtaServerClient::GetOTAStatus, robot_ota_server::GetOTAStatusReq());
  ASSERT_TRUE(in_ota.ok());
  EXPECT_EQ(in_ota->result(), robot_ota_server::IN_OTA);
  const auto calls = ota_server_.Script().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "/robot_ota_server.RobotOtaServer/WhetherOTA");
  EXPECT_EQ(calls[1].method, "/robot_ota_server.RobotOtaServer/GetOTAStatus");
}

// Sends a map download, a track download and a version query, then checks that the two download
// requests arrived byte for byte as they were built.
TEST_F(RobotServicesTest, MapTransmissionCalls) {
  map_transmission::CreateDownloadTaskReq download;
  *download.mutable_map_id() = test_support::PbUuid(1);
  download.set_trans_type(map_transmission::COMPARTMENT_MAP);
  download.set_download_key("compartments/c1.zip");
  download.set_md5("d41d8cd98f00b204e9800998ecf8427e");
  map_transmission::CreateTrackDownloadTaskReq track;
  *track.mutable_track_id() = test_support::PbUuid(2);
  *track.mutable_compartment_map_id() = test_support::PbUuid(1);

  EXPECT_TRUE(Call<MapTransmissionClient>(Background(), *map_transmission_client_,
                                          &MapTransmissionClient::CreateDownloadTask, download)
                  .ok());
  EXPECT_TRUE(Call<MapTransmissionClient>(Background(), *map_transmission_client_,
                                          &MapTransmissionClient::CreateTrackDownloadTask, track)
                  .ok());
  absl::StatusOr<utils::ServiceVersion> version = Call<MapTransmissionClient>(
      Background(), *map_transmission_client_, &MapTransmissionClient::GetVersion, google::protobuf::Empty());
  ASSERT_TRUE(version.ok());
  // Nothing in this test sets the version, so this is the peer's built-in answer.
  EXPECT_EQ(version->version(), "20250707100300");

  const auto calls = map_transmission_server_.Script().Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].method, "/map_transmission.MapTransmission/CreateDownloadTask");
  EXPECT_EQ(calls[0].request, download.SerializeAsString());
  EXPECT_EQ(calls[1].method, "/map_transmission.MapTransmission/CreateTrackDownloadTask");
  EXPECT_EQ(calls[1].request, track.SerializeAsString());
  EXPECT_EQ(calls[2].method, "/map_transmission.MapTransmission/GetVersion");
}

// Takes the ROS proxy client through four kinds of trouble. Each planned fault serves one call and
// is planned right before it, so DoTask can be refused first and stall the next time.
TEST_F(RobotServicesTest, ErrorsStallsAndMissingAnswersReachTheCaller) {
  peers::RpcScript& script = ros_proxy_server_.Script();
  // A peer's refusal, unchanged.
  script.Plan("/rosproxy.RobotProxy/DoTask", Fault::Fail(grpc::StatusCode::FAILED_PRECONDITION, "robot busy"));
  absl::StatusOr<rosproxy::TaskResp> refused =
      Call<RobotProxyClient>(Background(), *proxy_client_, &RobotProxyClient::DoTask, rosproxy::TaskReq());
  EXPECT_EQ(support::Text(refused.status()), "rpc error: code = FailedPrecondition desc = robot busy");

  // A stalled robot runs the caller's deadline out.
  script.Plan("/rosproxy.RobotProxy/DoTask", Fault::Stall(std::chrono::seconds(20)));
  absl::StatusOr<rosproxy::TaskResp> stalled =
      Call<RobotProxyClient>(support::Context::WithTimeout(Background(), absl::Milliseconds(200)), *proxy_client_,
                             &RobotProxyClient::DoTask, rosproxy::TaskReq());
  // The stall lasts 20 s against a deadline of 200 ms, so this text comes from the caller's
  // context.
  EXPECT_EQ(support::Text(stalled.status()), "rpc error: code = DeadlineExceeded desc = context deadline exceeded");

  // An answer without its state message.
  script.Plan("/rosproxy.RobotProxy/GetFSMStatus", Fault::OmitResult("FsmStatus"));
  absl::StatusOr<rosproxy::FsmStatusResp> fsm =
      Call<RobotProxyClient>(Background(), *proxy_client_, &RobotProxyClient::GetFSMStatus, rosproxy::FsmStatusReq());
  ASSERT_TRUE(fsm.ok());
  // The call itself succeeds, so callers must test for the state message before they use it.
  EXPECT_FALSE(fsm->has_fsmstatus());

  // An rpc the peer leaves out.
  absl::StatusOr<utils::ServiceVersion> version =
      Call<RobotProxyClient>(Background(), *proxy_client_, &RobotProxyClient::GetVersion, google::protobuf::Empty());
  EXPECT_EQ(support::Text(version.status()),
            "rpc error: code = Unimplemented desc = method GetVersion not implemented");
}

TEST(RobotServiceDials, DoNotWaitForTheService) {
  // An address at which connections are refused stands for a service that is not running yet.
  const std::string closed = peers::RefusingLoopbackAddress();
  auto proxy = SetupRobotProxy(closed);
  auto ota = SetupOta(closed);
  auto map_transmission = SetupMapTransmission(closed);
  // The set-ups succeed all the same: they check the target but do not wait for a connection, so
  // the order in which the robot's services start does not matter to them.
  ASSERT_TRUE(proxy.ok() && ota.ok() && map_transmission.ok());
  // A call that waited for the service would run the deadline out instead.
  absl::StatusOr<robot_ota_server::WhetherOTAResp> answer =
      Call<RobotOtaServerClient>(support::Context::WithTimeout(Background(), testkit::kConditionWait), **ota,
                                 &RobotOtaServerClient::WhetherOTA, robot_ota_server::WhetherOTAReq());
  EXPECT_TRUE(support::IsCode(answer.status(), absl::StatusCode::kUnavailable)) << answer.status();
}

// Dials four malformed targets with each of the three set-ups, 12 cases. All must fail with the
// same status text; only the map-transmission set-up logs the failure as well.
TEST(RobotServiceDials, RejectedTargets) {
  struct Case {
    std::string name;
    std::function<absl::Status(const std::string&)> setup;
    std::string log_prefix;  // empty: no log line
  };
  const std::vector<Case> cases = {
      {"ros proxy", [](const std::string& target) { return SetupRobotProxy(target).status(); }, ""},
      {"ota", [](const std::string& target) { return SetupOta(target).status(); }, ""},
      {"map transmission", [](const std::string& target) { return SetupMapTransmission(target).status(); },
       "net.Connect map transmission err: failed to dial gRPC server: "},
  };
  for (const Case& test : cases) {
    // Empty, without a port, and with ports just outside the valid range on either side: 0 is too
    // low, and 70000 is above 65535.
    for (const std::string target : {"", "no port", "localhost:0", "localhost:70000"}) {
      SCOPED_TRACE(test.name + " dialling \"" + target + "\"");
      LogCapture logs;
      const absl::Status status = test.setup(target);
      EXPECT_FALSE(status.ok());
      EXPECT_TRUE(absl::StartsWith(support::Text(status), "failed to dial gRPC server: ")) << status;
      if (test.log_prefix.empty()) {
        // These two set-ups leave the logging to their caller, who has only the returned status to
        // go by.
        EXPECT_TRUE(logs.Errors().empty());
      } else {
        ASSERT_EQ(logs.Errors().size(), 1u);
        EXPECT_TRUE(absl::StartsWith(logs.Errors()[0], test.log_prefix)) << logs.Errors()[0];
      }
    }
  }
}

// Starts all the peers together and makes one request to each through its real set-up function.
TEST(LoopbackPeers, OneProgramHostsEveryPeer) {
  absl::StatusOr<std::unique_ptr<peers::LoopbackPeers>> started = peers::LoopbackPeers::Start();
  ASSERT_TRUE(started.ok()) << started.status();
  peers::LoopbackPeers& all = **started;
  // Has to be in place before the robot API client is set up, the only one here that uses TLS. It
  // lasts until the end of the test and then restores the former bundle path.
  const testkit::ScopedCaBundle ca_bundle(WriteFile("all_peers_ca.pem", all.tls.ca_pem));

  auto robot_api = SetupRobotApi(all.robot_api_server->Address());
  auto proxy = SetupRobotProxy(all.ros_proxy_server->Address());
  auto map_transmission = SetupMapTransmission(all.map_transmission_server->Address());
  auto ota = SetupOta(all.ota_server->Address());
  auto records = SetupOperateTaskMap({all.cloud_server->Address(), /*IsSecure=*/false});
  ASSERT_TRUE(robot_api.ok() && proxy.ok() && map_transmission.ok() && ota.ok() && records.ok());

  const auto ctx = Background();
  EXPECT_TRUE(Call<RobotApiServerClient>(ctx, **robot_api, &RobotApiServerClient::GetRobotInfos,
                                         robot_api_server::GetRobotInfosReq())
                  .ok());
  EXPECT_TRUE(Call<RobotProxyClient>(ctx, **proxy, &RobotProxyClient::GetFSMStatus, rosproxy::FsmStatusReq()).ok());
  EXPECT_TRUE(Call<MapTransmissionClient>(ctx, **map_transmission, &MapTransmissionClient::CreateDownloadTask,
                                          map_transmission::CreateDownloadTaskReq())
                  .ok());
  EXPECT_TRUE(
      Call<RobotOtaServerClient>(ctx, **ota, &RobotOtaServerClient::WhetherOTA, robot_ota_server::WhetherOTAReq())
          .ok());
  EXPECT_TRUE(ListRobotTasks(ctx, *records->task, test_support::FilledUuid(1)).ok());
  // One call each proves that every client reached its own peer: crossed addresses would leave one
  // server without a call or fail the request.
  for (const auto* server : {all.robot_api_server.get(), all.ros_proxy_server.get(), all.map_transmission_server.get(),
                             all.ota_server.get()}) {
    EXPECT_EQ(server->Script().Calls().size(), 1u);
  }
  // The cloud counts 2 because the single ListRobotTasks sends two ListTask calls.
  EXPECT_EQ(all.cloud_server->Script().Calls().size(), 2u);
}

// The first server has to stay alive while the second tries its address, as it is what keeps the
// port taken. Start must report the failure rather than share the port.
TEST(PeerServerAddress, BusyAddressFails) {
  peers::PeerServer first;
  ASSERT_TRUE(first.Start().ok());
  peers::PeerServer second{peers::PeerServerOptions{.address = first.Address(), .tls = std::nullopt}};
  EXPECT_FALSE(second.Start().ok());
}

// Leaves a connection idle under frequent keepalive pings and checks that the server does not
// close it.
TEST(PeerPingPolicy, IdleKeepalivePingsKeepTheConnection) {
  peers::PeerServer server;
  peers::OtaPeer ota;
  ota.Install(server);
  ASSERT_TRUE(server.Start().ok());
  // The service's keepalive pattern, pinging as fast as the runtime lets an
  // idle client (once a second); a server with the default policy sends
  // "too_many_pings" and drops the connection after a few such pings.
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 100);
  // A ping answered late on a busy machine must not drop the connection.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, static_cast<int>(absl::ToInt64Milliseconds(testkit::kConditionWait)));
  // Without this, pings are sent only while a call is active, and the idle connection would not be
  // tested at all.
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Zero lifts the limit on pings sent without data in between; with the limit, the client would
  // stop pinging after a few.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // The channel is made directly, not by a set-up function, because the test needs its own
  // keepalive arguments and watches the channel's state.
  auto channel = grpc::CreateCustomChannel(server.Address(), grpc::InsecureChannelCredentials(), args);
  auto client = NewClient<robot_ota_server::RobotOtaServer>(channel);
  // The first call makes the connection, so that the wait below starts from a ready channel.
  ASSERT_TRUE(Call<RobotOtaServerClient>(Background(), *client, &RobotOtaServerClient::GetOTAStatus,
                                         robot_ota_server::GetOTAStatusReq())
                  .ok());
  // Passing false only reads the state and does not ask an idle channel to connect.
  ASSERT_EQ(channel->GetState(false), GRPC_CHANNEL_READY);
  // WaitForStateChange returns false when the time runs out with the state unchanged, so false is
  // the good result here. Six seconds leave room for about six pings at one a second.
  EXPECT_FALSE(
      channel->WaitForStateChange(GRPC_CHANNEL_READY, std::chrono::system_clock::now() + std::chrono::seconds(6)));
  EXPECT_TRUE(Call<RobotOtaServerClient>(Background(), *client, &RobotOtaServerClient::GetOTAStatus,
                                         robot_ota_server::GetOTAStatusReq())
                  .ok());
}

}  // namespace
}  // namespace qv::clients
