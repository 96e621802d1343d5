#pragma once
// ORM record of "cloud/operate_work_order.proto". Its list filter has no
// hook: its meaning is the cloud's.
#include "cloud/operate_work_order.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateWorkOrderTables[] = {
    {"manage_task_map.WorkOrder", "work_orders"},
};

using WorkOrderORM = Orm<manage_task_map::WorkOrder>;

}  // namespace qv::orm
