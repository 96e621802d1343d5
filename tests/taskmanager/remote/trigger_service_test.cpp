// The trigger service on its own: version, the services map and the queue rule.
#include "taskmanager/remote/trigger_service.h"

#include <latch>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/status.h"
#include "taskmanager/test_env.h"

namespace qv::taskmanager {
namespace {

// Calls `method` of the trigger service on `triggers` with an empty request.
absl::Status CallTrigger(PullTriggerQueue& triggers, const std::string& method) {
  // Finds the method by name in the descriptor and runs its handler directly, so no tunnel or
  // network is involved.
  tunnel::ServiceDesc desc = RobotTriggerServiceDesc(triggers);
  for (const tunnel::UnaryMethodDesc& unary : desc.methods) {
    if (unary.method_name != method) continue;
    // The callback would normally fill the request from the wire; returning OK without touching it
    // leaves the message empty.
    return unary.handler(support::Context::Background(), [](google::protobuf::Message*) { return absl::OkStatus(); })
        .status();
  }
  // An unknown name gives NotFound, which cannot be mistaken for the Unimplemented or Unknown
  // answers the tests expect.
  return absl::NotFoundError(method);
}

// Stands in for a tunnel server and keeps only the names of the services registered on it.
class Registrar : public tunnel::ServiceRegistrar {
 public:
  void RegisterService(tunnel::ServiceDesc desc) override { names.push_back(desc.service_name); }
  std::vector<std::string> names;
};

TEST(TriggerServiceTest, AnnouncesTheVersionOfItsDescriptor) {
  EXPECT_EQ(GetRobotTriggerServiceVersion(), "20240314212000");
  PullTriggerQueue triggers;
  Registrar registrar;
  ServicesMap services;
  RegisterTriggerService(registrar, services, triggers);
  EXPECT_THAT(registrar.names, ::testing::ElementsAre("robot_trigger.RobotTriggerService"));
  // RegisterTriggerService has filled the map as well as the registrar; an empty map gives "{}",
  // not an error.
  EXPECT_EQ(*ServicesJson(services), R"({"robot_trigger.RobotTriggerService":"20240314212000"})");
  EXPECT_EQ(*ServicesJson({}), "{}");
  // The byte 0xff cannot occur in UTF-8, so such a name cannot be put into JSON and the call must
  // fail.
  EXPECT_FALSE(ServicesJson({{"bad\xff", "1"}}).ok());
}

TEST(TriggerServiceTest, GetVersionIsLeftUnimplemented) {
  PullTriggerQueue triggers;
  grpc::Status answer = support::ToGrpc(CallTrigger(triggers, "GetVersion"));
  EXPECT_EQ(answer.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  EXPECT_EQ(answer.error_message(), "method GetVersion not implemented");
}

TEST(TriggerServiceTest, AcceptsOneTriggerAndRefusesWhileItWaits) {
  fixtures::LogCapture log;
  PullTriggerQueue triggers;
  EXPECT_TRUE(CallTrigger(triggers, "TriggerScheduleUpdate").ok());
  grpc::Status refused = support::ToGrpc(CallTrigger(triggers, "TriggerScheduleUpdate"));
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(refused.error_message(), kTriggerRefusal);
  EXPECT_EQ(triggers.Size(), 1u);
  // The logged length is read before the put: 0 for the accepted call, 1 for the refused one.
  EXPECT_TRUE(log.Contains("TriggerScheduleUpdate, len is 0"));
  EXPECT_TRUE(log.Contains("TriggerScheduleUpdate, len is 1"));

  // Once the pull worker has taken it (a pull may still be running), the next is accepted.
  std::stop_source stop;
  // One trigger is waiting, so Take returns at once; the stop token is there only because Take
  // requires one.
  ASSERT_TRUE(triggers.Take(stop.get_token()));
  EXPECT_TRUE(CallTrigger(triggers, "TriggerScheduleUpdate").ok());
  EXPECT_EQ(triggers.Size(), 1u);
}

// Many calls at once still queue one trigger: the check and the put are one step.
TEST(TriggerServiceTest, ConcurrentTriggersQueueOne) {
  fixtures::LogCapture log;
  constexpr int kCallers = 8;
  // A gap between check and put would show only under some thread timings, so the race is run 200
  // times, each on a fresh queue.
  for (int round = 0; round < 200; ++round) {
    PullTriggerQueue triggers;
    // Index 1 must stay TriggerScheduleUpdate; if the order of methods in the descriptor changes,
    // this line has to follow.
    const tunnel::UnaryHandler trigger = RobotTriggerServiceDesc(triggers).methods.at(1).handler;
    // Holds each caller until the eighth has arrived, so that the calls overlap as much as
    // possible.
    std::latch start(kCallers);
    std::atomic<int> accepted{0};
    {
      // The jthreads join when this vector is destroyed at the end of the block, so both counts
      // below are read after the last caller is done.
      std::vector<std::jthread> callers;
      for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
          start.arrive_and_wait();
          auto answer =
              trigger(support::Context::Background(), [](google::protobuf::Message*) { return absl::OkStatus(); });
          if (answer.ok()) ++accepted;
        });
      }
    }
    ASSERT_EQ(accepted.load(), 1) << "round " << round;
    ASSERT_EQ(triggers.Size(), 1u);
  }
}

}  // namespace
}  // namespace qv::taskmanager
