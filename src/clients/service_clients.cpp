/*
 * Builds the process's gRPC clients. Each set-up function turns an address into a channel and
 * makes typed clients on it: the robot services go through one plaintext helper, the robot API
 * adds TLS and a larger receive limit, and the record services all share a single channel. Errors
 * travel back as a status. Where the dial is lazy, an ok result says only that the channel could
 * be made; an unreachable peer shows up at the first rpc.
 */
#include "clients/service_clients.h"

#include "support/log.h"
#include "support/status.h"

namespace qv::clients {
namespace {

// The client of a robot service `Service` on a plaintext channel with
// keepalive that connects on its first call.
template <class Service>
absl::StatusOr<std::shared_ptr<typename Service::StubInterface>> DialRobotService(const std::string& target) {
  // A failure here is returned without a log line, so a caller that wants one has to write it, as
  // SetupMapTransmission() does.
  absl::StatusOr<std::shared_ptr<grpc::Channel>> channel =
      support::GrpcEndpoint{target, /*IsSecure=*/false}.GetGrpcConnection(support::KeepaliveArguments());
  if (!channel.ok()) return channel.status();
  return NewClient<Service>(*channel);
}

}  // namespace

// Does no dialing and cannot report an error; the channel must already be usable.
OperateTaskMapClients NewOperateTaskMapClients(std::shared_ptr<grpc::Channel> channel) {
  OperateTaskMapClients clients;
  clients.channel = channel;
  clients.task_schedule = NewClient<manage_task_map::OperateTaskScheduleServer>(channel);
  clients.task = NewClient<manage_task_map::OperateTaskServer>(channel);
  clients.sub_task = NewClient<manage_task_map::OperateSubTaskServer>(channel);
  clients.map = NewClient<manage_task_map::OperateMapServer>(channel);
  clients.zone = NewClient<manage_task_map::OperateZoneServer>(channel);
  clients.poi = NewClient<manage_task_map::OperatePoiServer>(channel);
  clients.seg = NewClient<manage_task_map::OperateSegServer>(channel);
  clients.edit_layout = NewClient<manage_task_map::OperateEditLayoutServer>(channel);
  clients.task_report = NewClient<manage_task_map::OperateTaskReportServer>(channel);
  clients.diag_event_info = NewClient<manage_task_map::OperateDiagEventInfoServer>(channel);
  clients.robot_location = NewClient<manage_task_map::OperateRobotLocationServer>(channel);
  // The wrappers copy the handles made above, so these three lines must stay below the plain
  // clients. Moved up, a wrapper would hold a null client and dereference it on its first call.
  clients.retry_task_report = std::make_shared<RetryableOpTaskReportClient>(clients.task_report);
  clients.retry_robot_location = std::make_shared<RetryableOpRobotLocationClient>(clients.robot_location);
  clients.retry_diag_event_info = std::make_shared<RetryableOpDiagEventInfoServerClient>(clients.diag_event_info);
  clients.compartment = NewClient<manage_task_map::OperateCompartmentServer>(channel);
  return clients;
}

absl::StatusOr<std::shared_ptr<RobotApiServerClient>> SetupRobotApi(const std::string& url) {
  // Checked before the dial so that a bad bundle is logged under its own label and no channel is
  // made.
  if (absl::Status bundle = support::CheckCaBundle(); !bundle.ok()) {
    support::Errorf("net.crt err: %s", support::Text(bundle));
    return bundle;
  }
  grpc::ChannelArguments args = support::KeepaliveArguments();
  // 52,428,800 bytes is 50 * 1024 * 1024; without this line gRPC's default of 4 MiB would apply
  // and larger responses would fail.
  args.SetMaxReceiveMessageSize(kRobotApiMaxReceiveBytes);
  absl::StatusOr<std::shared_ptr<grpc::Channel>> channel =
      support::GrpcEndpoint{url, /*IsSecure=*/true}.GetGrpcConnection(args);
  if (!channel.ok()) {
    support::Errorf("net.Connect err: %s", support::Text(channel.status()));
    return channel.status();
  }
  return NewClient<robot_api_server::RobotApiServer>(*channel);
}

absl::StatusOr<std::shared_ptr<RobotProxyClient>> SetupRobotProxy(const std::string& target) {
  return DialRobotService<rosproxy::RobotProxy>(target);
}

absl::StatusOr<std::shared_ptr<MapTransmissionClient>> SetupMapTransmission(const std::string& target) {
  absl::StatusOr<std::shared_ptr<MapTransmissionClient>> client =
      DialRobotService<map_transmission::MapTransmission>(target);
  // Logs and then falls through: the same result, error or client, goes back to the caller.
  if (!client.ok()) support::Errorf("net.Connect map transmission err: %s", support::Text(client.status()));
  return client;
}

absl::StatusOr<std::shared_ptr<RobotOtaServerClient>> SetupOta(const std::string& target) {
  return DialRobotService<robot_ota_server::RobotOtaServer>(target);
}

// One failed connection leaves the caller with none of the record clients, since they all depend
// on this channel.
absl::StatusOr<OperateTaskMapClients> SetupOperateTaskMap(const support::GrpcEndpoint& gorm_server) {
  absl::StatusOr<std::shared_ptr<grpc::Channel>> channel = gorm_server.GetGrpcConnectionWithKeepalive();
  if (!channel.ok()) {
    support::Errorf("net.Connect err: %s", support::Text(channel.status()));
    return channel.status();
  }
  return NewOperateTaskMapClients(*std::move(channel));
}

}  // namespace qv::clients
