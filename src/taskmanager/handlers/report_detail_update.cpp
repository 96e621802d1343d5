// The detail update of a finished task (command 2): the task report is sent
// again, and each sub-task report takes its cleaned area and the robot's own
// description of the sub-task.
#include <algorithm>
#include <map>

#include "absl/strings/str_cat.h"
#include "messages/json_form.h"
#include "support/cleaned_area.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/handlers/report_updates.h"
#include "taskmanager/launch/report_records.h"

namespace qv::taskmanager {
namespace {

constexpr double kCellSize = 0.05;    // metres
constexpr float kCellArea = 0.0025f;  // square metres, in single precision as stored

}  // namespace

absl::Status ReportUpdater::UpdateRecordDetail(const task_center::TaskDesc& desc) {
  // Keyed by each sub-task's uuid text as the robot sent it. Estimated
  // before the lock is taken: it needs no record, and a long path must not
  // hold back the status updates.
  const absl::StatusOr<std::map<std::string, std::int64_t>> cells =
      support::GetSubTaskCleanArea(desc, env_.width, kCellSize);
  if (!cells.ok()) return cells.status();

  absl::MutexLock lock(&record_lock_);
  absl::StatusOr<support::UUID> id = support::UUID::Parse(desc.id());
  if (!id.ok()) return id.status();
  absl::StatusOr<bool> local = RecordExists(RecordKind::kTaskReport, *id);
  if (!local.ok()) return local.status();
  absl::StatusOr<TaskReport> report = StoredTaskReport(LockedCallContext(), *env_.reports, *id, *local);
  if (!report.ok()) return report.status();

  manage_task_map::UpdateTaskReportReq update;
  *update.mutable_payload() = *report;
  absl::Status result = env_.reports->UpdateTaskReport(LockedCallContext(), update).status();
  if (!result.ok()) support::Errorf("[UpdateTaskReport] err: %s", support::Text(result));
  SaveReport(RecordKind::kTaskReport, *id, *report);

  for (const task_center::SubTaskDesc& sub_task : desc.sub_task()) {
    absl::StatusOr<support::UUID> sub_id = support::UUID::Parse(sub_task.uuid());
    if (!sub_id.ok()) return sub_id.status();
    absl::StatusOr<std::optional<SubTaskReport>> waited = WaitForSubTaskReport(*sub_id);
    // A sub-task that fails ends the command; the later ones stay untouched.
    if (!waited.ok()) return waited.status();
    if (!waited->has_value()) {
      support::Infof("sub task report is nil");
      return result;
    }
    SubTaskReport& sub_report = **waited;
    auto counted = cells->find(sub_task.uuid());
    const float count = counted == cells->end() ? 0.0f : static_cast<float>(counted->second);
    sub_report.set_clean_area(count * kCellArea);
    absl::StatusOr<std::string> json = messages::ToJson(sub_task);
    if (!json.ok()) return json.status();
    sub_report.set_desc(*std::move(json));
    manage_task_map::UpdateSubTaskReportReq sub_update;
    *sub_update.mutable_payload() = sub_report;
    if (absl::Status updated = env_.reports->UpdateSubTaskReport(LockedCallContext(), sub_update).status();
        !updated.ok()) {
      support::Errorf("[UpdateSubTaskReport] err: %s", support::Text(updated));
    }
    SaveReport(RecordKind::kSubTaskReport, *sub_id, sub_report);
  }
  return result;
}

absl::StatusOr<std::optional<manage_task_map::SubTaskReport>> ReportUpdater::WaitForSubTaskReport(
    const support::UUID& id) {
  const int attempts = std::max(1, env_.options.sub_task_wait_attempts);
  absl::StatusOr<std::optional<SubTaskReport>> last;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    SubTaskReport report;
    absl::StatusOr<bool> local = RecordExists(RecordKind::kSubTaskReport, id);
    if (!local.ok()) {
      last = local.status();
      continue;
    }
    if (*local) {
      if (absl::Status read = ReadRecord(RecordKind::kSubTaskReport, id, &report); !read.ok()) {
        support::Errorf("read sub task report err: %s, id is %s", support::Text(read), id.ToString());
        last = read;
        continue;
      }
      Recreate(report);
    } else {
      manage_task_map::ReadSubTaskReportByIdReq read;
      *read.mutable_id() = support::ToPbUUID(id);
      absl::StatusOr<manage_task_map::ReadSubTaskReportByIdResp> answer =
          env_.reports->ReadSubTaskReportById(LockedCallContext(), read);
      if (!answer.ok()) {
        last = answer.status();
        continue;
      }
      if (!answer->has_result()) return std::optional<SubTaskReport>();
      report = answer->result();
    }
    if (report.has_start_time() == report.has_finish_time()) return std::optional<SubTaskReport>(report);
    last = std::optional<SubTaskReport>(report);
    support::Infof("wait for sub task report update");
    if (attempt == attempts) break;
    // Without the lock, so that a status update can bring the missing time.
    record_lock_.Unlock();
    env_.options.sleep(env_.options.sub_task_wait_pause);
    record_lock_.Lock();
  }
  return last;
}

}  // namespace qv::taskmanager
