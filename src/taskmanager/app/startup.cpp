/*
 * Brings the process from a parsed configuration to its steady state and keeps it there. Set-up
 * builds one runtime object step by step and stops at the first failure. The cron stage then fills
 * the heap with timed items and starts two threads, one working on the heap and one on the pull
 * queue. Last, the local server gets a detached thread while the calling thread loops on the
 * tunnel. The order matters: each stage dereferences pointers in the runtime that an earlier one
 * has filled.
 */
#include "taskmanager/app/startup.h"

#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/app/local_server.h"
#include "taskmanager/timed_items/periodic_items.h"
#include "taskmanager/scheduler/runner.h"

namespace qv::taskmanager {
namespace {

// Passes `result` on; a failure logs `line` with the error's text.
template <typename T>
absl::StatusOr<T> Step(absl::StatusOr<T> result, const absl::FormatSpec<std::string>& line) {
  if (!result.ok()) support::Errorf("%s", absl::StrFormat(line, support::Text(result.status())));
  // Returning the by-value parameter moves it, so move-only results such as the database pointer
  // pass through.
  return result;
}

// Gathers the clients in locals and assigns `out` only once all of them exist, so a failure leaves
// `out` untouched.
absl::Status SetupClients(const Config& config, ServiceClients& out) {
  const ServerConfig& server = config.run_config.server;
  auto robot_api = Step(clients::SetupRobotApi(config.envs_config.api_server.Url), "set robot api fail,err is %s");
  if (!robot_api.ok()) return robot_api.status();
  auto proxy = Step(clients::SetupRobotProxy(server.proxy_addr), "set robot proxy fail,err is %s");
  if (!proxy.ok()) return proxy.status();
  auto transmission =
      Step(clients::SetupMapTransmission(server.map_transmission_addr), "set map transmission fail,err is %s");
  if (!transmission.ok()) return transmission.status();
  auto ota = Step(clients::SetupOta(server.ota_addr), "set ota fail,err is %s");
  if (!ota.ok()) return ota.status();
  auto operate =
      Step(clients::SetupOperateTaskMap(config.envs_config.gorm_server), "set operate task map fail,err is %s");
  if (!operate.ok()) return operate.status();
  // The values are matched to the fields of ServiceClients by position, so a change of the field
  // order there must be made here too.
  out = {*std::move(robot_api), *std::move(proxy), *std::move(transmission), *std::move(ota), *std::move(operate)};
  return absl::OkStatus();
}

}  // namespace

void SetLogLevel(const std::string& run_mode) {
  support::GetLogger().SetLevel(absl::EqualsIgnoreCase(run_mode, "debug") ? support::Level::kDebug : support::Level::kInfo);
}

absl::StatusOr<std::unique_ptr<Runtime>> Setup(const Config& config, const StartupOptions& options) {
  auto runtime = std::make_unique<Runtime>();
  // The runtime keeps its own copy, so the threads that read it later do not depend on the
  // caller's object.
  runtime->config = config;
  runtime->clock = options.clock;
  auto database =
      Step(SetupDatabase(true, config.run_config.database, options.database_wait), "set model fail,err is %s");
  if (!database.ok()) return database.status();
  runtime->database = *std::move(database);
  if (absl::Status made = SetupClients(config, runtime->clients); !made.ok()) return made;

  const std::int64_t heap_size = config.run_config.server.heap_size;
  // Checked while the value is still signed: -1 cast to size_t would ask for an enormous heap. 0
  // and 1000000 pass, 1000001 does not.
  if (heap_size < 0 || heap_size > kMaxHeapSize) {
    return absl::InvalidArgumentError(absl::StrFormat("HeapSize %d is outside 0..%d", heap_size, kMaxHeapSize));
  }
  runtime->cron_heap = std::make_unique<MinHeap>(static_cast<std::size_t>(heap_size));
  // Takes two of the clients, so SetupClients must have filled them before this.
  runtime->launcher = std::make_shared<TaskLauncher>(runtime->clients.operate.retry_task_report,
                                                     runtime->clients.robot_proxy, options.launch_deadline);
  return runtime;
}

// Needs a runtime from a successful Setup. The items and threads made here keep references into
// it, so it must neither move nor go away while they exist.
void CronRun(Runtime& runtime, const ServiceParts& parts) {
  const ServerConfig& server = runtime.config.run_config.server;
  MinHeap& heap = *runtime.cron_heap;
  auto env = std::make_shared<CleanTaskEnv>();
  env->clock = runtime.clock;
  env->run_task_now = [launcher = runtime.launcher](const manage_task_map::Task& task, const std::string& id_text) {
    return launcher->RunTaskNow(task, id_text);
  };
  runtime.task_syncer = std::make_unique<TaskSync>(heap, env);
  runtime.ota_check = std::make_shared<OtaCheck>(runtime.clients.robot_proxy, runtime.clients.ota, heap, runtime.clock);

  PullTriggerQueue& queue = runtime.pull_triggers;
  TaskSync& syncer = *runtime.task_syncer;
  // This item only leaves a trigger in the queue. The pull itself runs on the pull worker, so a
  // slow one does not hold up the other timed items.
  heap.Push(std::make_shared<TaskMapSyncItem>(
      server.sync_task_map_data_interval, [&queue] { return queue.TryPut(); }, runtime.clock(), runtime.clock));
  heap.Push(std::make_shared<DateSyncItem>(
      server.sync_task_interval, [&syncer] { syncer.SyncTask(); }, runtime.clock(), runtime.clock));
  heap.Push(std::make_shared<OTACronItem>(server.ota_cron_interval, runtime.clock(), server.need_call_ota,
                                          runtime.ota_check, runtime.clock));
  // Called before the runner and the pull worker exist, so no new pull is started by them during
  // this call.
  parts.check_downloading_files(runtime);
  heap.Refresh(0);

  runtime.runner = std::jthread(
      [&heap, clock = runtime.clock](std::stop_token stop) { SchedulerRunner(heap, clock).RunCronLoop(stop); });
  // Copies the function out of `parts`, which is only borrowed here, because the worker thread
  // goes on after this call returns.
  PullResourceFn pull = [&runtime, pull_resource = parts.pull_resource] { return pull_resource(runtime); };
  runtime.pull_worker =
      std::jthread([&queue, pull = std::move(pull)](std::stop_token stop) { RunPullWorker(queue, pull, stop); });
}

void RunService(const Config& config, ServiceParts parts, StartupOptions options) {
  support::IgnoreFileSizeSignal();
  SetLogLevel(config.run_config.server.run_mode);
  absl::StatusOr<std::unique_ptr<Runtime>> setup = Setup(config, options);
  if (!setup.ok()) support::Panicf("ErrorCode: %d, %s", kSetupErrorCode, support::Text(setup.status()));
  // Never torn down: every task of the process uses it until the end.
  Runtime& runtime = *setup->release();
  CronRun(runtime, parts);

  // Must follow CronRun: the wired handlers take a reference to the schedule syncer, which is null
  // until CronRun makes it.
  std::unique_ptr<grpc::Service> task_manage = parts.task_manage(runtime);
  // Ownership is given up on purpose: the detached thread serves from this object until the
  // process ends, so nothing may destroy it.
  std::thread([&runtime, service = task_manage.release()] {
    TcpServer(runtime.config.run_config.server.server_addr, *service);
  }).detach();

  // The loop has no pause of its own and also goes round after an OK status, so the pacing has to
  // come from `tunnel_server`.
  for (;;) {
    absl::Status served = parts.tunnel_server(runtime);
    if (!served.ok()) support::Errorln("TunnelServer error: ", support::Text(served));
  }
}

}  // namespace qv::taskmanager
