#pragma once
// The generated clients the service calls, under the service's names, and
// their one constructor. A client holds only its channel; it adds no retry,
// deadline or translation of errors, and is safe to share between threads.
#include <memory>

#include <grpcpp/channel.h>

#include "cloud/operate_compartment.grpc.pb.h"
#include "cloud/operate_diagnostic.grpc.pb.h"
#include "cloud/operate_edit_layout.grpc.pb.h"
#include "cloud/operate_map.grpc.pb.h"
#include "cloud/operate_poi.grpc.pb.h"
#include "cloud/operate_robot_location.grpc.pb.h"
#include "cloud/operate_seg.grpc.pb.h"
#include "cloud/operate_sub_task.grpc.pb.h"
#include "cloud/operate_task.grpc.pb.h"
#include "cloud/operate_task_report.grpc.pb.h"
#include "cloud/operate_task_schedule.grpc.pb.h"
#include "cloud/operate_zone.grpc.pb.h"
#include "cloud/robot_api_server.grpc.pb.h"
#include "cloud/robot_ota_server.grpc.pb.h"
#include "cloud/rosproxy.grpc.pb.h"
#include "robot/map_transmission.grpc.pb.h"

namespace qv::clients {

// Cloud record services.
using OperateTaskScheduleServerClient = manage_task_map::OperateTaskScheduleServer::StubInterface;
using OperateTaskServerClient = manage_task_map::OperateTaskServer::StubInterface;
using OperateSubTaskServerClient = manage_task_map::OperateSubTaskServer::StubInterface;
using OperateMapServerClient = manage_task_map::OperateMapServer::StubInterface;
using OperateZoneServerClient = manage_task_map::OperateZoneServer::StubInterface;
using OperatePoiServerClient = manage_task_map::OperatePoiServer::StubInterface;
using OperateSegServerClient = manage_task_map::OperateSegServer::StubInterface;
using OperateEditLayoutServerClient = manage_task_map::OperateEditLayoutServer::StubInterface;
using OperateTaskReportServerClient = manage_task_map::OperateTaskReportServer::StubInterface;
using OperateDiagEventInfoServerClient = manage_task_map::OperateDiagEventInfoServer::StubInterface;
using OperateRobotLocationServerClient = manage_task_map::OperateRobotLocationServer::StubInterface;
using OperateCompartmentServerClient = manage_task_map::OperateCompartmentServer::StubInterface;

// Cloud robot API server and the robot's own services.
using RobotApiServerClient = robot_api_server::RobotApiServer::StubInterface;
using RobotProxyClient = rosproxy::RobotProxy::StubInterface;
using RobotOtaServerClient = robot_ota_server::RobotOtaServer::StubInterface;
using MapTransmissionClient = map_transmission::MapTransmission::StubInterface;

// The client of `Service` on `channel`, e.g.
// NewClient<manage_task_map::OperateTaskServer>(channel).
template <class Service>
std::shared_ptr<typename Service::StubInterface> NewClient(const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return Service::NewStub(channel);
}

}  // namespace qv::clients
