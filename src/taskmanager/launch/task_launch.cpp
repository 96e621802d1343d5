/*
 * Turns a stored task into one DoTask request to the robot. RunTaskNow drives the sequence: it
 * resolves the task's id, reads the relations file, has the report records created, builds the
 * sub-task descriptions and sends the assembled message. The report ids tie the steps together,
 * since the descriptions go out under the ids of the reports and not those of the task and
 * sub-tasks. The records must therefore exist before SubTaskDescs and BuildTaskDesc can run. An
 * error ends the launch at once, and a failed DoTask is also written to the task report.
 */
#include "taskmanager/launch/task_launch.h"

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
using wc_clean_task::WcCleanSubTaskDesc;

// For the log only: one entry with sub-task a and report b gives "map[a:b]", and no entries give
// "map[]".
std::string ReportIdsText(const WaitRecords& ids) {
  std::vector<std::string> entries;
  for (const SubTaskReportId& entry : ids.sub_task_reports) {
    entries.push_back(absl::StrCat(entry.sub_task_id.ToString(), ":", entry.report_id.ToString()));
  }
  return absl::StrCat("map[", absl::StrJoin(entries, " "), "]");
}

// The description of one relation's sub-task, read from its file.
absl::StatusOr<WcCleanSubTaskDesc> ReadSubTaskDesc(const manage_task_map::SubTaskRelation& relation) {
  // An absent id goes in as a null pointer, so that ToUUID can tell a missing field from the
  // default message protobuf would return for it.
  absl::StatusOr<support::UUID> id = support::ToUUID(relation.has_sub_task_id() ? &relation.sub_task_id() : nullptr);
  if (!id.ok()) {
    support::Errorf("[RunTaskNow] get sub task ids error: %s", support::Text(id.status()));
    return id.status();
  }
  manage_task_map::SubTask sub_task;
  if (absl::Status read = ReadRecord(RecordKind::kSubTask, *id, &sub_task); !read.ok()) {
    support::Errorf("[RunTaskNow] get sub task error: %s", support::Text(read));
    return read;
  }
  support::Infof("subtask = %s", sub_task.ShortDebugString());
  // The description is JSON text held inside the stored sub-task, so a record that was read
  // without error can still fail here.
  absl::StatusOr<WcCleanSubTaskDesc> desc = FromJsonDesc(sub_task.desc());
  if (!desc.ok()) {
    support::Errorf("[RunTaskNow] unmarshal sub task desc error: %s", support::Text(desc.status()));
  }
  return desc;
}

}  // namespace

absl::StatusOr<wc_clean_task::WcCleanSubTaskDesc> FromJsonDesc(std::string_view json) {
  wc_clean_task::WcCleanSubTaskDesc desc;
  // On a decode error the status is returned in place of desc, so a partly filled message never
  // reaches the caller.
  if (absl::Status decoded = messages::FromJson(json, &desc); !decoded.ok()) return decoded;
  return desc;
}

bool IsPoseEmpty(const pose::Pose& pose) { return pose.x() == 0 && pose.y() == 0 && pose.yaw() == 0; }

absl::StatusOr<std::vector<WcCleanSubTaskDesc>> SubTaskDescs(const SubTaskRelations& relations,
                                                             const WaitRecords& ids) {
  const size_t n = ids.sub_task_reports.size();
  // Sized up front so that the result follows the relations' orders and not the file: orders 2, 1
  // in the file fill descs[1] and then descs[0].
  std::vector<WcCleanSubTaskDesc> descs(n);
  for (const manage_task_map::SubTaskRelation& relation : relations) {
    support::Infof("v = %s", relation.ShortDebugString());
    absl::StatusOr<WcCleanSubTaskDesc> desc = ReadSubTaskDesc(relation);
    if (!desc.ok()) return desc.status();
    // The reports exist, so the orders are 1..n, each once.
    const size_t position = relation.order();
    // Guards the position - 1 index below: order 0 would wrap round to a huge index, and order n +
    // 1 would lie past the end.
    if (position < 1 || position > n) return absl::InternalError("order illegal");
    // Stamped by position: a sub-task that appears twice gets the report
    // of each of its positions.
    *desc->mutable_id() = support::ToPbUUID(ids.sub_task_reports[position - 1].report_id);
    descs[position - 1] = *std::move(desc);
  }
  return descs;
}

// Takes the vector by value so that the sub-task messages can be moved into the result. Their
// order in the vector becomes their order in the message.
wc_clean_task::WcCleanTaskDesc BuildTaskDesc(const Task& task, const support::UUID& task_report_id,
                                             std::vector<WcCleanSubTaskDesc> sub_task_descs) {
  wc_clean_task::WcCleanTaskDesc desc;
  *desc.mutable_id() = support::ToPbUUID(task_report_id);
  desc.set_name(task.name());
  desc.set_task_type(task.wccleantasktype());
  for (WcCleanSubTaskDesc& sub : sub_task_descs) *desc.add_sub_task_desc() = std::move(sub);
  // A missing point and an all-zero one are treated alike: the field stays unset, so its presence
  // in the message means a non-zero pose.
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

// The id and the relations are read first, so that a failure there ends the launch before any
// report is created. OK says only that the DoTask call succeeded.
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

  absl::StatusOr<WaitRecords> ids = records_.AddWaitRecord(task, relations.results());
  if (!ids.ok()) return ids.status();
  support::Infof("sub_ids = %s", relations.ShortDebugString());
  support::Infof("sub_task_report_ids = %s", ReportIdsText(*ids));

  // A failure from here on leaves the reports waiting.
  absl::StatusOr<std::vector<WcCleanSubTaskDesc>> sub_task_descs = SubTaskDescs(relations.results(), *ids);
  if (!sub_task_descs.ok()) return sub_task_descs.status();
  rosproxy::TaskReq request;
  *request.mutable_wccleantaskdesc() = BuildTaskDesc(task, ids->task_report_id, *std::move(sub_task_descs));
  // The timeout starts here, after the report creations and the file reads, so the time they took
  // is not taken from DoTask's.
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
