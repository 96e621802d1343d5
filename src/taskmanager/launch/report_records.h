#pragma once
// The reports of a launch: the waiting task report and its sub-task reports,
// each saved locally and created in the cloud, and the failure mark of a
// task report.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "clients/retrying_clients.h"
#include "cloud/operate_sub_task.pb.h"
#include "cloud/operate_task.pb.h"
#include "cloud/operate_task_report.pb.h"
#include "support/context.h"
#include "support/uuid.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {

inline constexpr absl::Duration kLaunchDeadline = absl::Seconds(10);

using SubTaskRelations = google::protobuf::RepeatedPtrField<manage_task_map::SubTaskRelation>;

// The sub-task report made for one position (a relation's `order`).
struct SubTaskReportId {
  support::UUID sub_task_id;
  support::UUID report_id;
};

// The ids of the reports made for a launch; sub-task reports by position.
struct WaitRecords {
  support::UUID task_report_id;
  std::vector<SubTaskReportId> sub_task_reports;
};

// Saves a report file; a failed save is logged and the caller goes on.
void SaveReport(RecordKind kind, const support::UUID& id, const google::protobuf::Message& report);

// A task report as last stored: with `local`, its file, first created once
// more in the cloud (one try, answer ignored) since its creation there may
// have failed; otherwise the cloud's copy ("report not found" when the
// answer holds none).
absl::StatusOr<manage_task_map::TaskReport> StoredTaskReport(const support::Context::Ptr& ctx,
                                                             const clients::RetryableOpTaskReportClient& reports,
                                                             const support::UUID& id, bool local);

class ReportRecords {
 public:
  explicit ReportRecords(std::shared_ptr<const clients::RetryableOpTaskReportClient> reports,
                         absl::Duration deadline = kLaunchDeadline)
      : reports_(std::move(reports)), deadline_(deadline) {}

  // Creates the waiting task report, then one sub-task report per position
  // 1..n, each saved locally and created in the cloud (up to 3 tries each,
  // all within one deadline); a failed cloud creation is logged and the
  // launch goes on. "order illegal" for an `order` outside 1..n, before
  // anything exists. Two relations at one position leave another one empty
  // ("pbUuid is nil"); that error, or an unreadable sub-task file, stops the
  // creations there and leaves the reports made so far, all waiting.
  absl::StatusOr<WaitRecords> AddWaitRecord(const manage_task_map::Task& task, const SubTaskRelations& relations) const;

  // Marks the task report failed with `failure`, in the cloud and locally,
  // starting from the stored report (the local file when there is one).
  // Gives the cloud update's error.
  absl::Status UpdateFailRecord(const std::string& id_text, const std::string& failure) const;

 private:
  // Creates the sub-task report of `sub_task_id` under the task report.
  absl::StatusOr<SubTaskReportId> AddSubTaskReport(const support::Context::Ptr& ctx, const utils::UUID& task_report_id,
                                                   const utils::UUID* sub_task_id) const;

  std::shared_ptr<const clients::RetryableOpTaskReportClient> reports_;
  absl::Duration deadline_;
};

}  // namespace qv::taskmanager
