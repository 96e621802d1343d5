#pragma once
// The list requests of the resource pull and the map request of the
// start-up clean-up, as the cloud and the robot expect them.
#include <vector>

#include "absl/status/statusor.h"
#include "clients/client_types.h"
#include "support/context.h"
#include "support/uuid.h"

namespace qv::clients {

// Scheduled tasks: filter {RobotId, NextVersion = nil UUID, ScheduleType =
// ScheduleTypeNormal}; no sorting, paging or field selection.
manage_task_map::ListTaskReq ScheduledTasksRequest(const support::UUID& robot_id);
// Immediate tasks: the same filter with ScheduleTypeImmediate, newest first
// (one criterion "created_at" DESC), at most 10.
manage_task_map::ListTaskReq ImmediateTasksRequest(const support::UUID& robot_id);
// The relations of a task that are not deleted: filter {task_id, IsDeleted = false}.
manage_task_map::ListSubTaskRelationReq SubTaskRelationsRequest(const utils::UUID& task_id);

// The robot's tasks, listed under `ctx` (so one deadline covers both
// calls): the scheduled list is asked first, then the immediate one; the
// result is the immediate tasks followed by the scheduled ones. The first
// failure is returned.
absl::StatusOr<std::vector<manage_task_map::Task>> ListRobotTasks(const support::Context::Ptr& ctx,
                                                                  OperateTaskServerClient& client,
                                                                  const support::UUID& robot_id);

// MapInfo with only `map_id_str`: the zone data id as 36-character text.
rosproxy::SetCurMapReq SetCurMapRequest(const support::UUID& zone_data_id);

}  // namespace qv::clients
