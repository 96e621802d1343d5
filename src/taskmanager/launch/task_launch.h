#pragma once
// Task launch: starts one cleaning task on the robot. It reads the task's
// sub-task relations and sub-tasks from the record store, checks that the
// orders are exactly 1..n and decodes every sub-task description, and only
// then creates the waiting reports, builds the cleaning task description and
// sends it with DoTask. A refused or timed-out DoTask marks the task report
// failed.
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

// The sub-tasks of the relations at their positions 1..n: "order illegal"
// unless the orders are exactly 1..n; each sub-task file read and its
// description decoded (failures logged).
absl::StatusOr<std::vector<LaunchSubTask>> ReadLaunchSubTasks(
    const manage_task_map::ListSubTaskRelationResp& relations);

// The description sent to the robot: the task report id, the task's fields,
// and per position the decoded description carrying its sub-task report id.
wc_clean_task::WcCleanTaskDesc BuildTaskDesc(const manage_task_map::Task& task, const WaitRecords& ids,
                                             const std::vector<LaunchSubTask>& sub_tasks);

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
