#pragma once
// ORM record and list hook of "cloud/operate_updown_sync_task.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_updown_sync_task.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateUpDownSyncTaskTables[] = {
    {"updown_trans_task.UpDownSyncTaskInfo", "up_down_sync_task_infos"},
};

using UpDownSyncTaskInfoORM = Orm<updown_trans_task::UpDownSyncTaskInfo>;

// One condition, on the filter field that `condition` names, whose ids are
// bound as raw bytes; a condition number without meaning adds none. Fails
// with "... is empty" when that field names no id.
absl::StatusOr<Query> BeforeListUpDownSyncTask(const support::Context& context,
                                               const updown_trans_task::ListUpDownSyncTaskReq& request, Query query);

}  // namespace qv::orm
