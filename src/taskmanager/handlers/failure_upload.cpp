/*
 * Sends failure events to the cloud, either one history event or a whole list of current ones in
 * parallel. Both paths first bring the cloud's last-event time for this device and failure type up
 * to date, and an error there ends the call before an event is sent. The events are then stamped
 * with the robot's identity, the type and the present time, and created in the cloud. A history
 * event is also saved locally. A failed create reaches the caller as Unavailable, whatever code
 * the cloud gave.
 */
#include "taskmanager/handlers/failure_upload.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <google/protobuf/util/time_util.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using clients::OperateDiagEventInfoServerClient;
using google::protobuf::util::TimeUtil;
using manage_task_map::DiagEventInfo;
using manage_task_map::FailureType;

constexpr char kHistoryPrefix[] = "[UploadHistoryFailure] ";

// `status`, logged as "<prefix><what> err: <error>" when it is an error.
absl::Status Logged(absl::Status status, const char* prefix, const char* what) {
  if (!status.ok()) support::Errorf("%s%s err: %s", prefix, what, support::Text(status));
  return status;
}

// Sets the message's `device_id`, or leaves it absent without a device id.
template <typename Message>
void SetDeviceId(Message& message, const std::optional<utils::UUID>& device_id) {
  if (device_id) {
    *message.mutable_device_id() = *device_id;
  } else {
    // Needed because the message may be a caller's event that already carries an id.
    message.clear_device_id();
  }
}

}  // namespace

// An unreadable id is not an error here: the upload goes on, with the field left out of the filter
// and the events.
std::optional<utils::UUID> FailureUpload::DeviceId() const {
  absl::StatusOr<support::UUID> id = env_.identity->DeviceId();
  if (!id.ok()) return std::nullopt;
  return support::ToPbUUID(*id);
}

// Lists the matching record, then updates it if there is one and creates it otherwise. `time` is a
// function so that the time is read only after the listing has succeeded.
absl::Status FailureUpload::KeepLastDiagEventTime(const support::Context::Ptr& ctx,
                                                  const std::optional<utils::UUID>& device_id, FailureType type,
                                                  const std::function<absl::StatusOr<Timestamp>()>& time,
                                                  const char* log_prefix) const {
  manage_task_map::ListLastDiagEventTimeReq list;
  SetDeviceId(*list.mutable_filter(), device_id);
  list.mutable_filter()->set_failure_type(type);
  auto listed = env_.diag->Once(ctx, &OperateDiagEventInfoServerClient::ListLastDiagEventTime, list);
  if (!listed.ok()) return Logged(listed.status(), log_prefix, "list last diag time");
  absl::StatusOr<Timestamp> at = time();
  // Returned without a log line, so a `time` function that can fail has to log its own error.
  if (!at.ok()) return at.status();

  // Only the first record listed is looked at and updated.
  if (listed->results_size() > 0) {
    manage_task_map::LastDiagEventTime record = listed->results(0);
    const bool same = record.has_last_diag_event_time() && record.last_diag_event_time() == *at;
    // A history record holds the boot time, so a second upload within one boot finds an equal time
    // and the write is spared. OK here does not skip the event: the caller still uploads it.
    // Current failures pass the present time and are written each time.
    if (type == manage_task_map::HISTORY && same) return absl::OkStatus();
    *record.mutable_last_diag_event_time() = *at;
    // The payload is the listed record with only its time replaced, so its other fields go back as
    // the cloud gave them.
    manage_task_map::UpdateLastDiagEventTimeReq update;
    *update.mutable_payload() = std::move(record);
    return Logged(env_.diag->Once(ctx, &OperateDiagEventInfoServerClient::UpdateLastDiagEventTime, update).status(),
                  log_prefix, "update last diag time");
  }
  manage_task_map::CreateLastDiagEventTimeReq create;
  *create.mutable_payload()->mutable_last_diag_event_time() = *at;
  SetDeviceId(*create.mutable_payload(), device_id);
  create.mutable_payload()->set_type(type);
  return Logged(env_.diag->Once(ctx, &OperateDiagEventInfoServerClient::CreateLastDiagEventTime, create).status(),
                log_prefix, "create last diag time");
}

// Overwrites whatever the sender put in these fields. The create time is the moment of stamping,
// not the moment the failure happened.
void FailureUpload::Stamp(DiagEventInfo& event, const std::optional<utils::UUID>& device_id,
                          const std::optional<utils::UUID>& customer_id, FailureType type) const {
  SetDeviceId(event, device_id);
  event.set_device_name(env_.identity->DeviceName());
  event.set_failure_type(type);
  *event.mutable_create_time() = TimeUtil::GetCurrentTime();
  if (customer_id) {
    *event.mutable_customerid() = *customer_id;
  } else {
    event.clear_customerid();
  }
}

absl::Status FailureUpload::UploadHistoryFailure(const support::Context::Ptr& ctx, DiagEventInfo event) const {
  const std::optional<utils::UUID> device_id = DeviceId();
  auto boot_time = [this]() -> absl::StatusOr<Timestamp> {
    absl::StatusOr<Timestamp> boot = env_.identity->BootTime();
    if (!boot.ok()) support::Errorf("get boot time err: %s", support::Text(boot.status()));
    return boot;
  };
  if (absl::Status kept = KeepLastDiagEventTime(ctx, device_id, manage_task_map::HISTORY, boot_time, kHistoryPrefix);
      !kept.ok()) {
    return kept;
  }

  // The same id goes into the cloud request and the local record, so the two copies can be
  // matched. Current failures are not given an id here and keep what the sender set.
  absl::StatusOr<support::UUID> id = support::NewRandomUUID();
  if (!id.ok()) return id.status();
  *event.mutable_id() = support::ToPbUUID(*id);
  Stamp(event, device_id, env_.identity->CustomerId(), manage_task_map::HISTORY);
  manage_task_map::CreateDiagEventInfoReq create;
  *create.mutable_payload() = event;
  // The result is held back until the local save has been tried; returning at once on an error
  // would lose the local copy.
  absl::Status created = env_.diag->CreateDiagEventInfo(ctx, create).status();
  if (!created.ok()) support::Errorf("create history failure err: %s", support::Text(created));
  // Kept locally whether or not the cloud has it.
  if (absl::Status saved = SaveRecord(RecordKind::kDiag, *id, &event); !saved.ok()) {
    // Only logged: a failed save does not change what the caller gets.
    support::Errorf("save history failure err: %s", support::Text(saved));
  }
  if (!created.ok()) {
    return support::Rpc(absl::StatusCode::kUnavailable,
                       absl::StrCat("history failure not uploaded: ", support::Text(created)));
  }
  return absl::OkStatus();
}

absl::Status FailureUpload::UploadCurrentFailures(const support::Context::Ptr& ctx,
                                                  const manage_task_map::DiagEventInfoList& events) const {
  const std::optional<utils::UUID> device_id = DeviceId();
  auto now = []() -> absl::StatusOr<Timestamp> { return TimeUtil::GetCurrentTime(); };
  if (absl::Status kept = KeepLastDiagEventTime(ctx, device_id, manage_task_map::CURRENT, now, ""); !kept.ok()) {
    return kept;
  }

  const std::optional<utils::UUID> customer_id = env_.identity->CustomerId();
  const int total = events.diag_event_infos_size();
  // One slot per event, sized before the threads start. Each worker writes only the slots whose
  // index it drew, so the vector needs no lock.
  std::vector<absl::Status> results(total);
  std::atomic<int> next{0};
  auto upload = [&] {
    // The atomic counter hands out each index once. With 3 events and 2 workers, they draw 0 and
    // 1, whoever finishes first draws 2, and the later draws of 3 and 4 end both loops.
    for (int i = next++; i < total; i = next++) {
      // A copy, because the list is const and shared by the workers while stamping changes the
      // event.
      DiagEventInfo event = events.diag_event_infos(i);
      Stamp(event, device_id, customer_id, manage_task_map::CURRENT);
      manage_task_map::CreateDiagEventInfoReq create;
      *create.mutable_payload() = std::move(event);
      results[i] = env_.diag->CreateDiagEventInfo(ctx, create).status();
      if (!results[i].ok()) support::Errorf("create current failure err: %s", support::Text(results[i]));
    }
  };
  {
    // The jthreads join when this block closes, so the results below are read only after the last
    // worker has ended.
    std::vector<std::jthread> workers;
    // At least one worker and no more than there are events: a setting of 8 with 3 events gives 3,
    // a setting of 0 gives 1. The inner max keeps the upper bound from falling below the lower one
    // for an empty list, where the loop then starts no thread.
    const int width = std::clamp(env_.options.failure_upload_concurrency, 1, std::max(total, 1));
    for (int i = 0; i < width && i < total; ++i) workers.emplace_back(upload);
  }

  const auto failed = std::count_if(results.begin(), results.end(), [](const absl::Status& s) { return !s.ok(); });
  if (failed == 0) return absl::OkStatus();
  // First in list order, not in time. If events 1 and 3 of 5 fail, the error says "2 of 5" and
  // carries the text of event 1. One failure does not stop the rest from being tried.
  const auto first = std::find_if(results.begin(), results.end(), [](const absl::Status& s) { return !s.ok(); });
  return support::Rpc(absl::StatusCode::kUnavailable, absl::StrFormat("%d of %d current failures not uploaded: %s",
                                                                     failed, total, support::Text(*first)));
}

}  // namespace qv::taskmanager
