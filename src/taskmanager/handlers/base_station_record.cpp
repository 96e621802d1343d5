/*
 * Turns one base-station record into one cloud task report. The tag picks the report's type, the
 * numeric status picks its state, and the failure text is passed on as it is. The tag is looked up
 * first, so an unknown one ends the call before an id is drawn or a request is sent.
 */
#include "taskmanager/handlers/base_station_record.h"

#include <optional>

#include "support/log.h"
#include "support/uuid.h"

namespace qv::taskmanager {
namespace {

struct BsJob {
  manage_task_map::TaskType type;
  const char* name;  // logged only
};

// Several tags share one job: both supply tags give a supply report and both self-clean tags a
// self-clean report.
std::optional<BsJob> JobOf(int tag) {
  switch (tag) {
    case task_center::SUPPLY_ALL:
    case task_center::SUPPLY_POWER_OUT: return BsJob{manage_task_map::BsTaskTypeSupply, "基站补给任务"};
    case task_center::DEEP_SELF_CLEAN_INSERT:
    case task_center::DEEP_SELF_CLEAN_FINAL: return BsJob{manage_task_map::BsTaskTypeSelfClean, "基站机器人自清洁任务"};
    default: return std::nullopt;
  }
}

// 0 is done and 1 is failed. Other values, such as 2 or -1, become waiting rather than an error.
manage_task_map::TaskReportStatus StatusOf(int outcome) {
  switch (outcome) {
    case 0: return manage_task_map::TaskReportStatusDone;
    case 1: return manage_task_map::TaskReportStatusFail;
    default: return manage_task_map::TaskReportStatusWait;
  }
}

}  // namespace

absl::Status UpsertBsRecord(const support::Context::Ptr& ctx, const task_manage::BsRecordData& record,
                            const clients::RetryableOpTaskReportClient& reports) {
  support::Infof("[upsertBsRecord]bs record info is %s", record.ShortDebugString());
  std::optional<BsJob> job = JobOf(record.tag());
  if (!job) return absl::InvalidArgumentError("unknown bs tag");
  // Each call draws a new id, so the same record handled twice makes two reports.
  absl::StatusOr<support::UUID> id = support::NewRandomUUID();
  if (!id.ok()) return id.status();
  support::Infof("task name is %s", job->name);

  manage_task_map::CreateTaskReportReq create;
  manage_task_map::TaskReport& report = *create.mutable_payload();
  *report.mutable_id() = support::ToPbUUID(*id);
  report.set_type(job->type);
  report.set_status(StatusOf(record.status()));
  report.set_fail_message(record.failmsg());
  return reports.CreateTaskReport(ctx, create).status();
}

}  // namespace qv::taskmanager
