#pragma once
// The five set-up operations that start-up runs once, in this order. Each
// dials its endpoint and gives the clients made on that channel, or the
// error (already logged where noted). The caller keeps the handles for the
// life of the process; they are safe to share between threads. Channels are
// never closed; the runtime reconnects a broken one by itself. Every channel
// has keepalive (ping every 10 s, the runtime's minimum for the 5 s asked;
// 1 s time-out; pings also while idle).
//
//   SetupRobotApi(url) -> RobotApiServerClient
//       TLS against the CA bundle (support::CaBundlePath()), whatever the
//       endpoint's IsSecure; receive limit 52,428,800 bytes; lazy dial.
//       Logs "net.crt err: %s" (bundle) or "net.Connect err: %s" (target).
//   SetupRobotProxy(target) -> RobotProxyClient       plaintext, lazy; no log
//   SetupMapTransmission(target) -> MapTransmissionClient
//       plaintext, lazy; logs "net.Connect map transmission err: %s"
//   SetupOta(target) -> RobotOtaServerClient          plaintext, lazy; no log
//   SetupOperateTaskMap(GormServer endpoint) -> OperateTaskMapClients
//       one shared channel, TLS only when IsSecure; blocks until the
//       endpoint answers, without limit. Logs "net.Connect err: %s".
#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "clients/client_types.h"
#include "clients/retrying_clients.h"
#include "support/grpc_endpoint.h"

namespace qv::clients {

inline constexpr int kRobotApiMaxReceiveBytes = 52'428'800;

// The twelve record-service clients and the three retrying wrappers, all on
// one channel. Call the report, robot-location and failure-record rpcs
// through the wrappers; only the one-try report creations of launch and
// base-station records use `task_report` directly.
struct OperateTaskMapClients {
  std::shared_ptr<grpc::Channel> channel;
  std::shared_ptr<OperateTaskScheduleServerClient> task_schedule;
  std::shared_ptr<OperateTaskServerClient> task;
  std::shared_ptr<OperateSubTaskServerClient> sub_task;
  std::shared_ptr<OperateMapServerClient> map;
  std::shared_ptr<OperateZoneServerClient> zone;
  std::shared_ptr<OperatePoiServerClient> poi;
  std::shared_ptr<OperateSegServerClient> seg;
  std::shared_ptr<OperateEditLayoutServerClient> edit_layout;
  std::shared_ptr<OperateTaskReportServerClient> task_report;
  std::shared_ptr<OperateDiagEventInfoServerClient> diag_event_info;
  std::shared_ptr<OperateRobotLocationServerClient> robot_location;
  std::shared_ptr<RetryableOpTaskReportClient> retry_task_report;
  std::shared_ptr<RetryableOpRobotLocationClient> retry_robot_location;
  std::shared_ptr<RetryableOpDiagEventInfoServerClient> retry_diag_event_info;
  std::shared_ptr<OperateCompartmentServerClient> compartment;
};

// The clients of a ready channel, in the order of creation.
OperateTaskMapClients NewOperateTaskMapClients(std::shared_ptr<grpc::Channel> channel);

absl::StatusOr<std::shared_ptr<RobotApiServerClient>> SetupRobotApi(const std::string& url);
absl::StatusOr<std::shared_ptr<RobotProxyClient>> SetupRobotProxy(const std::string& target);
absl::StatusOr<std::shared_ptr<MapTransmissionClient>> SetupMapTransmission(const std::string& target);
absl::StatusOr<std::shared_ptr<RobotOtaServerClient>> SetupOta(const std::string& target);
absl::StatusOr<OperateTaskMapClients> SetupOperateTaskMap(const support::GrpcEndpoint& gorm_server);

}  // namespace qv::clients
