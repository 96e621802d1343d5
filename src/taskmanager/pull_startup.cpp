/*
 * Adapts the startup runtime to the resource pull and to the check of downloading files.
 */
#include "taskmanager/pull_startup.h"

#include "taskmanager/map_switch.h"
#include "taskmanager/pull.h"
#include "taskmanager/startup.h"

namespace qv::taskmanager {

absl::Status PullResourceExtension(Runtime& runtime) {
  // The robot id is kept for the life of the process.
  static const std::shared_ptr<DeviceIdentity> identity = std::make_shared<DeviceIdentity>();
  // Everything but the identity is put together anew on each call, from the clients and launcher
  // the runtime holds then.
  PullEnv env;
  env.identity = identity;
  env.clients = PullClients{runtime.clients.robot_api, runtime.clients.operate, runtime.clients.map_transmission};
  env.start_launch = DetachedLaunch(runtime.launcher);
  return PullResource(env);
}

void CheckDownloadingFilesExtension(Runtime& runtime) { CheckDownloadingFiles(*runtime.clients.robot_proxy); }

}  // namespace qv::taskmanager
