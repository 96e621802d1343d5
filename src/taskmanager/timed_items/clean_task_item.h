#pragma once
// The clean-task item: starts one scheduled task when its cron expression
// comes due in the task's time zone.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "cloud/operate_task.pb.h"
#include "taskmanager/scheduler/clock.h"
#include "taskmanager/scheduler/item.h"

namespace qv::taskmanager {

// Task launch: (task record, id text of the task's `Id`) -> error value.
using RunTaskNowFn = std::function<absl::Status(const manage_task_map::Task& task, const std::string& id_text)>;

// What every clean-task item shares.
struct CleanTaskEnv {
  UnixClock clock = SystemUnixSeconds;
  RunTaskNowFn run_task_now;
};

// The task's next cron time strictly after `now`; kNoRunTime when the
// expression has no further match.
absl::StatusOr<std::int64_t> NextTaskRunTime(const manage_task_map::Task& task, std::int64_t now);

class CleanTaskItem final : public HeapVal {
 public:
  // `run` is the due time, kNoRunTime for none.
  CleanTaskItem(std::shared_ptr<const CleanTaskEnv> env, manage_task_map::Task task, std::int64_t run);

  std::int64_t GetV() const override { return run_.load(); }
  bool HasNext() override { return false; }
  void Run() override;
  bool UpdateHeapVal(const HeapVal& other) override ABSL_LOCKS_EXCLUDED(mutex_);
  bool UpdateV() override;
  bool SkipLate(std::int64_t now) override;
  std::string ToText() const override;

  // The task record the item holds now.
  std::shared_ptr<const manage_task_map::Task> Task() const ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  bool MoveToNextTime(std::int64_t now);

  const std::shared_ptr<const CleanTaskEnv> env_;
  mutable absl::Mutex mutex_;
  std::shared_ptr<const manage_task_map::Task> task_ ABSL_GUARDED_BY(mutex_);  // replaced whole
  std::atomic<std::int64_t> run_;
};

// An item due at the task's next cron time. When that cannot be computed
// ("get utc time error: %s") the item has no usable time: it sinks below
// all others and never runs until a merge brings a time.
std::shared_ptr<CleanTaskItem> NewCleanTaskItem(std::shared_ptr<const CleanTaskEnv> env, manage_task_map::Task task);

}  // namespace qv::taskmanager
