/*
 * Works out when a cron-scheduled task is next due and keeps the task as a heap item that launches
 * it. The due time is an atomic, while the task record is an immutable snapshot swapped under the
 * mutex, so a merge can replace the record while a run still uses the old one. An item launches
 * only if its id is absent from the invalid list, which is read from disk at each run.
 */
#include "taskmanager/timed_items/clean_task_item.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <vector>

#include "absl/strings/str_format.h"
#include "absl/time/time.h"
#include "support/log.h"
#include "support/record_files.h"
#include "support/status.h"
#include "support/uuid.h"
#include "taskmanager/scheduler/cron_time.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {

absl::StatusOr<std::int64_t> NextTaskRunTime(const manage_task_map::Task& task, std::int64_t now) {
  absl::StatusOr<std::optional<absl::Time>> next =
      GetUTCTimeFromNowByCronTime(task.cron(), task.timezone(), absl::FromUnixSeconds(now));
  if (!next.ok()) return next.status();
  if (!next->has_value()) return kNoRunTime;
  return absl::ToUnixSeconds(**next);
}

CleanTaskItem::CleanTaskItem(std::shared_ptr<const CleanTaskEnv> env, manage_task_map::Task task, std::int64_t run)
    : env_(std::move(env)), task_(std::make_shared<const manage_task_map::Task>(std::move(task))), run_(run) {}

std::shared_ptr<const manage_task_map::Task> CleanTaskItem::Task() const {
  absl::MutexLock lock(&mutex_);
  return task_;
}

void CleanTaskItem::Run() {
  // The snapshot keeps the record alive without the lock, so a long launch does not block a merge.
  const std::shared_ptr<const manage_task_map::Task> task = Task();
  absl::StatusOr<support::UUID> id = support::ToUUID(task->has_id() ? &task->id() : nullptr);
  if (!id.ok()) {
    support::Errorf("run task uuid parse error: %s", support::Text(id.status()));
    return;
  }
  const std::string id_text = id->ToString();
  std::vector<std::string> invalid;  // missing or unreadable: nothing is invalid
  if (!support::ReadAsJson(ScheduleListPath(kInvalidScheduleList), &invalid).ok()) invalid.clear();
  // Ids are compared as text, so a list entry matches only in the form that ToString gives.
  if (std::find(invalid.begin(), invalid.end(), id_text) != invalid.end()) {
    support::Infof("task is invalid,id is %s", id_text);
    return;
  }
  if (env_->run_task_now) (void)env_->run_task_now(*task, id_text);  // it logs its own failures
}

bool CleanTaskItem::UpdateHeapVal(const HeapVal& other) {
  const auto* fresh = dynamic_cast<const CleanTaskItem*>(&other);
  if (fresh == nullptr) return false;
  // Read before this item's lock is taken, so two item locks are never held together.
  std::shared_ptr<const manage_task_map::Task> fresh_task = fresh->Task();
  absl::MutexLock lock(&mutex_);
  // With an unchanged schedule the old due time stays. If a daily 08:00 task is still waiting at
  // 08:00:05, the fresh item already points to tomorrow, and taking its time would lose today's
  // run.
  if (task_->cron() != fresh_task->cron() || task_->timezone() != fresh_task->timezone()) {
    run_ = fresh->GetV();
  }
  task_ = std::move(fresh_task);
  return true;
}

bool CleanTaskItem::MoveToNextTime(std::int64_t now) {
  absl::StatusOr<std::int64_t> next = NextTaskRunTime(*Task(), now);
  if (!next.ok()) {
    support::Errorf("update run time error: %s", support::Text(next.status()));
    // The old due time stays in place on failure; the result tells the caller that it did not
    // move.
    return false;
  }
  run_ = *next;  // no further match: no usable time, the item sinks
  return true;
}

bool CleanTaskItem::UpdateV() { return MoveToNextTime(env_->clock()); }

bool CleanTaskItem::SkipLate(std::int64_t now) { return MoveToNextTime(now); }

std::string CleanTaskItem::ToText() const {
  return absl::StrFormat("CleanTaskItem{Task:%s run:%d}", Task()->ShortDebugString(), GetV());
}

std::shared_ptr<CleanTaskItem> NewCleanTaskItem(std::shared_ptr<const CleanTaskEnv> env, manage_task_map::Task task) {
  absl::StatusOr<std::int64_t> next = NextTaskRunTime(task, env->clock());
  if (!next.ok()) support::Errorf("get utc time error: %s", support::Text(next.status()));
  // An error and an expression without further match both end as kNoRunTime, but only the error is
  // logged.
  const std::int64_t run = next.ok() ? *next : kNoRunTime;
  return std::make_shared<CleanTaskItem>(std::move(env), std::move(task), run);
}

}  // namespace qv::taskmanager
