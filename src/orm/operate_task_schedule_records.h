/*
 * Maps the task schedule message to its table and declares its list hook.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_task_schedule.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_task_schedule.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateTaskScheduleTables[] = {
    {"manage_task_map.TaskSchedule", "task_schedules"},
};

using TaskScheduleORM = Orm<manage_task_map::TaskSchedule>;

// A filter selects exactly one schedule type, so schedules of several types need several requests
// or one without a filter.
absl::StatusOr<Query> BeforeListTaskSchedule(const support::Context& context,
                                             const manage_task_map::ListTaskScheduleReq& request, Query query);

}  // namespace qv::orm
