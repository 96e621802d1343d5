/*
 * Creates task and sub-task reports and marks failed ones, each time in the cloud and in a local
 * file. AddWaitRecord checks the relations' orders, then makes the task report and after it one
 * sub-task report for each position, linked by the task report's id. A failed cloud creation is
 * only logged, because the file remains and StoredTaskReport sends it again before a later update.
 * AddWaitRecord and UpdateFailRecord each spend a single deadline on all their cloud calls.
 */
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

// The sub-task id at each position 1..n (index 0..n-1) as the relations'
// orders give it; of two relations at one position the later one wins and
// another position stays empty (null). "order illegal" for an order outside
// 1..n.
absl::StatusOr<std::vector<const utils::UUID*>> SubTaskIdsByPosition(const SubTaskRelations& relations) {
  const int n = relations.size();
  // The pointers refer into `relations`, which must outlive the result. With orders 2, 1, 2 (n =
  // 3), index 1 holds the third relation's id, index 0 the second's, and index 2 stays null.
  std::vector<const utils::UUID*> positions(n, nullptr);
  for (const manage_task_map::SubTaskRelation& relation : relations) {
    if (relation.order() < 1 || relation.order() > n) return absl::InvalidArgumentError("order illegal");
    positions[relation.order() - 1] = relation.has_sub_task_id() ? &relation.sub_task_id() : nullptr;
  }
  return positions;
}

TaskReport NewTaskReport(const manage_task_map::Task& task, const support::UUID& id) {
  TaskReport report;
  *report.mutable_id() = support::ToPbUUID(id);
  *report.mutable_created_at() = google::protobuf::util::TimeUtil::GetCurrentTime();
  if (task.has_customerid()) *report.mutable_customer_id() = task.customerid();
  if (task.has_id()) *report.mutable_task_schedule_id() = task.id();
  // A new report waits and has no start or finish time; the status updates bring those.
  report.set_status(manage_task_map::TaskReportStatusWait);
  report.set_type(task.type());
  *report.mutable_device_id() = support::ToPbUUID(DeviceId());
  return report;
}

}  // namespace

void SaveReport(RecordKind kind, const support::UUID& id, const google::protobuf::Message& report) {
  // A failed save is logged and not returned, so callers go on with the cloud's answer and the
  // file may then lag behind the cloud.
  if (absl::Status saved = SaveRecord(kind, id, &report); !saved.ok()) {
    support::Errorf("save report %s err: %s", id.ToString(), support::Text(saved));
  }
}

absl::StatusOr<TaskReport> StoredTaskReport(const support::Context::Ptr& ctx,
                                            const clients::RetryableOpTaskReportClient& reports,
                                            const support::UUID& id, bool local) {
  // The local file wins over the cloud's copy, since it also holds changes that the cloud did not
  // accept.
  if (local) {
    TaskReport report;
    if (absl::Status read = ReadRecord(RecordKind::kTaskReport, id, &report); !read.ok()) return read;
    manage_task_map::CreateTaskReportReq create;
    *create.mutable_payload() = report;
    // One try with the answer ignored: it is there for a report whose first creation failed, and
    // the caller's own update shows whether the cloud has the report.
    reports.Once(ctx, &clients::OperateTaskReportServerClient::CreateTaskReport, create).IgnoreError();
    return report;
  }
  manage_task_map::ReadTaskReportByIdReq read;
  *read.mutable_id() = support::ToPbUUID(id);
  absl::StatusOr<manage_task_map::ReadTaskReportByIdResp> answer = reports.ReadTaskReportById(ctx, read);
  if (!answer.ok()) return answer.status();
  // An answer without a result becomes an error, so that no caller updates and saves an empty
  // report.
  if (!answer->has_result()) return absl::NotFoundError("report not found");
  return answer->result();
}

absl::StatusOr<WaitRecords> ReportRecords::AddWaitRecord(const manage_task_map::Task& task,
                                                         const SubTaskRelations& relations) const {
  // Shared by the task report and all its sub-task reports, so a slow first creation leaves less
  // time for the rest. Creation errors do not end the method, and the files are still written
  // after the deadline has passed.
  support::Context::Ptr ctx = support::Context::WithTimeout(support::Context::Background(), deadline_);
  // Checked before anything is created, so an illegal order leaves no report behind.
  absl::StatusOr<std::vector<const utils::UUID*>> positions = SubTaskIdsByPosition(relations);
  if (!positions.ok()) return positions.status();

  WaitRecords ids;
  absl::StatusOr<support::UUID> task_report_id = support::NewRandomUUID();
  if (!task_report_id.ok()) return task_report_id.status();
  ids.task_report_id = *task_report_id;
  const TaskReport report = NewTaskReport(task, ids.task_report_id);
  manage_task_map::CreateTaskReportReq create;
  *create.mutable_payload() = report;
  if (auto created = reports_->CreateTaskReport(ctx, create); !created.ok()) {
    support::Errorf("create task report err: %s", support::Text(created.status()));
  }
  SaveReport(RecordKind::kTaskReport, ids.task_report_id, report);

  // Walks the positions, not the relations: with orders 2, 1 the second relation's report comes
  // first in the result. An error ends the loop, and the task report and the sub-task reports made
  // so far stay in place. Without relations there is only the task report.
  for (const utils::UUID* sub_task_id : *positions) {
    absl::StatusOr<SubTaskReportId> made = AddSubTaskReport(ctx, report.id(), sub_task_id);
    if (!made.ok()) return made.status();
    ids.sub_task_reports.push_back(*made);
  }
  return ids;
}

absl::StatusOr<SubTaskReportId> ReportRecords::AddSubTaskReport(const support::Context::Ptr& ctx,
                                                                const utils::UUID& task_report_id,
                                                                const utils::UUID* sub_task_id) const {
  // The pointer is null for an empty position, and the dereference further down depends on such a
  // position ending here with an error.
  absl::StatusOr<support::UUID> id = support::ToUUID(sub_task_id);
  if (!id.ok()) return id.status();
  manage_task_map::SubTask sub_task;
  // The sub-task must be in the local store; the cloud is not asked for it. Its description is
  // copied into the report.
  if (absl::Status read = ReadRecord(RecordKind::kSubTask, *id, &sub_task); !read.ok()) return read;
  absl::StatusOr<support::UUID> report_id = support::NewRandomUUID();
  if (!report_id.ok()) return report_id.status();

  SubTaskReport report;
  *report.mutable_id() = support::ToPbUUID(*report_id);
  *report.mutable_task_report_id() = task_report_id;
  *report.mutable_sub_task_id() = *sub_task_id;
  report.set_desc(sub_task.desc());
  manage_task_map::CreateSubTaskReportReq create;
  *create.mutable_payload() = report;
  if (auto created = reports_->CreateSubTaskReport(ctx, create); !created.ok()) {
    support::Errorf("create sub task report err: %s", support::Text(created.status()));
  }
  SaveReport(RecordKind::kSubTaskReport, *report_id, report);
  return SubTaskReportId{*id, *report_id};
}

absl::Status ReportRecords::UpdateFailRecord(const std::string& id_text, const std::string& failure) const {
  support::Context::Ptr ctx = support::Context::WithTimeout(support::Context::Background(), deadline_);
  absl::StatusOr<support::UUID> id = support::UUID::Parse(id_text);
  if (!id.ok()) return id.status();

  // An unreadable store reads as no file.
  absl::StatusOr<bool> local = RecordExists(RecordKind::kTaskReport, *id);
  // The && keeps *local from being read when the check failed, which would abort or throw; false
  // sends the lookup to the cloud.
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
  // The file records the failure even when the cloud refused the update, and a later call for this
  // id reads it and offers it to the cloud again.
  SaveReport(RecordKind::kTaskReport, *id, *report);
  return updated;
}

}  // namespace qv::taskmanager
