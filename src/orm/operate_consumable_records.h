#pragma once
// ORM records of "cloud/operate_consumable.proto". Neither list filter has
// a hook: its meaning is the cloud's.
#include "cloud/operate_consumable.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateConsumableTables[] = {
    {"manage_task_map.ConsumableType", "consumable_types"},
    {"manage_task_map.DeviceConsumable", "device_consumables"},
};

using ConsumableTypeORM = Orm<manage_task_map::ConsumableType>;
using DeviceConsumableORM = Orm<manage_task_map::DeviceConsumable>;

}  // namespace qv::orm
