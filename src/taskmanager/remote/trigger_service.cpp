/*
 * Builds the trigger service's descriptor and registers it, entering its version in a map that can
 * be encoded as JSON. A trigger call does no pull itself: it puts a trigger in the shared queue,
 * or is refused when one is already waiting.
 */
#include "taskmanager/remote/trigger_service.h"

#include <google/protobuf/empty.pb.h>
#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "messages/service_version.h"
#include "messages/unimplemented.h"
#include "support/log.h"
#include "support/status.h"
#include "utils/service_version.pb.h"

namespace qv::taskmanager {

using google::protobuf::Empty;

std::string GetRobotTriggerServiceVersion() { return messages::ServiceVersionOf(kTriggerServiceName); }

tunnel::ServiceDesc RobotTriggerServiceDesc(PullTriggerQueue& triggers) {
  tunnel::ServiceDesc desc;
  desc.service_name = kTriggerServiceName;
  desc.metadata = "cloud/robot_trigger.proto";
  desc.methods.push_back(tunnel::UnaryMethod<Empty, utils::ServiceVersion>(
      "GetVersion", [](const support::Context::Ptr&, const Empty&) -> absl::StatusOr<utils::ServiceVersion> {
        return support::Rpc(absl::StatusCode::kUnimplemented,
                           messages::UnimplementedText(absl::StrCat("/", kTriggerServiceName, "/GetVersion")));
      }));
  // The handler keeps a reference to the queue, so the queue must outlive the descriptor and every
  // server that holds it.
  desc.methods.push_back(tunnel::UnaryMethod<Empty, Empty>(
      "TriggerScheduleUpdate", [&triggers](const support::Context::Ptr&, const Empty&) -> absl::StatusOr<Empty> {
        const std::size_t waiting = triggers.PutIfEmpty();
        support::Infof("TriggerScheduleUpdate, len is %d", waiting);
        // Zero means this call's trigger went in; any other count means nothing was added and the
        // caller has to try again later.
        if (waiting > 0) return absl::UnknownError(kTriggerRefusal);
        return Empty();
      }));
  return desc;
}

void RegisterTriggerService(tunnel::ServiceRegistrar& registrar, ServicesMap& services, PullTriggerQueue& triggers) {
  registrar.RegisterService(RobotTriggerServiceDesc(triggers));
  services[kTriggerServiceName] = GetRobotTriggerServiceVersion();
}

absl::StatusOr<std::string> ServicesJson(const ServicesMap& services) {
  // dump throws on a string that is not valid UTF-8; the catch turns that into a status.
  try {
    return nlohmann::json(services).dump();
  } catch (const nlohmann::json::exception& error) {
    return absl::InvalidArgumentError(absl::StrCat("encode services: ", error.what()));
  }
}

}  // namespace qv::taskmanager
