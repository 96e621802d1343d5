#include "peers/robot_peers.h"

#include <map>
#include <mutex>

#include <google/protobuf/empty.pb.h>

#include "cloud/rosproxy.pb.h"
#include "messages/service_version.h"
#include "robot/map_transmission.pb.h"
#include "utils/service_version.pb.h"

namespace qv::peers {
namespace {

constexpr char kRobotApi[] = "robot_api_server.RobotApiServer";
constexpr char kRosProxy[] = "rosproxy.RobotProxy";
constexpr char kOta[] = "robot_ota_server.RobotOtaServer";
constexpr char kMapTransmission[] = "map_transmission.MapTransmission";

}  // namespace

struct RobotApiPeer::State {
  std::mutex mutex;
  std::map<std::string, robot_api_server::RobotInfo> robots;
};

RobotApiPeer::RobotApiPeer() : state_(std::make_shared<State>()) {}

void RobotApiPeer::Install(PeerServer& server) const {
  using namespace robot_api_server;
  server.On<GetRobotInfosReq, GetRobotInfosResp>(
      MethodPath(kRobotApi, "GetRobotInfos"),
      [state = state_](const GetRobotInfosReq& request, GetRobotInfosResp& response) {
        std::lock_guard lock(state->mutex);
        for (const std::string& id : request.robotids()) {
          auto robot = state->robots.find(id);
          if (robot != state->robots.end()) *response.add_robotinfos() = robot->second;
        }
        return grpc::Status::OK;
      });
}

void RobotApiPeer::SetRobot(const robot_api_server::RobotInfo& robot) const {
  std::lock_guard lock(state_->mutex);
  state_->robots[robot.robotid()] = robot;
}

struct RosProxyPeer::State {
  std::mutex mutex;
  task_center::EnumFsmStatus fsm = task_center::FSM_IDLE;
  std::int32_t power = 100;
  std::string current_map;
};

RosProxyPeer::RosProxyPeer() : state_(std::make_shared<State>()) {}

void RosProxyPeer::Install(PeerServer& server) const {
  using namespace rosproxy;
  server.On<TaskReq, TaskResp>(MethodPath(kRosProxy, "DoTask"),
                               [](const TaskReq&, TaskResp&) { return grpc::Status::OK; });
  server.On<FsmStatusReq, FsmStatusResp>(MethodPath(kRosProxy, "GetFSMStatus"),
                                         [state = state_](const FsmStatusReq&, FsmStatusResp& response) {
                                           std::lock_guard lock(state->mutex);
                                           response.mutable_fsmstatus()->set_status(state->fsm);
                                           return grpc::Status::OK;
                                         });
  server.On<RobotInfoLevelZeroReq, RobotInfoLevelZeroResp>(
      MethodPath(kRosProxy, "GetRobotInfoLevelZero"),
      [state = state_](const RobotInfoLevelZeroReq&, RobotInfoLevelZeroResp& response) {
        std::lock_guard lock(state->mutex);
        response.mutable_robotinfolevelzero()->set_power(state->power);
        return grpc::Status::OK;
      });
  server.On<SetCurMapReq, SetCurMapResp>(MethodPath(kRosProxy, "SetCurMap"),
                                         [state = state_](const SetCurMapReq& request, SetCurMapResp&) {
                                           std::lock_guard lock(state->mutex);
                                           state->current_map = request.mapinfo().map_id_str();
                                           return grpc::Status::OK;
                                         });
}

void RosProxyPeer::SetFsmStatus(task_center::EnumFsmStatus status) const {
  std::lock_guard lock(state_->mutex);
  state_->fsm = status;
}

void RosProxyPeer::SetPower(std::int32_t percent) const {
  std::lock_guard lock(state_->mutex);
  state_->power = percent;
}

std::string RosProxyPeer::CurrentMap() const {
  std::lock_guard lock(state_->mutex);
  return state_->current_map;
}

struct OtaPeer::State {
  std::mutex mutex;
  robot_ota_server::WhetherOTACode whether = robot_ota_server::NOT_OK;
  robot_ota_server::OTAStatus status = robot_ota_server::NOT_IN_OTA;
};

OtaPeer::OtaPeer() : state_(std::make_shared<State>()) {}

void OtaPeer::Install(PeerServer& server) const {
  using namespace robot_ota_server;
  server.On<WhetherOTAReq, WhetherOTAResp>(MethodPath(kOta, "WhetherOTA"),
                                           [state = state_](const WhetherOTAReq&, WhetherOTAResp& response) {
                                             std::lock_guard lock(state->mutex);
                                             response.set_result(state->whether);
                                             return grpc::Status::OK;
                                           });
  server.On<GetOTAStatusReq, GetOTAStatusResp>(MethodPath(kOta, "GetOTAStatus"),
                                               [state = state_](const GetOTAStatusReq&, GetOTAStatusResp& response) {
                                                 std::lock_guard lock(state->mutex);
                                                 response.set_result(state->status);
                                                 return grpc::Status::OK;
                                               });
}

void OtaPeer::SetWhetherOta(robot_ota_server::WhetherOTACode answer) const {
  std::lock_guard lock(state_->mutex);
  state_->whether = answer;
}

void OtaPeer::SetOtaStatus(robot_ota_server::OTAStatus status) const {
  std::lock_guard lock(state_->mutex);
  state_->status = status;
}

void MapTransmissionPeer::Install(PeerServer& server) const {
  using namespace map_transmission;
  server.On<google::protobuf::Empty, utils::ServiceVersion>(
      MethodPath(kMapTransmission, "GetVersion"), [](const google::protobuf::Empty&, utils::ServiceVersion& response) {
        response.set_version(messages::ServiceVersionOf(kMapTransmission));
        return grpc::Status::OK;
      });
  server.On<CreateDownloadTaskReq, CreateDownloadTaskResp>(
      MethodPath(kMapTransmission, "CreateDownloadTask"),
      [](const CreateDownloadTaskReq&, CreateDownloadTaskResp&) { return grpc::Status::OK; });
  server.On<CreateTrackDownloadTaskReq, CreateTrackDownloadTaskResp>(
      MethodPath(kMapTransmission, "CreateTrackDownloadTask"),
      [](const CreateTrackDownloadTaskReq&, CreateTrackDownloadTaskResp&) { return grpc::Status::OK; });
}

}  // namespace qv::peers
