#pragma once
// The host:port addresses the service listens on and dials.
#include <cstdint>
#include <optional>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::support {

// A listener takes port 0 (the kernel picks one); a dial needs a real port.
enum class PortUse { kListen, kDial };

struct HostPort {
  std::string_view host;  // without the brackets of an IPv6 literal; may be empty
  std::uint16_t port = 0;
};

// Splits "host:port" or "[ipv6]:port" (the host may be empty). The port is
// decimal digits only (no sign, blank or empty text) with a value in
// 0..65535, or 1..65535 for a dial; else the error `bad port "P": not a
// number in 0..65535` (1..65535). With a `default_port`, "host" and
// "[ipv6]" without a port take it. The views point into `address`.
absl::StatusOr<HostPort> SplitHostPort(std::string_view address, PortUse use,
                                       std::optional<std::uint16_t> default_port = std::nullopt);

}  // namespace qv::support
