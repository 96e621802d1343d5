#pragma once
// ORM records of "cloud/operate_robot_location.proto". Its list filter has
// no hook: its meaning is the cloud's.
#include "cloud/operate_robot_location.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateRobotLocationTables[] = {
    {"manage_task_map.RobotLocation", "robot_locations"},
};

using RobotLocationORM = Orm<manage_task_map::RobotLocation>;

}  // namespace qv::orm
