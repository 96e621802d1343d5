#include "support/host_port.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"

namespace qv::support {

absl::StatusOr<std::uint16_t> ParsePort(std::string_view text, PortUse use) {
  const std::uint32_t lowest = use == PortUse::kDial ? 1 : 0;
  std::uint32_t value = 0;
  bool number = !text.empty();
  for (char c : text) {
    // Stops before a long run of digits can overflow.
    if (!absl::ascii_isdigit(static_cast<unsigned char>(c)) || value > 65535) {
      number = false;
      break;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!number || value < lowest || value > 65535) {
    return absl::InvalidArgumentError(
        absl::StrCat("bad port \"", std::string(text), "\": not a number in ", lowest, "..65535"));
  }
  return static_cast<std::uint16_t>(value);
}

absl::StatusOr<HostPort> SplitHostPort(std::string_view address, PortUse use) {
  HostPort split;
  std::string_view port;
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return absl::InvalidArgumentError("missing ']'");
    split.host = address.substr(1, close - 1);
    port = address.substr(close + 1);
    if (!port.starts_with(':')) return absl::InvalidArgumentError("missing port");
    port.remove_prefix(1);
  } else {
    const std::size_t colon = address.find(':');
    if (colon == std::string_view::npos) return absl::InvalidArgumentError("missing port");
    if (address.find(':', colon + 1) != std::string_view::npos) {
      return absl::InvalidArgumentError("too many colons");
    }
    split.host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  absl::StatusOr<std::uint16_t> number = ParsePort(port, use);
  if (!number.ok()) return number.status();
  split.port = *number;
  return split;
}

}  // namespace qv::support
