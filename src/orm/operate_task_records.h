/*
 * Maps tasks and their sub task relations to tables and declares the hook for each list request.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_task.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_task.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateTaskTables[] = {
    {"manage_task_map.Task", "tasks"},
    {"manage_task_map.SubTaskRelation", "sub_task_relations"},
};

using TaskORM = Orm<manage_task_map::Task>;
using SubTaskRelationORM = Orm<manage_task_map::SubTaskRelation>;

absl::StatusOr<Query> BeforeListTask(const support::Context& context, const manage_task_map::ListTaskReq& request,
                                     Query query);
// Either id may be given alone, to find the sub tasks of a task or the tasks of a sub task; the
// soft-delete state is part of every filter.
absl::StatusOr<Query> BeforeListSubTaskRelation(const support::Context& context,
                                                const manage_task_map::ListSubTaskRelationReq& request, Query query);

}  // namespace qv::orm
