#pragma once
// Message fields whose values never reach a log line (tokens, stream keys
// and addresses, file contents), and the one-line text form that hides them.
// The logger prints every message through OneLineText.
#include <span>
#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

namespace qv::support {

// Full field names, "manage_task_map.ControlToken.token".
std::span<const std::string_view> SecretFieldNames();

// The message's one-line text form, as ShortDebugString gives it, but with
// the value of every secret field, at any depth, shown as "[redacted]".
std::string OneLineText(const google::protobuf::Message& message);

}  // namespace qv::support
