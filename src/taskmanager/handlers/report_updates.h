#pragma once
// The report updates the robot's programs send: the status update of a task
// report or sub-task report (command 1 and the UpdateRecordStatus rpc) and
// the detail update of a finished task (command 2). Each changes the local
// report file and the cloud's copy, under the one record lock, and each
// cloud operation under the lock has a deadline of its own.
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "cloud/operate_task_report.pb.h"
#include "cloud/task_manage.pb.h"
#include "robot/task_center.pb.h"
#include "support/context.h"
#include "support/uuid.h"
#include "taskmanager/handlers/handler_env.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {

// Who asks for a status update.
enum class StatusUpdateCaller {
  kCommand,  // TaskDataManage command 1: also moves the robot location
  kRpc,      // the UpdateRecordStatus rpc
};

// True for the finished statuses: done, cancelled, failed.
bool IsTaskFinish(int status);

// One per service: its record lock is the process-wide one. It guards the
// report files and the cloud's copies as these updates change them, and is
// taken before any lock that the store or the clients take inside.
class ReportUpdater {
 public:
  explicit ReportUpdater(const RecordHandlerEnv& env) : env_(env) {}

  absl::Status UpdateRecordStatus(const task_manage::UpdateRecordStatusReq& request, StatusUpdateCaller caller)
      ABSL_LOCKS_EXCLUDED(record_lock_);
  absl::Status UpdateRecordDetail(const task_center::TaskDesc& desc) ABSL_LOCKS_EXCLUDED(record_lock_);

 private:
  using SubTaskReport = manage_task_map::SubTaskReport;
  using TaskReport = manage_task_map::TaskReport;

  // A fresh context for one cloud operation under the record lock.
  support::Context::Ptr LockedCallContext() const;
  // Creates a stored report once more in the cloud (one try, answer ignored),
  // so that a report whose first creation failed can be updated.
  void Recreate(const TaskReport& report) const;
  void Recreate(const SubTaskReport& report) const;

  absl::Status UpdateTaskReportStatus(const support::UUID& id, const task_manage::UpdateRecordStatusReq& request,
                                      StatusUpdateCaller caller) ABSL_EXCLUSIVE_LOCKS_REQUIRED(record_lock_);
  absl::Status UpdateSubTaskReportStatus(const support::UUID& id, const task_manage::UpdateRecordStatusReq& request,
                                         StatusUpdateCaller caller) ABSL_EXCLUSIVE_LOCKS_REQUIRED(record_lock_);
  // The robot location's current task follows a task report's status.
  absl::Status UpdateRobotLocation(int status, const utils::UUID& report_id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(record_lock_);

  // The sub-task report once it is fully timed or untimed, or the last one
  // read after every attempt; none when the cloud holds no such report.
  // The record lock is released during each pause and held again after it.
  absl::StatusOr<std::optional<SubTaskReport>> WaitForSubTaskReport(const support::UUID& id)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(record_lock_);

  const RecordHandlerEnv& env_;
  absl::Mutex record_lock_;
};

}  // namespace qv::taskmanager
