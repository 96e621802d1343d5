#pragma once
// ORM record of "cloud/operate_water_data.proto", in a table of singular
// name. Its list filter has no hook: its meaning is the cloud's.
#include "cloud/operate_water_data.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateWaterDataTables[] = {
    {"manage_task_map.DirtyDetectData", "dirty_detect_data"},
};

using DirtyDetectDataORM = Orm<manage_task_map::DirtyDetectData>;

}  // namespace qv::orm
