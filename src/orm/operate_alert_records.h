#pragma once
// ORM records of "cloud/operate_alert.proto". Neither list filter has a
// hook: its meaning is the cloud's.
#include "cloud/operate_alert.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateAlertTables[] = {
    {"manage_task_map.Alert", "alerts"},
    {"manage_task_map.DeviceAlertTime", "device_alert_times"},
};

using AlertORM = Orm<manage_task_map::Alert>;
using DeviceAlertTimeORM = Orm<manage_task_map::DeviceAlertTime>;

}  // namespace qv::orm
