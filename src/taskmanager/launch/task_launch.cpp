#include "taskmanager/launch/task_launch.h"

#include <optional>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "clients/call.h"
#include "messages/json_form.h"
#include "support/context.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::ListSubTaskRelationResp;
using manage_task_map::Task;

// The orders must be a permutation of 1..n.
absl::Status CheckOrders(const ListSubTaskRelationResp& relations) {
  const int n = relations.results_size();
  std::vector<bool> taken(n + 1, false);
  for (const auto& relation : relations.results()) {
    const int order = relation.order();
    if (order < 1 || order > n || taken[order]) return absl::InvalidArgumentError("order illegal");
    taken[order] = true;
  }
  return absl::OkStatus();
}

std::string ReportIdsText(const WaitRecords& ids, const std::vector<LaunchSubTask>& sub_tasks) {
  std::vector<std::string> entries;
  for (size_t i = 0; i < sub_tasks.size(); ++i) {
    entries.push_back(absl::StrCat(sub_tasks[i].sub_task_id.ToString(), ":", ids.sub_task_report_ids[i].ToString()));
  }
  return absl::StrCat("map[", absl::StrJoin(entries, " "), "]");
}

}  // namespace

absl::StatusOr<wc_clean_task::WcCleanSubTaskDesc> FromJsonDesc(std::string_view json) {
  wc_clean_task::WcCleanSubTaskDesc desc;
  if (absl::Status decoded = messages::FromJson(json, &desc); !decoded.ok()) return decoded;
  return desc;
}

bool IsPoseEmpty(const pose::Pose& pose) { return pose.x() == 0 && pose.y() == 0 && pose.yaw() == 0; }

absl::StatusOr<std::vector<LaunchSubTask>> ReadLaunchSubTasks(const ListSubTaskRelationResp& relations) {
  if (absl::Status orders = CheckOrders(relations); !orders.ok()) return orders;
  std::vector<std::optional<LaunchSubTask>> by_position(relations.results_size());
  for (const auto& relation : relations.results()) {
    support::Infof("v = %s", relation.ShortDebugString());
    LaunchSubTask entry;
    absl::StatusOr<support::UUID> id =
        support::ToUUID(relation.has_sub_task_id() ? &relation.sub_task_id() : nullptr);
    if (!id.ok()) {
      support::Errorf("[RunTaskNow] get sub task ids error: %s", support::Text(id.status()));
      return id.status();
    }
    entry.sub_task_id = *id;
    if (absl::Status read = ReadRecord(RecordKind::kSubTask, *id, &entry.sub_task); !read.ok()) {
      support::Errorf("[RunTaskNow] get sub task error: %s", support::Text(read));
      return read;
    }
    support::Infof("subtask = %s", entry.sub_task.ShortDebugString());
    absl::StatusOr<wc_clean_task::WcCleanSubTaskDesc> desc = FromJsonDesc(entry.sub_task.desc());
    if (!desc.ok()) {
      support::Errorf("[RunTaskNow] unmarshal sub task desc error: %s", support::Text(desc.status()));
      return desc.status();
    }
    entry.desc = *std::move(desc);
    by_position[relation.order() - 1] = std::move(entry);
  }
  std::vector<LaunchSubTask> sub_tasks;
  for (auto& entry : by_position) sub_tasks.push_back(*std::move(entry));
  return sub_tasks;
}

wc_clean_task::WcCleanTaskDesc BuildTaskDesc(const Task& task, const WaitRecords& ids,
                                             const std::vector<LaunchSubTask>& sub_tasks) {
  wc_clean_task::WcCleanTaskDesc desc;
  *desc.mutable_id() = support::ToPbUUID(ids.task_report_id);
  desc.set_name(task.name());
  desc.set_task_type(task.wccleantasktype());
  for (size_t i = 0; i < sub_tasks.size(); ++i) {
    wc_clean_task::WcCleanSubTaskDesc* sub = desc.add_sub_task_desc();
    *sub = sub_tasks[i].desc;
    *sub->mutable_id() = support::ToPbUUID(ids.sub_task_report_ids[i]);
  }
  if (task.has_observationpoint() && !IsPoseEmpty(task.observationpoint())) {
    *desc.mutable_observation_point() = task.observationpoint();
  }
  desc.set_comp_clean_mode(task.comp_clean_mode());
  desc.set_demo_mode(task.demo_mode());
  return desc;
}

TaskLauncher::TaskLauncher(std::shared_ptr<const clients::RetryableOpTaskReportClient> reports,
                           std::shared_ptr<clients::RobotProxyClient> robot_proxy, absl::Duration deadline)
    : records_(std::move(reports), deadline), robot_proxy_(std::move(robot_proxy)), deadline_(deadline) {}

absl::Status TaskLauncher::RunTaskNow(const Task& task, const std::string& id_text) const {
  support::Infof("task id is %s", id_text);
  absl::StatusOr<support::UUID> source_id = SourceIdOf(task);
  if (!source_id.ok()) {
    support::Errorf("task id to uuid failed: %s", support::Text(source_id.status()));
    return source_id.status();
  }
  support::Infof("task id = %s", source_id->ToString());

  ListSubTaskRelationResp relations;
  if (absl::Status read = ReadRecord(RecordKind::kTaskRelation, *source_id, &relations); !read.ok()) {
    support::Errorf("get sub task relation error: %s", support::Text(read));
    return read;
  }
  support::Infof("relation = %s", relations.ShortDebugString());

  absl::StatusOr<std::vector<LaunchSubTask>> sub_tasks = ReadLaunchSubTasks(relations);
  if (!sub_tasks.ok()) {
    support::Errorf("[RunTaskNow] check sub tasks error: %s", support::Text(sub_tasks.status()));
    return sub_tasks.status();
  }
  absl::StatusOr<WaitRecords> ids = records_.AddWaitRecord(task, *sub_tasks);
  if (!ids.ok()) return ids.status();
  support::Infof("sub_ids = %s", relations.ShortDebugString());
  support::Infof("sub_task_report_ids = %s", ReportIdsText(*ids, *sub_tasks));

  rosproxy::TaskReq request;
  *request.mutable_wccleantaskdesc() = BuildTaskDesc(task, *ids, *sub_tasks);
  support::Context::Ptr ctx = support::Context::WithTimeout(support::Context::Background(), deadline_);
  support::Infof("TaskDesc is %s", request.wccleantaskdesc().ShortDebugString());
  absl::Status sent =
      clients::Call<clients::RobotProxyClient>(ctx, *robot_proxy_, &clients::RobotProxyClient::DoTask, request)
          .status();
  if (!sent.ok()) {
    // Its own failures are logged there; the launch's error stays DoTask's.
    records_.UpdateFailRecord(ids->task_report_id.ToString(), absl::StrCat("do task fail,err is ", support::Text(sent)))
        .IgnoreError();
    support::Errorf("RunTaskNow error: %s", support::Text(sent));
    return sent;
  }
  return absl::OkStatus();
}

}  // namespace qv::taskmanager
