// What the service puts on its reverse tunnel: exactly the trigger service
// and reflection, and only the trigger service in the "services" metadata.
// Every other schema with a service (a remote terminal, configuration
// pushes, arm control, sessions...) is only registered for reflection and
// must not become reachable on the robot by a registration slip.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "taskmanager/remote/trigger_service.h"
#include "taskmanager/remote/tunnel_loop.h"

namespace qv::taskmanager {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(TunnelServicesTest, TunnelCarriesOnlyTheTriggerServiceAndReflection) {
  // No tunnel is opened: the channel only has to exist.
  auto channel = grpc::CreateChannel("127.0.0.1:1", grpc::InsecureChannelCredentials());
  auto server = tunnel::NewReverseTunnelServer(tunnel::NewTunnelServiceClient(channel));
  PullTriggerQueue triggers;
  ServicesMap services;
  RegisterTunnelServices(server, services, triggers);

  std::vector<std::string> registered;
  for (const auto& [name, info] : server->GetServiceInfo()) {
    std::vector<std::string> methods;
    for (const tunnel::MethodInfo& method : info.methods) {
      methods.push_back(method.name + (method.is_client_stream ? " client-stream" : "") +
                        (method.is_server_stream ? " server-stream" : ""));
    }
    registered.push_back(name + " " + info.metadata + ": " + ::testing::PrintToString(methods));
  }
  EXPECT_THAT(registered,
              ElementsAre("grpc.reflection.v1.ServerReflection grpc/reflection/v1/reflection.proto: "
                          "{ \"ServerReflectionInfo client-stream server-stream\" }",
                          "grpc.reflection.v1alpha.ServerReflection grpc/reflection/v1alpha/reflection.proto: "
                          "{ \"ServerReflectionInfo client-stream server-stream\" }",
                          "robot_trigger.RobotTriggerService cloud/robot_trigger.proto: "
                          "{ \"GetVersion\", \"TriggerScheduleUpdate\" }"));

  EXPECT_THAT(services, ElementsAre(Pair("robot_trigger.RobotTriggerService", "20240314212000")));
  absl::StatusOr<std::string> json = ServicesJson(services);
  ASSERT_TRUE(json.ok()) << json.status();
  EXPECT_EQ(*json, R"({"robot_trigger.RobotTriggerService":"20240314212000"})");
}

}  // namespace
}  // namespace qv::taskmanager
