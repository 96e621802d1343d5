#pragma once
// ORM record of "cloud/operate_arm_control.proto". Its list filter has no
// hook: its meaning is the cloud's. The token is never logged.
#include "cloud/operate_arm_control.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateArmControlTables[] = {
    {"manage_task_map.ControlToken", "control_tokens"},
};

using ControlTokenORM = Orm<manage_task_map::ControlToken>;

}  // namespace qv::orm
