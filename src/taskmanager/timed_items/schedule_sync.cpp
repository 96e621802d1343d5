/*
 * Brings the scheduler heap in line with the valid schedule list on disk, with cron_task_map_
 * recording which heap item belongs to which task id. The list is parsed first, then items of
 * unlisted tasks are removed, then each listed record is read and merged or pushed. An unreadable
 * list changes nothing, and an unreadable record affects only its own task.
 */
#include "taskmanager/timed_items/schedule_sync.h"

#include <vector>

#include "support/log.h"
#include "support/record_files.h"
#include "support/status.h"
#include "support/uuid.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {

void TaskSync::SyncTask() {
  // Try-lock lets an overlapping caller return at once instead of queuing a second sync.
  if (!mutex_.TryLock()) {
    support::Debugf("task sync is running");
    return;
  }
  const std::int64_t now = env_->clock();
  support::Debugf("task sync info is %d-%d", last_run_.load(), now);
  SyncValidTaskSchedule();
  last_run_ = now;
  mutex_.Unlock();
}

// Unlike SyncTask, this waits for a running sync to finish.
HeapItemRef TaskSync::ItemOf(const std::string& id_text) const {
  absl::MutexLock lock(&mutex_);
  auto it = cron_task_map_.find(id_text);
  return it == cron_task_map_.end() ? nullptr : it->second.item;
}

void TaskSync::SyncValidTaskSchedule() {
  std::vector<std::string> texts;
  if (absl::Status read = support::ReadAsJson(ScheduleListPath(kValidScheduleList), &texts); !read.ok()) {
    // A list that cannot be read says nothing about the schedules: keep them.
    support::Errorf("read file err, %s", support::Text(read));
    return;
  }
  std::vector<support::UUID> ids;
  std::set<std::string> listed;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    absl::StatusOr<support::UUID> id = support::UUID::Parse(text);
    if (!id.ok()) {
      support::Errorf("read file err, %s", support::Text(id.status()));
      continue;
    }
    ids.push_back(*id);
    // The parsed id is turned back into text, so that it matches the map keys however the list
    // spelled it.
    listed.insert(id->ToString());
  }
  UpdateCronTaskMap(listed);

  for (const support::UUID& id : ids) {
    const std::string id_text = id.ToString();
    manage_task_map::Task task;
    if (absl::Status read = ReadRecord(RecordKind::kTask, id, &task); !read.ok()) {
      // Keeps the task's item as it is until the file reads again.
      support::Errorf("read file err, %s", support::Text(read));
      continue;
    }
    std::shared_ptr<CleanTaskItem> fresh = NewCleanTaskItem(env_, std::move(task));
    auto it = cron_task_map_.find(id_text);
    if (it != cron_task_map_.end() && heap_.Contains(it->second.item)) {
      it->second.val->UpdateHeapVal(*fresh);
      // The merge may have changed the due time in place, so the heap has to be told to reposition
      // the item.
      heap_.Update(it->second.item);
      continue;
    }
    // New, pushed into a full heap before, or taken out by the runner.
    support::Debugf("new task:%s,run time %d", id_text, fresh->GetV());
    // Heap and map entry share one object, which is why a later merge through val reaches the
    // queued item.
    HeapItemRef item = heap_.Push(fresh);
    cron_task_map_[id_text] = Entry{std::move(item), std::move(fresh)};
  }
}

void TaskSync::UpdateCronTaskMap(const std::set<std::string>& listed) {
  for (auto it = cron_task_map_.begin(); it != cron_task_map_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    heap_.Remove(it->second.item);
    // The iterator returned by erase replaces the old one, which is no longer valid.
    it = cron_task_map_.erase(it);
  }
}

}  // namespace qv::taskmanager
