/*
 * Maps the sub task message to its table and declares the hook for its list request.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_sub_task.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_sub_task.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateSubTaskTables[] = {
    {"manage_task_map.SubTask", "sub_tasks"},
};

using SubTaskORM = Orm<manage_task_map::SubTask>;

// Leaving ids absent does not narrow the list, while an ids field that is present but empty
// selects nothing.
absl::StatusOr<Query> BeforeListSubTask(const support::Context& context, const manage_task_map::ListSubTaskReq& request,
                                        Query query);

}  // namespace qv::orm
