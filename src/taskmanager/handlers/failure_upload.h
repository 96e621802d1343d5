#pragma once
// The failure uploads of the robot's programs. Each keeps the robot's
// last-event-time record of its failure type up to date, then stamps every
// failure record with the robot's identity and creates it in the cloud;
// history failures are also saved in "diag/". A call fails when a record
// could not be created (Unavailable), and when the robot's id cannot be
// read, since no record may go out without it.
#include <functional>
#include <optional>

#include "absl/status/status.h"
#include "cloud/operate_diagnostic.pb.h"
#include "support/context.h"
#include "taskmanager/handlers/handler_env.h"

namespace qv::taskmanager {

class FailureUpload {
 public:
  explicit FailureUpload(const RecordHandlerEnv& env) : env_(env) {}

  // The record gets a new id; the history time record holds the boot time.
  absl::Status UploadHistoryFailure(const support::Context::Ptr& ctx, manage_task_map::DiagEventInfo event) const;
  // The records keep their ids and are created a few at a time; the
  // current time record holds the time of the upload.
  absl::Status UploadCurrentFailures(const support::Context::Ptr& ctx,
                                     const manage_task_map::DiagEventInfoList& events) const;

 private:
  using Timestamp = google::protobuf::Timestamp;

  // Updates the first time record of this robot and type to `time` (for
  // history only when it differs), or creates one. `log_prefix` starts
  // every log line. Without a device id (the hardware UUID cannot be read)
  // `device_id` stays absent in filters and records.
  absl::Status KeepLastDiagEventTime(const support::Context::Ptr& ctx, const std::optional<utils::UUID>& device_id,
                                     manage_task_map::FailureType type,
                                     const std::function<absl::StatusOr<Timestamp>()>& time,
                                     const char* log_prefix) const;
  // The robot's ids are read once per upload and stamped on every event.
  void Stamp(manage_task_map::DiagEventInfo& event, const std::optional<utils::UUID>& device_id,
             const std::optional<utils::UUID>& customer_id, manage_task_map::FailureType type) const;
  std::optional<utils::UUID> DeviceId() const;

  const RecordHandlerEnv& env_;
};

}  // namespace qv::taskmanager
