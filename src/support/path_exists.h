#pragma once
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::support {

// Whether the path (or a link's target) exists. Nothing there: false with no
// error; any other failure of the status query: that error.
absl::StatusOr<bool> PathExists(std::string_view path);

}  // namespace qv::support
