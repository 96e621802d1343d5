#pragma once
// ORM record and list hook of "cloud/operate_edit_layout.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_edit_layout.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateEditLayoutTables[] = {
    {"manage_task_map.EditLayouts", "edit_layouts"},
};

using EditLayoutsORM = Orm<manage_task_map::EditLayouts>;

// Fails with "ids is empty" when a filter names no id.
absl::StatusOr<Query> BeforeListEditLayout(const support::Context& context,
                                           const manage_task_map::ListEditLayoutReq& request, Query query);

}  // namespace qv::orm
