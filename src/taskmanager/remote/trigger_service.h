#pragma once
// robot_trigger.RobotTriggerService, served to the cloud through the
// reverse tunnel: TriggerScheduleUpdate asks for one resource pull now;
// GetVersion is left unimplemented (the tunnel metadata carries the version).
#include <map>
#include <string>

#include "absl/status/statusor.h"
#include "taskmanager/pull/trigger_queue.h"
#include "tunnel/service.h"

namespace qv::taskmanager {

inline constexpr char kTriggerServiceName[] = "robot_trigger.RobotTriggerService";
inline constexpr char kTriggerRefusal[] = "do not trigger too many times, please wait a few minutes";

// Full service name to its version, as the tunnel announces them.
using ServicesMap = std::map<std::string, std::string>;

// The `service_version` option of the trigger service's registered descriptor.
std::string GetRobotTriggerServiceVersion();

// The service on `triggers`. A call while a trigger waits is refused with
// kTriggerRefusal (Unknown); the check and the put are one step.
tunnel::ServiceDesc RobotTriggerServiceDesc(PullTriggerQueue& triggers);

// Registers the service and enters its version in `services`.
void RegisterTriggerService(tunnel::ServiceRegistrar& registrar, ServicesMap& services, PullTriggerQueue& triggers);

// The map as one compact JSON object.
absl::StatusOr<std::string> ServicesJson(const ServicesMap& services);

}  // namespace qv::taskmanager
