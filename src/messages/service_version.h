#pragma once
// The version a service states in its own descriptor (the `service_version`
// service option).
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>

namespace qv::messages {

// The option's text; empty when the service does not declare it.
std::string ServiceVersionOf(const google::protobuf::ServiceDescriptor& service);

// Looks the service up by full name in the generated pool; empty when the
// service is unknown or declares no version.
std::string ServiceVersionOf(std::string_view service_full_name);

}  // namespace qv::messages
