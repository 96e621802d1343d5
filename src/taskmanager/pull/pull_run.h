#pragma once
// One run of the resource pull, with its per-pull state. Internal to the
// pull's files.
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "cloud/operate_edit_layout.pb.h"
#include "cloud/operate_task.pb.h"
#include "cloud/operate_zone.pb.h"
#include "support/uuid.h"
#include "taskmanager/pull/job_group.h"
#include "taskmanager/pull/pull.h"
#include "taskmanager/pull/reads.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager::pull_internal {

class ResourcePull {
 public:
  explicit ResourcePull(const PullEnv& env);
  absl::Status Run();

 private:
  // Each step gives OK to go on with the next task or sub-task (also when
  // it skips one), an error to end the pull.
  absl::Status TaskSteps(const manage_task_map::Task& task);
  absl::Status NewTask(const manage_task_map::Task& task, const support::UUID& source_id, const support::UUID& own_id,
                       bool immediate);
  absl::Status SubTaskSteps(const utils::UUID& sub_task_id, const manage_task_map::Task& task);
  absl::StatusOr<std::vector<manage_task_map::EditLayouts>> CollectEditLayouts(const manage_task_map::ZoneData& zone);
  void StartZoneJobs(const support::UUID& zone_id, const support::UUID& info_id,
                     const manage_task_map::ZoneData& zone, const manage_task_map::ZoneInfo& info);
  void StartMapDataJob(const utils::UUID& map_id);
  void Launch(const manage_task_map::Task& task, const support::UUID& own_id);
  absl::Status SaveScheduleLists() const;

  const PullEnv& env_;
  PullCloud cloud_;
  std::vector<std::string> valid_;
  std::vector<std::string> invalid_;
  absl::flat_hash_set<std::string> invalid_seen_;
  // Last: its end waits for the jobs, which use the members above.
  JobGroup group_;
};

// Whether the record file exists; a failed status query counts as absent.
bool HasRecord(RecordKind kind, const support::UUID& id);

}  // namespace qv::taskmanager::pull_internal
