// The status update of one report: command 1 and the UpdateRecordStatus rpc.
#include "cloud/operate_robot_location.pb.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/handlers/report_updates.h"
#include "taskmanager/launch/report_records.h"

namespace qv::taskmanager {
namespace {

using task_manage::UpdateRecordStatusReq;

// The times the robot sent, each only when present.
template <class Report>
void CopyTimes(const UpdateRecordStatusReq& request, Report& report) {
  // A time missing from the request leaves the stored one alone, so the start and the end can
  // arrive in separate requests: one that carries only the end time keeps the start time read from
  // the file.
  if (request.has_task_start_time()) *report.mutable_start_time() = request.task_start_time();
  if (request.has_task_end_time()) *report.mutable_finish_time() = request.task_end_time();
  if (request.has_execution_time()) *report.mutable_execution_time() = request.execution_time();
}

// A finished status stays.
template <class Report>
void CopyStatus(const UpdateRecordStatusReq& request, Report& report) {
  // The stored status decides, not the requested one. A report that is Done stays Done when a late
  // Working or Cancel request arrives, although the times of that request have been copied by
  // then.
  if (!IsTaskFinish(report.status())) {
    report.set_status(static_cast<manage_task_map::TaskReportStatus>(request.recordstatus()));
  }
}

}  // namespace

absl::Status ReportUpdater::UpdateRecordStatus(const UpdateRecordStatusReq& request, StatusUpdateCaller caller) {
  if (caller == StatusUpdateCaller::kCommand) {
    support::Infof("receive status req: %s", request.ShortDebugString());
    // A command without a record id succeeds with nothing done; through the rpc an empty id goes
    // on to the parser below.
    if (request.recordid().empty()) return absl::OkStatus();
  } else {
    support::Infof("receive status update req: %s", request.ShortDebugString());
  }
  // Both callers take the lock, so two updates of one report never interleave.
  absl::MutexLock lock(&record_lock_);
  absl::StatusOr<support::UUID> id = support::UUID::Parse(request.recordid());
  if (!id.ok()) return id.status();
  support::Infof("check is sub or not");
  // The request does not say which kind of report its id names, so the local files decide, task
  // reports first. An id with no file of either kind ends in OK without a cloud call.
  absl::StatusOr<bool> task_report = RecordExists(RecordKind::kTaskReport, *id);
  if (!task_report.ok()) return task_report.status();
  if (*task_report) return UpdateTaskReportStatus(*id, request, caller);
  absl::StatusOr<bool> sub_task_report = RecordExists(RecordKind::kSubTaskReport, *id);
  if (!sub_task_report.ok()) return sub_task_report.status();
  if (*sub_task_report) return UpdateSubTaskReportStatus(*id, request, caller);
  return absl::OkStatus();
}

absl::Status ReportUpdater::UpdateTaskReportStatus(const support::UUID& id, const UpdateRecordStatusReq& request,
                                                   StatusUpdateCaller caller) {
  TaskReport report;
  if (absl::Status read = ReadRecord(RecordKind::kTaskReport, id, &report); !read.ok()) return read;
  Recreate(report);
  if (caller == StatusUpdateCaller::kCommand) {
    // Comes before the report is changed: the one error it returns is an unreadable robot id, and
    // the update then ends with the report's file as it was. Cloud errors of the location are
    // logged inside and do not hold back the report.
    absl::Status moved = UpdateRobotLocation(request.recordstatus(), support::ToPbUUID(id));
    if (!moved.ok()) return moved;
  }
  CopyTimes(request, report);
  CopyStatus(request, report);
  support::Infof("update task repo: %s", report.ShortDebugString());
  manage_task_map::UpdateTaskReportReq update;
  *update.mutable_payload() = report;
  absl::Status updated = env_.reports->UpdateTaskReport(LockedCallContext(), update).status();
  // Saved whatever the cloud answered, so the file keeps the new times and status and the next
  // update builds on them. The caller still gets the cloud's error.
  SaveReport(RecordKind::kTaskReport, id, report);
  if (!updated.ok() && caller == StatusUpdateCaller::kRpc) {
    support::Errorf("update record fail,err is %s, record is %s", support::Text(updated), request.recordid());
  }
  return updated;
}

absl::Status ReportUpdater::UpdateSubTaskReportStatus(const support::UUID& id, const UpdateRecordStatusReq& request,
                                                      StatusUpdateCaller caller) {
  SubTaskReport report;
  if (absl::Status read = ReadRecord(RecordKind::kSubTaskReport, id, &report); !read.ok()) return read;
  Recreate(report);
  // Times are merged into the stored ones, but the cover points are replaced as a whole: a request
  // with 3 points leaves 3, however many were stored.
  CopyTimes(request, report);
  *report.mutable_cover_points()->mutable_poses() = request.cover_points();
  CopyStatus(request, report);
  support::Infof("update sub task repo: %s", report.ShortDebugString());
  manage_task_map::UpdateSubTaskReportReq update;
  *update.mutable_payload() = report;
  absl::Status updated = env_.reports->UpdateSubTaskReport(LockedCallContext(), update).status();
  SaveReport(RecordKind::kSubTaskReport, id, report);
  if (!updated.ok() && caller == StatusUpdateCaller::kRpc) {
    support::Errorf("update sub task record fail, err is %s,record is %s", support::Text(updated), request.recordid());
  }
  return updated;
}

// Working makes this report the robot's current task and a finished status takes it out again. The
// robot's id is read first because it is the key of the location record, so without it the call
// fails for every status.
absl::Status ReportUpdater::UpdateRobotLocation(int status, const utils::UUID& report_id) {
  absl::StatusOr<support::UUID> robot = env_.identity->DeviceId();
  if (!robot.ok()) return robot.status();
  const bool working = status == task_manage::TaskRecordStatusWorking;
  // Other statuses, such as waiting, leave the location alone and cost no cloud call.
  if (!working && !IsTaskFinish(status)) return absl::OkStatus();

  manage_task_map::ReadRobotLocationByIdReq read;
  *read.mutable_id() = support::ToPbUUID(*robot);
  absl::StatusOr<manage_task_map::ReadRobotLocationByIdResp> found =
      env_.locations->ReadRobotLocationById(LockedCallContext(), read);
  absl::Status written;
  if (found.ok()) {
    if (!found->has_result()) return absl::OkStatus();  // nothing to update
    manage_task_map::RobotLocation location = found->result();
    // Clearing needs a matching uuid: if the location already names report B when A's finish
    // arrives, B stays. Working overwrites whatever was there.
    if (working) {
      *location.mutable_curtask() = report_id;
    } else if (location.has_curtask() && location.curtask().uuid() == report_id.uuid()) {
      location.clear_curtask();
    } else {
      return absl::OkStatus();  // the robot is on another task, or none
    }
    // The record that was read is sent back whole, so the location's other fields keep their
    // values.
    manage_task_map::UpdateRobotLocationReq update;
    *update.mutable_payload() = std::move(location);
    written = env_.locations->UpdateRobotLocation(LockedCallContext(), update).status();
  } else if (support::IsCode(found.status(), absl::StatusCode::kNotFound)) {
    // Only a definite NotFound leads here. The new record takes the robot's id, and for a finished
    // status it is created without a current task.
    manage_task_map::CreateRobotLocationReq create;
    *create.mutable_payload()->mutable_id() = read.id();
    if (working) *create.mutable_payload()->mutable_curtask() = report_id;
    written = env_.locations->CreateRobotLocation(LockedCallContext(), create).status();
  } else {
    // The record may well exist: creating one could overwrite it.
    support::Errorf("[updateRecordStatus] read robot location err: %s", support::Text(found.status()));
    return absl::OkStatus();
  }
  if (!written.ok()) support::Errorf("[updateRecordStatus] fail, err: %s", support::Text(written));
  return absl::OkStatus();
}

}  // namespace qv::taskmanager
