#pragma once
// Free loopback ports for servers a test starts later.
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::peers {

// A TCP port on 127.0.0.1 that nothing holds at the moment of the call,
// below the range the kernel picks ports from, so that no connection
// opened meanwhile takes it.
absl::StatusOr<int> FreeLoopbackPort();
// The same as "127.0.0.1:<port>".
absl::StatusOr<std::string> FreeLoopbackAddress();
// The port of "host:port"; 0 when it has none.
int PortOf(std::string_view address);

}  // namespace qv::peers
