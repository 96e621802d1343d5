#include "taskmanager/app/wiring.h"

#include "taskmanager/pull/map_switch.h"
#include "taskmanager/pull/pull.h"
#include "taskmanager/app/startup.h"

namespace qv::taskmanager {

absl::Status PullResourceExtension(Runtime& runtime) {
  // The robot id is kept for the life of the process.
  static const std::shared_ptr<DeviceIdentity> identity = std::make_shared<DeviceIdentity>();
  // So are the launches still running, which the next pulls must not start again.
  static const std::shared_ptr<LaunchesInFlight> launching = std::make_shared<LaunchesInFlight>();
  PullEnv env;
  env.identity = identity;
  env.clients = PullClients{runtime.clients.robot_api, runtime.clients.operate, runtime.clients.map_transmission};
  env.start_launch = DetachedLaunch(runtime.launcher);
  env.launching = launching;
  return PullResource(env);
}

void CheckDownloadingFilesExtension(Runtime& runtime) { CheckDownloadingFiles(*runtime.clients.robot_proxy); }

}  // namespace qv::taskmanager
