#pragma once
// The cloud and robot calls of the resource pull, each tried once under a
// deadline of its own (the two task lists share one). A read that succeeds
// without its record is an error, so no empty record is ever filed.
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "clients/client_types.h"
#include "clients/service_clients.h"
#include "support/uuid.h"

namespace qv::taskmanager {

inline constexpr absl::Duration kPullCallDeadline = absl::Seconds(10);

// The clients the pull calls.
struct PullClients {
  std::shared_ptr<clients::RobotApiServerClient> robot_api;
  clients::OperateTaskMapClients operate;
  std::shared_ptr<clients::MapTransmissionClient> map_transmission;
};

class PullCloud {
 public:
  PullCloud(PullClients clients, absl::Duration deadline = kPullCallDeadline);

  // The one robot record of `robot_id`; another count is "robot info not found".
  absl::StatusOr<robot_api_server::RobotInfo> GetRobotInfo(const std::string& robot_id) const;
  // The immediate tasks (newest first, at most 10), then the scheduled ones.
  absl::StatusOr<std::vector<manage_task_map::Task>> GetTasks(const support::UUID& robot_id) const;
  // The relations of a task that are not deleted, the whole answer.
  absl::StatusOr<manage_task_map::ListSubTaskRelationResp> GetSubTaskIdsByTaskId(const utils::UUID& source_id) const;

  absl::StatusOr<manage_task_map::SubTask> GetSubTaskById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::MapData> GetMapById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::ZoneData> GetZoneById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::ZoneInfo> GetZoneInfoByZoneNativeId(const utils::UUID& native_id) const;
  absl::StatusOr<manage_task_map::ZoneVerification> GetZoneVerificationByZoneNativeId(
      const utils::UUID& native_id) const;
  absl::StatusOr<manage_task_map::PointOfInterest> GetPoiById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::Seg> GetSegById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::EditLayouts> GetEditLayoutById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::CompartmentData> GetCompartmentById(const utils::UUID& id) const;
  absl::StatusOr<manage_task_map::TrackData> GetTrackById(const utils::UUID& id) const;

  // Requests to the robot's map-transmission service; only the error counts.
  absl::Status CreateDownloadTask(const map_transmission::CreateDownloadTaskReq& request) const;
  absl::Status CreateTrackDownloadTask(const map_transmission::CreateTrackDownloadTaskReq& request) const;

 private:
  PullClients clients_;
  absl::Duration deadline_;
};

}  // namespace qv::taskmanager
