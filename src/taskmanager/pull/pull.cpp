/*
 * Drives one pull from top to bottom: robot record, task list, the steps of each task in list
 * order, then the schedule lists. Record files double as progress marks, so what a task needs
 * depends on which files exist for its ids. A new task goes through its relations, sub-tasks and
 * compartment requests before its own file is written, and an immediate one is launched after
 * that. A step that gives OK lets the loop go on, even when it skipped something; an error ends
 * the pull before the schedule lists are written.
 */
#include "taskmanager/pull/pull.h"

#include <exception>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "absl/strings/str_join.h"
#include "support/log.h"
#include "support/record_files.h"
#include "support/status.h"
#include "taskmanager/launch/task_launch.h"
#include "taskmanager/pull/compartment.h"
#include "taskmanager/pull/pull_run.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace pull_internal {
namespace {

using manage_task_map::Task;

std::string TasksText(const std::vector<Task>& tasks) {
  return absl::StrCat(
      "[", absl::StrJoin(tasks, " ", [](std::string* out, const Task& task) { out->append(task.ShortDebugString()); }),
      "]");
}

absl::Status SaveTask(const Task& task, const support::UUID& source_id) {
  absl::Status saved = SaveRecord(RecordKind::kTask, source_id, &task);
  if (!saved.ok()) support::Errorf("save task file error: %s", support::Text(saved));
  return saved;
}

// A schedule list as a compact JSON array of id texts.
absl::Status SaveList(std::string_view name, const std::vector<std::string>& ids, std::string_view label) {
  support::Infof("len is %s %d ,%s is [%s]", std::string(label), ids.size(), std::string(label), absl::StrJoin(ids, " "));
  // An empty vector still dumps as [], so the file holds an array even when no task qualified.
  absl::Status saved = support::SaveAsJson(FolderOf(RecordKind::kSchedule), name, nlohmann::json(ids).dump());
  if (!saved.ok()) support::Errorf("save %s schedule error: %s", std::string(name), support::Text(saved));
  return saved;
}

}  // namespace

bool HasRecord(RecordKind kind, const support::UUID& id) {
  absl::StatusOr<bool> exists = RecordExists(kind, id);
  return exists.ok() && *exists;
}

// Only a reference to the environment is kept, so it must outlive this object.
ResourcePull::ResourcePull(const PullEnv& env) : env_(env), cloud_(env.clients, env.call_deadline) {}

absl::Status ResourcePull::Run() {
  absl::StatusOr<support::UUID> cached = env_.identity->DeviceId();
  const std::string robot_id = cached.ok() ? cached->ToString() : "";
  absl::StatusOr<robot_api_server::RobotInfo> robot = cloud_.GetRobotInfo(robot_id);
  // Failing to read the robot record is only logged and the tasks are still pulled, whereas
  // failing to save it ends the pull.
  if (!robot.ok()) {
    support::Error("get robot info err :", support::Text(robot.status()));
  } else if (absl::Status saved = support::SaveAsPb(FolderOf(RecordKind::kDevice), robot_id, &*robot); !saved.ok()) {
    support::Error("save robot info err :", support::Text(saved));
    return saved;
  }

  absl::StatusOr<support::UUID> robot_uuid = env_.robot_uuid();
  absl::StatusOr<std::vector<Task>> tasks =
      robot_uuid.ok() ? cloud_.GetTasks(*robot_uuid) : absl::StatusOr<std::vector<Task>>(robot_uuid.status());
  if (!tasks.ok()) {
    support::Error("get tasks err :", support::Text(tasks.status()));
    return tasks.status();
  }
  support::Infof("tasks len : %d, tasks is %s", tasks->size(), TasksText(*tasks));
  for (const Task& task : *tasks) {
    if (absl::Status stepped = TaskSteps(task); !stepped.ok()) return stepped;
  }
  return SaveScheduleLists();
}

absl::Status ResourcePull::TaskSteps(const Task& task) {
  absl::StatusOr<support::UUID> own_id = support::ToUUID(task.has_id() ? &task.id() : nullptr);
  // The own id names the executed marker and the launch, so a task without a valid one is passed
  // over.
  if (!own_id.ok()) return absl::OkStatus();
  const bool immediate = task.scheduletype() == manage_task_map::ScheduleTypeImmediate;
  // The marker covers launches that have ended, the in-flight set those still running. Both are
  // needed, since the marker is written only at the end.
  if (immediate && (HasRecord(RecordKind::kExecutedTask, *own_id) || env_.launching->Contains(own_id->ToString()))) {
    return absl::OkStatus();
  }
  // From here the source id names the task file, the relations and the schedule entries, while the
  // own id stays with the launch.
  absl::StatusOr<support::UUID> source_id = SourceIdOf(task);
  if (!source_id.ok()) {
    support::Error("get task id err :", support::Text(source_id.status()));
    return absl::OkStatus();
  }
  const std::string source_text = source_id->ToString();
  // The set keeps a source id from entering the invalid list twice. A disabled scheduled task is
  // also added to the valid list below, so it appears in both.
  if (!immediate && task.isdisabled() == manage_task_map::Disabled && invalid_seen_.insert(source_text).second) {
    invalid_.push_back(source_text);
  }
  const bool recorded = HasRecord(RecordKind::kTask, *source_id);
  if (!immediate) {
    valid_.push_back(source_text);
    // A scheduled task that is already on file only has its record saved again from the new
    // answer; its sub-tasks are not pulled anew.
    if (recorded) return SaveTask(task, *source_id);
  } else if (recorded) {
    // The source task's file stays as it is: an immediate task never
    // replaces a record that is there.
    Launch(task, *own_id);
    return absl::OkStatus();
  }
  return NewTask(task, *source_id, *own_id, immediate);
}

absl::Status ResourcePull::NewTask(const Task& task, const support::UUID& source_id, const support::UUID& own_id,
                                   bool immediate) {
  // Runs alongside the steps below. Its result is picked up by the next Wait in SubTaskSteps,
  // where a failure ends the pull.
  StartMapDataJob(task.mapid());
  absl::StatusOr<manage_task_map::ListSubTaskRelationResp> relations =
      cloud_.GetSubTaskIdsByTaskId(support::ToPbUUID(source_id));
  if (!relations.ok()) {
    support::Errorf("get sub task ids error: %s", support::Text(relations.status()));
    // No task file has been written at this point, so the next pull treats the task as new again.
    return absl::OkStatus();
  }
  if (!HasRecord(RecordKind::kTaskRelation, source_id)) {
    if (absl::Status saved = SaveRecord(RecordKind::kTaskRelation, source_id, &*relations); !saved.ok()) {
      support::Errorf("save map data error: %s", support::Text(saved));
      return saved;
    }
  }
  for (const manage_task_map::SubTaskRelation& relation : relations->results()) {
    if (absl::Status stepped = SubTaskSteps(relation.sub_task_id(), task); !stepped.ok()) return stepped;
  }
  // A second loop, because this step needs the sub-task files written by the first. A sub-task
  // skipped there without leaving a file gives an error here, which keeps the task file below from
  // being written.
  for (const manage_task_map::SubTaskRelation& relation : relations->results()) {
    if (absl::Status asked = RequestCompartmentDownloads(cloud_, relation.sub_task_id()); !asked.ok()) return asked;
  }
  if (absl::Status saved = SaveTask(task, source_id); !saved.ok()) return saved;
  if (immediate) Launch(task, own_id);
  return absl::OkStatus();
}

void ResourcePull::Launch(const Task& task, const support::UUID& own_id) {
  const std::string id_text = own_id.ToString();
  if (!env_.launching->Begin(id_text)) return;
  // The callback may run after this pull has ended, so it holds copies and a shared pointer and
  // never touches this object.
  auto mark_executed = [launching = env_.launching, own_id, id_text] {
    // The marker is written before the id leaves the in-flight set. In the other order, a pull
    // running in between would find neither and launch the task a second time.
    if (absl::Status marked = SaveRecord(RecordKind::kExecutedTask, own_id, nullptr); !marked.ok()) {
      support::Error("save executed task err :", support::Text(marked));
    }
    launching->End(id_text);
  };
  // Not started: no marker, the next pull tries again.
  if (!env_.start_launch(task, id_text, std::move(mark_executed))) env_.launching->End(id_text);
}

absl::Status ResourcePull::SaveScheduleLists() const {
  if (absl::Status saved = SaveList(kValidScheduleList, valid_, "validTask"); !saved.ok()) return saved;
  return SaveList(kInvalidScheduleList, invalid_, "invalidTask");
}

}  // namespace pull_internal

absl::Status PullResource(const PullEnv& env) { return pull_internal::ResourcePull(env).Run(); }

StartLaunch DetachedLaunch(std::shared_ptr<const TaskLauncher> launcher) {
  return [launcher = std::move(launcher)](const manage_task_map::Task& task, const std::string& id_text,
                                          std::function<void()> ended) {
    try {
      // The thread is detached and can outlast the caller's arguments, so it owns copies of the
      // task and the text and shares the launcher.
      std::thread([launcher, task, id_text, ended = std::move(ended)] {
        launcher->RunTaskNow(task, id_text).IgnoreError();
        ended();
      }).detach();
      return true;
    } catch (const std::exception& error) {
      support::Errorf("[RunTaskNow] cannot start the launch of %s: %s", id_text, error.what());
      return false;
    }
  };
}

}  // namespace qv::taskmanager
