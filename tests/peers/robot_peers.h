#pragma once
// Loopback peers of the robot API server (cloud, behind TLS) and of the
// robot's ROS proxy, OTA and map-transmission services. Each answers the
// rpcs the service calls from a little in-memory state; every other rpc of
// its service answers Unimplemented. Install them on a PeerServer.
#include <cstdint>
#include <memory>
#include <string>

#include "cloud/robot_api_server.pb.h"
#include "cloud/robot_ota_server.pb.h"
#include "peers/peer_server.h"
#include "robot/task_center.pb.h"

namespace qv::peers {

// `GetRobotInfos`: the known robots among the ids asked for, in the order asked.
class RobotApiPeer {
 public:
  RobotApiPeer();
  void Install(PeerServer& server) const;
  void SetRobot(const robot_api_server::RobotInfo& robot) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `DoTask` (takes the task), `GetFSMStatus`, `GetRobotInfoLevelZero`,
// `SetCurMap` (remembers the map).
class RosProxyPeer {
 public:
  RosProxyPeer();
  void Install(PeerServer& server) const;
  void SetFsmStatus(task_center::EnumFsmStatus status) const;
  void SetPower(std::int32_t percent) const;
  // `map_id_str` of the last `SetCurMap`; empty before one.
  std::string CurrentMap() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `WhetherOTA` and `GetOTAStatus`; by default no update starts or runs.
class OtaPeer {
 public:
  OtaPeer();
  void Install(PeerServer& server) const;
  void SetWhetherOta(robot_ota_server::WhetherOTACode answer) const;
  void SetOtaStatus(robot_ota_server::OTAStatus status) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// `GetVersion` (the service's declared version), `CreateDownloadTask` and
// `CreateTrackDownloadTask` (accepted).
class MapTransmissionPeer {
 public:
  void Install(PeerServer& server) const;
};

}  // namespace qv::peers
