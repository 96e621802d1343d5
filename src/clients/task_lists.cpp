/*
 * Builds the task, relation and map requests and merges a robot's two task lists into one.
 * RobotTasks() fills the filter that both task requests share, and the immediate variant adds
 * sorting and a limit on top. ListRobotTasks() sends the two requests in turn and joins the
 * results only when both have succeeded.
 */
#include "clients/task_lists.h"

#include "clients/call.h"

namespace qv::clients {
namespace {

using manage_task_map::ListSubTaskRelationReq;
using manage_task_map::ListTaskReq;
using manage_task_map::ListTaskReqFilter;
using manage_task_map::ListTaskResp;
using manage_task_map::ScheduleType;
using manage_task_map::ScheduleTypeImmediate;
using manage_task_map::ScheduleTypeNormal;
using manage_task_map::Task;

constexpr int kImmediateTaskLimit = 10;

ListTaskReq RobotTasks(const support::UUID& robot_id, ScheduleType schedule_type) {
  ListTaskReq request;
  // The filter belongs to the request; writing through this pointer changes the message that is
  // returned.
  ListTaskReqFilter* filter = request.mutable_filter();
  *filter->mutable_robotid() = support::ToPbUUID(robot_id);
  *filter->mutable_nextversion() = support::ToPbUUID(support::UUID());
  filter->set_scheduletype(schedule_type);
  return request;
}

}  // namespace

ListTaskReq ScheduledTasksRequest(const support::UUID& robot_id) { return RobotTasks(robot_id, ScheduleTypeNormal); }

ListTaskReq ImmediateTasksRequest(const support::UUID& robot_id) {
  ListTaskReq request = RobotTasks(robot_id, ScheduleTypeImmediate);
  // The order decides which tasks survive the limit: of 12 immediate tasks, the 10 created last
  // come back and the 2 oldest are left out.
  toolkit::api::SortCriteria* newest_first = request.mutable_order_by()->add_criterias();
  newest_first->set_tag("created_at");
  newest_first->set_order(toolkit::api::SortCriteria::DESC);
  request.mutable_paging()->set_limit(kImmediateTaskLimit);
  return request;
}

ListSubTaskRelationReq SubTaskRelationsRequest(const utils::UUID& task_id) {
  ListSubTaskRelationReq request;
  *request.mutable_filter()->mutable_task_id() = task_id;
  request.mutable_filter()->set_isdeleted(false);
  return request;
}

absl::StatusOr<std::vector<Task>> ListRobotTasks(const support::Context::Ptr& ctx, OperateTaskServerClient& client,
                                                 const support::UUID& robot_id) {
  absl::StatusOr<ListTaskResp> scheduled =
      Call<OperateTaskServerClient>(ctx, client, &OperateTaskServerClient::ListTask, ScheduledTasksRequest(robot_id));
  // Ends before the second call, so a failed scheduled list costs one rpc.
  if (!scheduled.ok()) return scheduled.status();
  absl::StatusOr<ListTaskResp> immediate =
      Call<OperateTaskServerClient>(ctx, client, &OperateTaskServerClient::ListTask, ImmediateTasksRequest(robot_id));
  if (!immediate.ok()) return immediate.status();
  // With 2 immediate and 3 scheduled tasks the result has 5 entries, the immediate ones at
  // positions 0 and 1. Nothing is sorted or merged here: a task present in both lists appears
  // twice.
  std::vector<Task> tasks(immediate->results().begin(), immediate->results().end());
  tasks.insert(tasks.end(), scheduled->results().begin(), scheduled->results().end());
  return tasks;
}

rosproxy::SetCurMapReq SetCurMapRequest(const support::UUID& zone_data_id) {
  rosproxy::SetCurMapReq request;
  request.mutable_mapinfo()->set_map_id_str(zone_data_id.ToString());
  return request;
}

}  // namespace qv::clients
