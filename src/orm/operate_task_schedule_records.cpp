/*
 * Narrows the task schedule list by the task, version, robot and customer ids that are present,
 * and by schedule type in every case where there is a filter.
 */
#include "orm/operate_task_schedule_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListTaskSchedule(const support::Context&,
                                             const manage_task_map::ListTaskScheduleReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListTaskScheduleReqFilter& filter = request.filter();
  if (filter.has_taskid()) query.Where(UuidEquals("task_id", filter.taskid()));
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  if (filter.has_robotid()) query.Where(UuidEquals("robot_id", filter.robotid()));
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  // No value is exempt here, so an unset scheduletype is compared by its default.
  query.Where("schedule_type = ?", {std::int64_t{filter.scheduletype()}});
  return std::move(query).Checked();
}

}  // namespace qv::orm
