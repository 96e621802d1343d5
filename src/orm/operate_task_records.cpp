/*
 * Turns the filters for tasks and for task to sub task relations into query conditions. Ids count
 * when present; the enum fields of a task filter each have one value that means no condition. Each
 * hook returns its query through Checked(), or unchanged when there is no filter.
 */
#include "orm/operate_task_records.h"

#include "absl/strings/str_format.h"
#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListTask(const support::Context&, const manage_task_map::ListTaskReq& request,
                                     Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListTaskReqFilter& filter = request.filter();
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  if (filter.has_robotid()) query.Where(UuidEquals("robot_id", filter.robotid()));
  // ScheduleTypeUnknow leaves the schedule type open; other values are written into the condition
  // as their enum number.
  if (filter.scheduletype() != manage_task_map::ScheduleTypeUnknow) {
    query.Where(absl::StrFormat("schedule_type = %d", filter.scheduletype()));
  }
  if (!filter.name().empty()) query.Where(ContainsText({"name"}, filter.name()));
  // The field is an enum, not a flag: AllTask adds nothing, and its other values are compared with
  // is_disabled as numbers.
  if (filter.isdisabled() != manage_task_map::AllTask) {
    query.Where(absl::StrFormat("is_disabled = %d", filter.isdisabled()));
  }
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListSubTaskRelation(const support::Context&,
                                                const manage_task_map::ListSubTaskRelationReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListSubTaskRelationReqFilter& filter = request.filter();
  if (filter.has_task_id()) query.Where(UuidEquals("task_id", filter.task_id()));
  if (filter.has_sub_task_id()) query.Where(UuidEquals("sub_task_id", filter.sub_task_id()));
  // Unlike the ids, this has no presence test, so every relation filter selects by soft-delete
  // state.
  query.Where(SoftDeleted(filter.isdeleted()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
