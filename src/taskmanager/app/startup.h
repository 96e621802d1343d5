#pragma once
// Start-up and the process lifecycle: from the configuration to the steady
// state (the scheduler runner, the pull worker, the local TaskManage server
// and the reverse tunnel in the main task). There is no orderly shutdown;
// the process ends only on a fatal start-up or serving error.
#include <functional>
#include <memory>
#include <thread>

#include <grpcpp/impl/codegen/service_type.h>

#include "absl/status/statusor.h"
#include "clients/service_clients.h"
#include "taskmanager/app/conf.h"
#include "taskmanager/app/database.h"
#include "taskmanager/launch/task_launch.h"
#include "taskmanager/pull/trigger_queue.h"
#include "taskmanager/timed_items/ota_check.h"
#include "taskmanager/timed_items/schedule_sync.h"
#include "taskmanager/scheduler/clock.h"
#include "taskmanager/scheduler/min_heap.h"

namespace qv::taskmanager {

inline constexpr int kSetupErrorCode = 101300006;
// The largest HeapSize start-up accepts.
inline constexpr std::int64_t kMaxHeapSize = 1'000'000;

struct ServiceClients {
  std::shared_ptr<clients::RobotApiServerClient> robot_api;
  std::shared_ptr<clients::RobotProxyClient> robot_proxy;
  std::shared_ptr<clients::MapTransmissionClient> map_transmission;
  std::shared_ptr<clients::RobotOtaServerClient> ota;
  clients::OperateTaskMapClients operate;
};

// Everything start-up makes. Written before any task starts, read-only
// afterwards (the heap and the queue change under their own locks). Lives
// until the process ends.
struct Runtime {
  Config config;
  UnixClock clock = SystemUnixSeconds;
  std::unique_ptr<Database> database;
  ServiceClients clients;
  std::unique_ptr<MinHeap> cron_heap;
  PullTriggerQueue pull_triggers;  // TaskMapSyncChan
  std::shared_ptr<TaskLauncher> launcher;
  std::unique_ptr<TaskSync> task_syncer;
  std::shared_ptr<OtaCheck> ota_check;
  // Last, so that they stop before what they use goes away.
  std::jthread runner;
  std::jthread pull_worker;
};

// The parts of the service that run on the runtime, each handed it (the
// wiring sets all of them; tests put stand-ins in).
struct ServiceParts {
  // The TaskManage handlers.
  std::function<std::unique_ptr<grpc::Service>(Runtime&)> task_manage;
  // One resource pull, run by the pull worker per trigger.
  std::function<absl::Status(Runtime&)> pull_resource;
  // Finishes the map switches a previous life left in the downloading folder.
  std::function<void(Runtime&)> check_downloading_files;
  // One life of the reverse tunnel; the main task runs it again and again.
  std::function<absl::Status(Runtime&)> tunnel_server;
};

struct StartupOptions {
  DatabaseWaitOptions database_wait;
  UnixClock clock = SystemUnixSeconds;
  absl::Duration launch_deadline = kLaunchDeadline;
};

// Debug when `run_mode` is "debug" in any letter case, info otherwise.
void SetLogLevel(const std::string& run_mode);

// The database wait, the service clients and the heap, in that order. The
// first failing step logs its line ("set model fail,err is %s", ...) and
// gives its error.
absl::StatusOr<std::unique_ptr<Runtime>> Setup(const Config& config, const StartupOptions& options = {});

// Pushes the map-sync, schedule-sync and OTA items (all due now), finishes
// interrupted map switches, refreshes slot 0 and starts the runner and the
// pull worker.
void CronRun(Runtime& runtime, const ServiceParts& parts);

// The main routine after the configuration: log level, Setup (a failure
// panics with "ErrorCode: 101300006, %s", exit status 2), CronRun, the local
// server in a task of its own, then the tunnel loop. Never returns.
[[noreturn]] void RunService(const Config& config, ServiceParts parts, StartupOptions options = {});

}  // namespace qv::taskmanager
