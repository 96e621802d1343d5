#pragma once
// Non-strict YAML decoding of the two configuration files: keys the records
// do not name are ignored, absent keys and null values leave a field at zero,
// a value that does not convert to its field's type fails the decode.
#include <string_view>

#include "absl/status/status.h"
#include "taskmanager/app/conf.h"

namespace qv::taskmanager {

// On error `out` is left as it was. Error texts name the key and the line,
// never the value.
absl::Status DecodeRunConfig(std::string_view text, RunConfig* out);
absl::Status DecodeEnvsConfig(std::string_view text, EnvsConfig* out);

}  // namespace qv::taskmanager
