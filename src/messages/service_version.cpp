/*
 * Reads a service's version from an option in its descriptor; the lookup by name goes through the
 * generated pool, so it finds only services compiled into the program.
 */
#include "messages/service_version.h"

#include <google/protobuf/descriptor.pb.h>

#include "utils/service_version.pb.h"

namespace qv::messages {

std::string ServiceVersionOf(const google::protobuf::ServiceDescriptor& service) {
  return service.options().GetExtension(utils::service_version);
}

std::string ServiceVersionOf(std::string_view service_full_name) {
  const auto* service =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(service_full_name));
  return service == nullptr ? std::string() : ServiceVersionOf(*service);
}

}  // namespace qv::messages
