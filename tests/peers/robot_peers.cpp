#include "peers/robot_peers.h"

#include <map>

#include <google/protobuf/empty.pb.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "cloud/rosproxy.pb.h"
#include "messages/service_version.h"
#include "robot/map_transmission.pb.h"
#include "utils/service_version.pb.h"

namespace qv::peers {
namespace {

// These must match the services' full protobuf names, package included, because `MethodPath`
// builds each handler's path from them. A misspelt one still compiles, but the handler would sit
// under a path that no client calls.
constexpr char kRobotApi[] = "robot_api_server.RobotApiServer";
constexpr char kRosProxy[] = "rosproxy.RobotProxy";
constexpr char kOta[] = "robot_ota_server.RobotOtaServer";
constexpr char kMapTransmission[] = "map_transmission.MapTransmission";

}  // namespace

// Written from the test's thread and read by rpc handlers, hence the mutex. Robots are keyed by
// their `robotid`.
struct RobotApiPeer::State {
  absl::Mutex mutex;
  std::map<std::string, robot_api_server::RobotInfo> robots ABSL_GUARDED_BY(mutex);
};

RobotApiPeer::RobotApiPeer() : state_(std::make_shared<State>()) {}

// The handler captures `state_` by value and not `this`, so it doesn't depend on this object's
// lifetime.
void RobotApiPeer::Install(PeerServer& server) const {
  server.On<robot_api_server::GetRobotInfosReq, robot_api_server::GetRobotInfosResp>(
      MethodPath(kRobotApi, "GetRobotInfos"), [state = state_](const robot_api_server::GetRobotInfosReq& request,
                                                               robot_api_server::GetRobotInfosResp& response) {
        absl::MutexLock lock(&state->mutex);
        // Walking the request and not the map gives the asked order. With robots A and B known, a
        // request for B, X, A answers B, A: the unknown X is skipped without an error, and the
        // call still returns OK. An id asked for twice is answered twice, and no ids give an empty
        // response.
        for (const std::string& id : request.robotids()) {
          auto robot = state->robots.find(id);
          if (robot != state->robots.end()) *response.add_robotinfos() = robot->second;
        }
        return grpc::Status::OK;
      });
}

void RobotApiPeer::SetRobot(const robot_api_server::RobotInfo& robot) const {
  absl::MutexLock lock(&state_->mutex);
  // Replaces the whole entry for that id, so fields left unset in `robot` do not keep their
  // earlier values. The method can be const because it changes what `state_` points to, not the
  // pointer.
  state_->robots[robot.robotid()] = robot;
}

// Until a test sets something, the robot reports itself idle with a power of 100 and no current
// map.
struct RosProxyPeer::State {
  absl::Mutex mutex;
  task_center::EnumFsmStatus fsm ABSL_GUARDED_BY(mutex) = task_center::FSM_IDLE;
  std::int32_t power ABSL_GUARDED_BY(mutex) = 100;
  std::string current_map ABSL_GUARDED_BY(mutex);
};

RosProxyPeer::RosProxyPeer() : state_(std::make_shared<State>()) {}

void RosProxyPeer::Install(PeerServer& server) const {
  // Captures no state: accepting a task does not move `fsm`, so a test that wants the robot to
  // look busy afterwards has to call `SetFsmStatus` itself.
  server.On<rosproxy::TaskReq, rosproxy::TaskResp>(
      MethodPath(kRosProxy, "DoTask"), [](const rosproxy::TaskReq&, rosproxy::TaskResp&) { return grpc::Status::OK; });
  server.On<rosproxy::FsmStatusReq, rosproxy::FsmStatusResp>(
      MethodPath(kRosProxy, "GetFSMStatus"),
      [state = state_](const rosproxy::FsmStatusReq&, rosproxy::FsmStatusResp& response) {
        absl::MutexLock lock(&state->mutex);
        // `mutable_fsmstatus()` creates the nested message, so a caller finds it present even when
        // the status in it is the enum's zero value.
        response.mutable_fsmstatus()->set_status(state->fsm);
        return grpc::Status::OK;
      });
  server.On<rosproxy::RobotInfoLevelZeroReq, rosproxy::RobotInfoLevelZeroResp>(
      MethodPath(kRosProxy, "GetRobotInfoLevelZero"),
      [state = state_](const rosproxy::RobotInfoLevelZeroReq&, rosproxy::RobotInfoLevelZeroResp& response) {
        absl::MutexLock lock(&state->mutex);
        // As above, the nested message is present even for a power of 0, which tells an empty
        // battery from a missing answer.
        response.mutable_robotinfolevelzero()->set_power(state->power);
        return grpc::Status::OK;
      });
  server.On<rosproxy::SetCurMapReq, rosproxy::SetCurMapResp>(
      MethodPath(kRosProxy, "SetCurMap"),
      [state = state_](const rosproxy::SetCurMapReq& request, rosproxy::SetCurMapResp&) {
        absl::MutexLock lock(&state->mutex);
        // Only the id is kept, and each call overwrites the one before. A request without
        // `mapinfo` reads as the default message, so it stores an empty id, which `CurrentMap`
        // cannot tell from no call at all.
        state->current_map = request.mapinfo().map_id_str();
        return grpc::Status::OK;
      });
}

void RosProxyPeer::SetFsmStatus(task_center::EnumFsmStatus status) const {
  absl::MutexLock lock(&state_->mutex);
  state_->fsm = status;
}

// The value is reported as given, with no clamping to 0..100.
void RosProxyPeer::SetPower(std::int32_t percent) const {
  absl::MutexLock lock(&state_->mutex);
  state_->power = percent;
}

// Returns a copy made under the lock, so the result stays valid and unchanged while later
// `SetCurMap` calls arrive.
std::string RosProxyPeer::CurrentMap() const {
  absl::MutexLock lock(&state_->mutex);
  return state_->current_map;
}

// The two answers are independent: setting `whether` does not advance `status`, so a test that
// plays through an update sets both itself.
struct OtaPeer::State {
  absl::Mutex mutex;
  robot_ota_server::WhetherOTACode whether ABSL_GUARDED_BY(mutex) = robot_ota_server::NOT_OK;
  robot_ota_server::OTAStatus status ABSL_GUARDED_BY(mutex) = robot_ota_server::NOT_IN_OTA;
};

OtaPeer::OtaPeer() : state_(std::make_shared<State>()) {}

void OtaPeer::Install(PeerServer& server) const {
  server.On<robot_ota_server::WhetherOTAReq, robot_ota_server::WhetherOTAResp>(
      MethodPath(kOta, "WhetherOTA"),
      [state = state_](const robot_ota_server::WhetherOTAReq&, robot_ota_server::WhetherOTAResp& response) {
        absl::MutexLock lock(&state->mutex);
        response.set_result(state->whether);
        return grpc::Status::OK;
      });
  server.On<robot_ota_server::GetOTAStatusReq, robot_ota_server::GetOTAStatusResp>(
      MethodPath(kOta, "GetOTAStatus"),
      [state = state_](const robot_ota_server::GetOTAStatusReq&, robot_ota_server::GetOTAStatusResp& response) {
        absl::MutexLock lock(&state->mutex);
        response.set_result(state->status);
        return grpc::Status::OK;
      });
}

void OtaPeer::SetWhetherOta(robot_ota_server::WhetherOTACode answer) const {
  absl::MutexLock lock(&state_->mutex);
  state_->whether = answer;
}

void OtaPeer::SetOtaStatus(robot_ota_server::OTAStatus status) const {
  absl::MutexLock lock(&state_->mutex);
  state_->status = status;
}

// None of these handlers captures anything, so one peer object can be installed on several servers
// without sharing state between them.
void MapTransmissionPeer::Install(PeerServer& server) const {
  server.On<google::protobuf::Empty, utils::ServiceVersion>(
      MethodPath(kMapTransmission, "GetVersion"), [](const google::protobuf::Empty&, utils::ServiceVersion& response) {
        // The same constant names the service in the path and in the version lookup, so the two
        // cannot drift apart.
        response.set_version(messages::ServiceVersionOf(kMapTransmission));
        return grpc::Status::OK;
      });
  // Nothing is recorded or started here; the caller gets OK with an empty response.
  server.On<map_transmission::CreateDownloadTaskReq, map_transmission::CreateDownloadTaskResp>(
      MethodPath(kMapTransmission, "CreateDownloadTask"),
      [](const map_transmission::CreateDownloadTaskReq&, map_transmission::CreateDownloadTaskResp&) {
        return grpc::Status::OK;
      });
  server.On<map_transmission::CreateTrackDownloadTaskReq, map_transmission::CreateTrackDownloadTaskResp>(
      MethodPath(kMapTransmission, "CreateTrackDownloadTask"),
      [](const map_transmission::CreateTrackDownloadTaskReq&, map_transmission::CreateTrackDownloadTaskResp&) {
        return grpc::Status::OK;
      });
}

}  // namespace qv::peers
