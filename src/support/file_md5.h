#pragma once
#include <string>

#include "absl/status/statusor.h"

namespace qv::support {

// MD5 of the whole file as 32 lower-case hexadecimal digits, read from its
// start whatever its position; the position is left at the end. The file
// stays open. A negative descriptor (a failed open) is an invalid argument.
absl::StatusOr<std::string> CalculateFileMD5(int fd);

}  // namespace qv::support
