#include "taskmanager/app/wiring.h"

#include <memory>
#include <utility>

#include "taskmanager/handlers/task_manage_server.h"
#include "taskmanager/pull/map_switch.h"
#include "taskmanager/pull/pull.h"
#include "taskmanager/remote/tunnel_loop.h"

namespace qv::taskmanager {
namespace {

// The handlers of the started service: its record clients, its schedule
// sync and its `Width`.
std::unique_ptr<grpc::Service> NewTaskManageServer(Runtime& runtime, std::shared_ptr<DeviceIdentity> identity) {
  RecordHandlerEnv env;
  const clients::OperateTaskMapClients& operate = runtime.clients.operate;
  env.reports = operate.retry_task_report;
  env.locations = operate.retry_robot_location;
  env.diag = operate.retry_diag_event_info;
  env.sync_task = [&syncer = *runtime.task_syncer] { syncer.SyncTask(); };
  env.identity = std::move(identity);
  env.width = runtime.config.run_config.server.width;
  return std::make_unique<TaskManageServer>(std::move(env));
}

// One resource pull (the pull worker's step). `launching` holds the launches
// still running, which the next pulls must not start again.
absl::Status PullResourceOnce(Runtime& runtime, const std::shared_ptr<DeviceIdentity>& identity,
                              const std::shared_ptr<LaunchesInFlight>& launching) {
  PullEnv env;
  env.identity = identity;
  env.clients = PullClients{runtime.clients.robot_api, runtime.clients.operate, runtime.clients.map_transmission};
  env.start_launch = DetachedLaunch(runtime.launcher);
  env.launching = launching;
  return PullResource(env);
}

// The tunnel lives on `Tunnel.Addr.Url` with the runtime's pull-trigger
// queue, paced by one TunnelLoop.
std::function<absl::Status(Runtime&)> TunnelLives() {
  return [loop = std::make_shared<TunnelLoop>()](Runtime& runtime) {
    return loop->RunOnce(
        [&runtime] { return TunnelServer(runtime.config.envs_config.tunnel.Url, runtime.pull_triggers); });
  };
}

}  // namespace

ServiceParts WireServiceParts() {
  // The robot's ids are read once and kept for the life of the process.
  auto identity = std::make_shared<DeviceIdentity>();
  auto launching = std::make_shared<LaunchesInFlight>();
  ServiceParts parts;
  parts.task_manage = [identity](Runtime& runtime) { return NewTaskManageServer(runtime, identity); };
  parts.pull_resource = [identity, launching](Runtime& runtime) {
    return PullResourceOnce(runtime, identity, launching);
  };
  parts.check_downloading_files = [](Runtime& runtime) { CheckDownloadingFiles(*runtime.clients.robot_proxy); };
  parts.tunnel_server = TunnelLives();
  return parts;
}

}  // namespace qv::taskmanager
