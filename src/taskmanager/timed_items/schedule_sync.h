#pragma once
// Schedule synchronisation: carries the valid schedule list and the task
// files that the pull writes into the scheduler heap. It pushes a clean-task
// item for each listed task without one, merges the current task record
// into the items of listed tasks, and removes the items of tasks no longer
// listed. One sync runs at a time; a sync that finds one running is skipped.
//
// Lock order: the sync lock (taken by try-lock), then the heap lock (taken
// by each heap operation on its own, never held while the sync lock is
// taken).
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "taskmanager/timed_items/clean_task_item.h"
#include "taskmanager/scheduler/min_heap.h"

namespace qv::taskmanager {

class TaskSync {
 public:
  TaskSync(MinHeap& heap, std::shared_ptr<const CleanTaskEnv> env) : heap_(heap), env_(std::move(env)) {}

  // One sync, or nothing when another is running.
  void SyncTask() ABSL_LOCKS_EXCLUDED(mutex_);
  // Unix seconds at which the last completed sync started; 0 before the first.
  std::int64_t LastRun() const { return last_run_.load(); }
  // The heap item the sync keeps for a task id text; none when there is none.
  HeapItemRef ItemOf(const std::string& id_text) const ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  struct Entry {
    HeapItemRef item;  // none when the heap was full
    std::shared_ptr<CleanTaskItem> val;
  };

  void SyncValidTaskSchedule() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void UpdateCronTaskMap(const std::set<std::string>& listed) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  MinHeap& heap_;
  const std::shared_ptr<const CleanTaskEnv> env_;
  mutable absl::Mutex mutex_;  // the sync lock
  std::atomic<std::int64_t> last_run_{0};
  std::map<std::string, Entry> cron_task_map_ ABSL_GUARDED_BY(mutex_);  // by task id text
};

}  // namespace qv::taskmanager
