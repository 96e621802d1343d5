/*
 * Supplies what the status and detail updates share: the test for a finished status, a new
 * deadline for each cloud call, and a single attempt to create a stored report again before it is
 * updated.
 */
#include "taskmanager/handlers/report_updates.h"

#include "cloud/task_manage.pb.h"

namespace qv::taskmanager {

bool IsTaskFinish(int status) {
  return status == task_manage::TaskRecordStatusDone || status == task_manage::TaskRecordStatusCancel ||
         status == task_manage::TaskRecordStatusCFail;
}

support::Context::Ptr ReportUpdater::LockedCallContext() const {
  // Built on the background context, so the incoming call's deadline does not cut it short. Call
  // it anew for each operation; a kept context would make several operations share one time limit.
  return support::Context::WithTimeout(support::Context::Background(), env_.options.locked_call_deadline);
}

void ReportUpdater::Recreate(const TaskReport& report) const {
  manage_task_map::CreateTaskReportReq create;
  *create.mutable_payload() = report;
  env_.reports->Once(LockedCallContext(), &clients::OperateTaskReportServerClient::CreateTaskReport, create)
      .IgnoreError();
}

void ReportUpdater::Recreate(const SubTaskReport& report) const {
  manage_task_map::CreateSubTaskReportReq create;
  *create.mutable_payload() = report;
  env_.reports->Once(LockedCallContext(), &clients::OperateTaskReportServerClient::CreateSubTaskReport, create)
      .IgnoreError();
}

}  // namespace qv::taskmanager
