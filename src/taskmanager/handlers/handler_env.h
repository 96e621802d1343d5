#pragma once
// What the TaskManage handlers work with: the retrying cloud clients, the
// schedule sync, the robot's identity and the few settings they read.
#include <functional>
#include <memory>

#include <grpcpp/server_context.h>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "clients/retrying_clients.h"
#include "support/context.h"
#include "taskmanager/store/device_identity.h"

namespace qv::taskmanager {

struct RecordHandlerOptions {
  // Each cloud operation made under the record lock, its retries included.
  absl::Duration locked_call_deadline = absl::Seconds(10);
  // The wait for a half-timed sub-task report: attempts and the pause
  // between two of them.
  int sub_task_wait_attempts = 10;
  absl::Duration sub_task_wait_pause = absl::Seconds(10);
  // How a pause is spent; tests replace it.
  std::function<void(absl::Duration)> sleep = [](absl::Duration pause) { absl::SleepFor(pause); };
  // The current-failure records created at the same time.
  int failure_upload_concurrency = 8;
};

struct RecordHandlerEnv {
  std::shared_ptr<const clients::RetryableOpTaskReportClient> reports;
  std::shared_ptr<const clients::RetryableOpRobotLocationClient> locations;
  std::shared_ptr<const clients::RetryableOpDiagEventInfoServerClient> diag;
  // TaskSync::SyncTask of the schedule synchroniser.
  std::function<void()> sync_task;
  std::shared_ptr<DeviceIdentity> identity;
  // The cleaning width in metres (`Width`).
  double width = 0;
  RecordHandlerOptions options;
};

// A process context for the work of an incoming call: it carries the call's
// deadline, if any.
support::Context::Ptr IncomingContext(const grpc::ServerContext& call);

}  // namespace qv::taskmanager
