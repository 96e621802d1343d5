// The reverse tunnel to the loopback cloud end: what it announces, what it
// serves, and how the loop opens it again.
#include "taskmanager/remote/tunnel_loop.h"

#include <dlfcn.h>

#include <optional>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/empty.pb.h>
#include <gtest/gtest.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "peers/tunnel_peer.h"
#include "peers/tunnel_peer_call.h"
#include "support/grpc_endpoint.h"
#include "support/hardware_info.h"
#include "support/status.h"
#include "taskmanager/test_env.h"
#include "testkit/seams.h"
#include "testkit/waits.h"
#include "utils/service_version.pb.h"

namespace qv::taskmanager {
namespace {

namespace reflection = grpc::reflection::v1;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The hardware gives the id as 32 hex digits; the robot announces the same digits grouped
// 8-4-4-4-12, as in the next constant.
constexpr char kHardwareUuid[] = "00112233445566778899aabbccddeeff";
constexpr char kRobotIdText[] = "00112233-4455-6677-8899-aabbccddeeff";
constexpr char kServices[] = R"({"robot_trigger.RobotTriggerService":"20240314212000"})";

// The controls of the stand-in hardware library (the same loaded copy).
class FakeHardware {
 public:
  // Opening a library that is already loaded yields the same copy, so a text set through this
  // handle is what the code under test reads.
  FakeHardware() : handle_(dlopen(QV_FAKE_HARDWARE_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~FakeHardware() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Passing null takes the id away, which the test without a robot id relies on. The function
  // returns void because ASSERT_NE needs that.
  void SetUuid(const char* text) {
    auto set = reinterpret_cast<void (*)(const char*, const char*)>(dlsym(handle_, "fake_hardware_set_text"));
    ASSERT_NE(set, nullptr);
    set("uuid", text);
  }

 private:
  void* handle_;
};

// Holds a cloud end, the trigger queue and one stop context that the loop, its pauses and direct
// TunnelServer calls share. Tests that want the loop call StartLoop; others run a single tunnel
// life themselves.
class TunnelLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer has to start first, as its certificate is written to the bundle that the robot's
    // side then trusts.
    ASSERT_TRUE(peer_.Start().ok());
    ca_bundle_.emplace(scratch_.Write("ca.pem", peer_.CaPem()));
    hardware_.SetUuid(kHardwareUuid);
  }

  void TearDown() override {
    // Cancelling comes before the join: it ends the loop and cuts short a pause that could
    // otherwise last up to 30 seconds.
    stop_->Cancel();
    // Tests that never called StartLoop have no thread to join.
    if (loop_thread_.joinable()) loop_thread_.join();
    // The cloud end finishes every tunnel it was offered before it stops.
    while (Accept(absl::ZeroDuration()) != nullptr) {
    }
    for (const auto& tunnel : accepted_) tunnel->Finish();
    peer_.Stop();
  }

  // The main loop in a task of its own, until the test ends. Pauses are
  // recorded and waited out (or cut short by the end of the test).
  void StartLoop() {
    loop_thread_ = std::thread([this] {
      TunnelLoop loop([this](absl::Duration pause) {
        {
          // The lock is released before the wait below; held through it, Pauses() would block for
          // the whole pause.
          absl::MutexLock lock(&mutex_);
          pauses_.push_back(pause);
        }
        stop_->WaitUntil(absl::Now() + pause);
      });
      while (!stop_->Done()) {
        // The error is dropped because RunOnce has already noted the failure and sets the pause
        // before the next life.
        loop.RunOnce([this] { return TunnelServer(peer_.Address(), triggers_, stop_); }).IgnoreError();
      }
    });
  }

  // Remembers each tunnel so that TearDown can finish it. A null result means that none came in
  // time, which some tests expect.
  std::shared_ptr<peers::PeerTunnel> Accept(absl::Duration timeout = testkit::kConditionWait) {
    std::shared_ptr<peers::PeerTunnel> tunnel = peer_.Accept(timeout);
    if (tunnel != nullptr) accepted_.push_back(tunnel);
    return tunnel;
  }

  std::vector<absl::Duration> Pauses() {
    absl::MutexLock lock(&mutex_);
    return pauses_;
  }

  // ElementsAre with one value also demands that each key is sent exactly once.
  static void ExpectAnnounced(const peers::PeerTunnel& tunnel) {
    EXPECT_THAT(tunnel.MetadataValues("hostname"), ElementsAre(kRobotIdText));
    EXPECT_THAT(tunnel.MetadataValues("services"), ElementsAre(kServices));
  }

  fixtures::LogCapture log_;
  fixtures::ScratchDir scratch_;
  // Declared before hardware_, so it is set up before that member opens the library and torn down
  // after it.
  const testkit::ScopedHardwareLibrary hardware_library_{QV_FAKE_HARDWARE_LIBRARY};
  std::optional<testkit::ScopedCaBundle> ca_bundle_;  // once the peer has its certificate
  FakeHardware hardware_;
  peers::TunnelPeer peer_;
  PullTriggerQueue triggers_;
  support::Context::Ptr stop_ = support::Context::WithCancel(support::Context::Background());
  // Uses members declared both before and after it, so it must be joined in TearDown; destroying a
  // thread that is still joinable would end the process.
  std::thread loop_thread_;
  absl::Mutex mutex_;
  std::vector<absl::Duration> pauses_ ABSL_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<peers::PeerTunnel>> accepted_;
};

// Sends one request and waits for its answer. On failure it records the error and returns an empty
// response, since a function with a result cannot use ASSERT.
reflection::ServerReflectionResponse Ask(peers::PeerCall& call, const reflection::ServerReflectionRequest& request) {
  reflection::ServerReflectionResponse response;
  EXPECT_TRUE(call.Send(request));
  EXPECT_TRUE(call.Receive(&response, testkit::kConditionWait));
  return response;
}

std::vector<std::string> ListedServices(const std::shared_ptr<peers::PeerTunnel>& tunnel, const std::string& method) {
  peers::PeerCall call(tunnel, method);
  reflection::ServerReflectionRequest request;
  request.set_list_services("*");
  const reflection::ServerReflectionResponse response = Ask(call, request);
  std::vector<std::string> names;
  for (const auto& service : response.list_services_response().service()) names.push_back(service.name());
  return names;
}

TEST_F(TunnelLoopTest, AnnouncesTheRobotAndServesTriggerAndReflection) {
  StartLoop();
  std::shared_ptr<peers::PeerTunnel> tunnel = Accept();
  ASSERT_NE(tunnel, nullptr);
  ExpectAnnounced(*tunnel);
  EXPECT_TRUE(log_.Contains(peer_.Address() + " Connected"));
  EXPECT_TRUE(log_.Contains("Serving"));

  EXPECT_THAT(ListedServices(tunnel, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo"),
              ElementsAre("grpc.reflection.v1.ServerReflection", "robot_trigger.RobotTriggerService"));
  // Clients that ask v1alpha get the same answers.
  EXPECT_THAT(ListedServices(tunnel, "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"),
              ElementsAre("grpc.reflection.v1.ServerReflection", "robot_trigger.RobotTriggerService"));

  peers::PeerCall files_call(tunnel, "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo");
  reflection::ServerReflectionRequest by_name;
  // The answer carries the named file first and then the files it imports, directly or through
  // others, so a client can build the descriptors from this one reply.
  by_name.set_file_by_filename("cloud/robot_trigger.proto");
  const reflection::ServerReflectionResponse files = Ask(files_call, by_name);
  std::vector<std::string> names;
  for (const std::string& bytes : files.file_descriptor_response().file_descriptor_proto()) {
    google::protobuf::FileDescriptorProto file;
    ASSERT_TRUE(file.ParseFromString(bytes));
    names.push_back(file.name());
  }
  // Stops here on an empty list, because names[0] is read next.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "cloud/robot_trigger.proto");
  EXPECT_THAT(names, UnorderedElementsAre("cloud/robot_trigger.proto", "google/protobuf/empty.proto",
                                          "utils/service_version.proto", "google/protobuf/descriptor.proto"));

  google::protobuf::Empty empty;
  // One Empty message can serve as request and response, as the type has no fields.
  EXPECT_TRUE(peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty).ok());
  EXPECT_EQ(triggers_.Size(), 1u);
  grpc::Status refused =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty);
  // The handler's refusal must cross the tunnel with its code and text intact, and must not queue
  // a second trigger.
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(refused.error_message(), "do not trigger too many times, please wait a few minutes");
  EXPECT_EQ(triggers_.Size(), 1u);

  utils::ServiceVersion version;
  grpc::Status unimplemented =
      peers::UnaryCall(tunnel, "/robot_trigger.RobotTriggerService/GetVersion", empty, &version);
  EXPECT_EQ(unimplemented.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(unimplemented.error_message(), "method GetVersion not implemented");
}

TEST_F(TunnelLoopTest, TunnelComesBackAtOnceAfterThePeerEndsIt) {
  StartLoop();
  std::shared_ptr<peers::PeerTunnel> first = Accept();
  ASSERT_NE(first, nullptr);
  // The first tunnel is broken off and the second ended cleanly. Both had been established, so
  // neither counts as an early failure.
  first->Abort();
  std::shared_ptr<peers::PeerTunnel> second = Accept();
  ASSERT_NE(second, nullptr);
  ExpectAnnounced(*second);
  second->Finish();  // a clean end
  std::shared_ptr<peers::PeerTunnel> third = Accept();
  ASSERT_NE(third, nullptr);
  ExpectAnnounced(*third);
  // The queue outlives the tunnels.
  google::protobuf::Empty empty;
  EXPECT_TRUE(peers::UnaryCall(third, "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate", empty, &empty).ok());
  EXPECT_EQ(triggers_.Size(), 1u);
  // A zero pause is not passed to the pause function at all, so the list stays empty.
  EXPECT_THAT(Pauses(), IsEmpty());
}

TEST_F(TunnelLoopTest, NoTunnelOpensWithoutTheRobotsId) {
  hardware_.SetUuid(nullptr);
  // Called directly and not through the loop, so that the result of a single life can be examined.
  TunnelLife life = TunnelServer(peer_.Address(), triggers_, stop_);
  EXPECT_FALSE(life.established);
  EXPECT_FALSE(life.error.ok());
  // This wait runs its full length when the test passes, so it is kept short.
  EXPECT_EQ(Accept(absl::Milliseconds(300)), nullptr);
}

TEST_F(TunnelLoopTest, UnreadableCaBundleFailsAtOnce) {
  // Replaces the bundle written in SetUp with a path that does not exist; the peer is up, so only
  // the bundle can be the cause.
  support::SetCaBundlePath(scratch_.Join("missing.pem"));
  TunnelLife life = TunnelServer(peer_.Address(), triggers_, stop_);
  EXPECT_FALSE(life.established);
  EXPECT_THAT(support::Text(life.error), HasSubstr("unable to load ca-certificates"));
}

// A life counts as an early failure when its tunnel was never established; the error alone does
// not decide, since the lives that ran carry one too.
TEST(TunnelBackoffTest, DoublesAfterEachEarlyFailureAndResetsAfterATunnel) {
  TunnelBackoff backoff;
  const TunnelLife failed{false, absl::UnavailableError("refused")};
  const TunnelLife ran{true, absl::CancelledError("dropped")};
  std::vector<absl::Duration> pauses;
  // Seven failures give 1, 2, 4, 8 and 16 seconds, then 30 twice, because 32 is over the cap. Each
  // life that ran gives zero and clears the count, so the last failure starts again at 1.
  for (const TunnelLife& life : {failed, failed, failed, failed, failed, failed, failed, ran, ran, failed}) {
    pauses.push_back(backoff.After(life));
  }
  EXPECT_THAT(pauses, ElementsAre(absl::Seconds(1), absl::Seconds(2), absl::Seconds(4), absl::Seconds(8),
                                  absl::Seconds(16), absl::Seconds(30), absl::Seconds(30), absl::ZeroDuration(),
                                  absl::ZeroDuration(), absl::Seconds(1)));
}

TEST(TunnelLoopPacingTest, PausesBeforeTheLifeAfterAnEarlyFailure) {
  std::vector<std::string> events;
  TunnelLoop loop([&](absl::Duration pause) { events.push_back("pause " + absl::FormatDuration(pause)); });
  // The inner function copies the result, because the parameter is gone by the time RunOnce calls
  // it, while events outlives both.
  auto life = [&](TunnelLife ended) {
    return [&events, ended] {
      events.push_back("life");
      return ended;
    };
  };
  // A pause is owed by a failed life but taken at the start of the next RunOnce. The first call
  // therefore records only "life", the second "pause 1s" and "life", and the third just "life",
  // since the second had established its tunnel.
  EXPECT_EQ(loop.RunOnce(life({false, absl::UnavailableError("no id")})).message(), "no id");
  EXPECT_TRUE(loop.RunOnce(life({true, absl::OkStatus()})).ok());
  EXPECT_TRUE(loop.RunOnce(life({false, absl::OkStatus()})).ok());
  EXPECT_THAT(events, ElementsAre("life", "pause 1s", "life", "life"));
}

}  // namespace
}  // namespace qv::taskmanager
