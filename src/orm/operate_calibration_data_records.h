#pragma once
// ORM records of "cloud/operate_calibration_data.proto". Neither list filter
// has a hook: its meaning is the cloud's. A calibration file's content is
// never logged.
#include "cloud/operate_calibration_data.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateCalibrationDataTables[] = {
    {"manage_task_map.RobotCalibrationInfo", "robot_calibration_infos"},
    {"manage_task_map.OperateCalibrationFile", "operate_calibration_files"},
};

using RobotCalibrationInfoORM = Orm<manage_task_map::RobotCalibrationInfo>;
using OperateCalibrationFileORM = Orm<manage_task_map::OperateCalibrationFile>;

}  // namespace qv::orm
