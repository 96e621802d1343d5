#include "taskmanager/launch/report_records.h"

#include <google/protobuf/util/time_util.h>

#include "support/context.h"
#include "support/hardware_info.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;

// The robot's hardware UUID, read afresh; the nil UUID when it cannot be read.
support::UUID DeviceId() {
  absl::StatusOr<support::UUID> id = support::NewHardwareInfo().GetUuid();
  return id.ok() ? *id : support::UUID();
}

}  // namespace

void SaveReport(RecordKind kind, const support::UUID& id, const google::protobuf::Message& report) {
  if (absl::Status saved = SaveRecord(kind, id, &report); !saved.ok()) {
    support::Errorf("save report %s err: %s", id.ToString(), support::Text(saved));
  }
}

absl::StatusOr<TaskReport> StoredTaskReport(const support::Context::Ptr& ctx,
                                            const clients::RetryableOpTaskReportClient& reports,
                                            const support::UUID& id, bool local) {
  if (local) {
    TaskReport report;
    if (absl::Status read = ReadRecord(RecordKind::kTaskReport, id, &report); !read.ok()) return read;
    manage_task_map::CreateTaskReportReq create;
    *create.mutable_payload() = report;
    reports.Once(ctx, &clients::OperateTaskReportServerClient::CreateTaskReport, create).IgnoreError();
    return report;
  }
  manage_task_map::ReadTaskReportByIdReq read;
  *read.mutable_id() = support::ToPbUUID(id);
  absl::StatusOr<manage_task_map::ReadTaskReportByIdResp> answer = reports.ReadTaskReportById(ctx, read);
  if (!answer.ok()) return answer.status();
  if (!answer->has_result()) return absl::NotFoundError("report not found");
  return answer->result();
}

absl::StatusOr<WaitRecords> ReportRecords::AddWaitRecord(const manage_task_map::Task& task,
                                                         const std::vector<LaunchSubTask>& sub_tasks) const {
  WaitRecords ids;
  absl::StatusOr<support::UUID> task_report_id = support::NewRandomUUID();
  if (!task_report_id.ok()) return task_report_id.status();
  ids.task_report_id = *task_report_id;
  for (size_t i = 0; i < sub_tasks.size(); ++i) {
    absl::StatusOr<support::UUID> id = support::NewRandomUUID();
    if (!id.ok()) return id.status();
    ids.sub_task_report_ids.push_back(*id);
  }

  support::Context::Ptr ctx = support::Context::WithTimeout(support::Context::Background(), deadline_);
  TaskReport report;
  *report.mutable_id() = support::ToPbUUID(ids.task_report_id);
  *report.mutable_created_at() = google::protobuf::util::TimeUtil::GetCurrentTime();
  if (task.has_customerid()) *report.mutable_customer_id() = task.customerid();
  if (task.has_id()) *report.mutable_task_schedule_id() = task.id();
  report.set_status(manage_task_map::TaskReportStatusWait);
  report.set_type(task.type());
  *report.mutable_device_id() = support::ToPbUUID(DeviceId());
  manage_task_map::CreateTaskReportReq create;
  *create.mutable_payload() = report;
  if (auto created = reports_->CreateTaskReport(ctx, create); !created.ok()) {
    support::Errorf("create task report err: %s", support::Text(created.status()));
  }
  SaveReport(RecordKind::kTaskReport, ids.task_report_id, report);

  for (size_t i = 0; i < sub_tasks.size(); ++i) {
    SubTaskReport sub_report;
    *sub_report.mutable_id() = support::ToPbUUID(ids.sub_task_report_ids[i]);
    *sub_report.mutable_task_report_id() = report.id();
    *sub_report.mutable_sub_task_id() = support::ToPbUUID(sub_tasks[i].sub_task_id);
    sub_report.set_desc(sub_tasks[i].sub_task.desc());
    manage_task_map::CreateSubTaskReportReq create_sub;
    *create_sub.mutable_payload() = sub_report;
    if (auto created = reports_->CreateSubTaskReport(ctx, create_sub); !created.ok()) {
      support::Errorf("create sub task report err: %s", support::Text(created.status()));
    }
    SaveReport(RecordKind::kSubTaskReport, ids.sub_task_report_ids[i], sub_report);
  }
  return ids;
}

absl::Status ReportRecords::UpdateFailRecord(const std::string& id_text, const std::string& failure) const {
  support::Context::Ptr ctx = support::Context::WithTimeout(support::Context::Background(), deadline_);
  absl::StatusOr<support::UUID> id = support::UUID::Parse(id_text);
  if (!id.ok()) return id.status();

  // An unreadable store reads as no file.
  absl::StatusOr<bool> local = RecordExists(RecordKind::kTaskReport, *id);
  absl::StatusOr<TaskReport> report = StoredTaskReport(ctx, *reports_, *id, local.ok() && *local);
  if (!report.ok()) return report.status();

  report->set_fail_message(failure);
  report->set_status(manage_task_map::TaskReportStatusFail);
  manage_task_map::UpdateTaskReportReq update;
  *update.mutable_payload() = *report;
  absl::Status updated = reports_->UpdateTaskReport(ctx, update).status();
  if (!updated.ok()) {
    support::Errorf("update record fail,err is %s,record is %s", support::Text(updated), id_text);
  }
  SaveReport(RecordKind::kTaskReport, *id, *report);
  return updated;
}

}  // namespace qv::taskmanager
