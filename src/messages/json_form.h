#pragma once
// The JSON text form in which robot messages are stored inside cloud records
// (a sub-task's description, a sub-task report's description). Keys are the
// schema field names as declared, defaults are left out, enums are numbers.
// A message with a form of its own (json_own_forms.h) is written and read
// by that form, at the top and in fields.
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "absl/status/statusor.h"

namespace qv::messages {

// Writes `message` as one compact JSON object. Fails on NaN or an infinity,
// and on map fields, which have no JSON form here.
absl::StatusOr<std::string> ToJson(const google::protobuf::Message& message);

// Reads a JSON object into `target`. Keys match field names exactly, then
// without regard to letter case; unknown keys are skipped. Malformed text,
// including nesting deeper than 512 levels, is refused. On any error the
// target is left exactly as it was.
absl::Status FromJson(std::string_view text, google::protobuf::Message* target);

}  // namespace qv::messages
