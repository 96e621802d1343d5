#pragma once
// Task launch: starts one cleaning task on the robot. It reads the task's
// sub-task relations, creates the waiting task report and one sub-task
// report per position, reads and decodes the sub-task descriptions, and
// sends the cleaning task description with DoTask. A failure after the
// reports exist leaves them waiting; a refused or timed-out DoTask marks
// the task report failed.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "clients/client_types.h"
#include "cloud/operate_task.pb.h"
#include "robot/pose.pb.h"
#include "robot/wc_clean_task.pb.h"
#include "taskmanager/launch/report_records.h"

namespace qv::taskmanager {

// Decodes a sub-task's `Desc` (the JSON form of a WcCleanSubTaskDesc).
absl::StatusOr<wc_clean_task::WcCleanSubTaskDesc> FromJsonDesc(std::string_view json);

// True when X, Y and yaw are all 0.
bool IsPoseEmpty(const pose::Pose& pose);

// The sub-task descriptions at their positions, read in file order (failures
// logged), each carrying the id of the sub-task report made for its position.
absl::StatusOr<std::vector<wc_clean_task::WcCleanSubTaskDesc>> SubTaskDescs(const SubTaskRelations& relations,
                                                                            const WaitRecords& ids);

// The description sent to the robot: the task report id, the task's fields
// and the sub-task descriptions.
wc_clean_task::WcCleanTaskDesc BuildTaskDesc(const manage_task_map::Task& task, const support::UUID& task_report_id,
                                             std::vector<wc_clean_task::WcCleanSubTaskDesc> sub_task_descs);

class TaskLauncher {
 public:
  // `deadline` bounds the report creations together, DoTask, and the
  // failure mark, each on its own.
  TaskLauncher(std::shared_ptr<const clients::RetryableOpTaskReportClient> reports,
               std::shared_ptr<clients::RobotProxyClient> robot_proxy, absl::Duration deadline = kLaunchDeadline);

  // Launches the task. `id_text` names the task in the first log line only.
  absl::Status RunTaskNow(const manage_task_map::Task& task, const std::string& id_text) const;

 private:
  ReportRecords records_;
  std::shared_ptr<clients::RobotProxyClient> robot_proxy_;
  absl::Duration deadline_;
};

}  // namespace qv::taskmanager
