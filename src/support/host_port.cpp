/*
 * Splits an address text into host and port without copying the host, which stays a view into the
 * caller's text. SplitHostPort separates the host from what follows it, then takes the default
 * port or hands the digits to ParsePort, whose lower bound depends on the intended use. The host's
 * own form is not checked.
 */
#include "support/host_port.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"

namespace qv::support {
namespace {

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
    // At most 65535 * 10 + 9 = 655359, well within 32 bits.
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (!number || value < lowest || value > 65535) {
    return absl::InvalidArgumentError(
        absl::StrCat("bad port \"", std::string(text), "\": not a number in ", lowest, "..65535"));
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace

absl::StatusOr<HostPort> SplitHostPort(std::string_view address, PortUse use,
                                       std::optional<std::uint16_t> default_port) {
  HostPort split;
  std::string_view rest;  // after the host: empty or ":port"
  if (address.starts_with('[')) {
    const std::size_t close = address.find(']');
    if (close == std::string_view::npos) return absl::InvalidArgumentError("missing ']'");
    split.host = address.substr(1, close - 1);
    rest = address.substr(close + 1);
  } else {
    const std::size_t colon = address.find(':');
    split.host = address.substr(0, colon);
    rest = colon == std::string_view::npos ? "" : address.substr(colon);
    // The search starts past the port's own colon, so an unbracketed "::1" fails here.
    if (rest.find(':', 1) != std::string_view::npos) return absl::InvalidArgumentError("too many colons");
  }
  // "host:" does not count as lacking a port: its rest is ":", so it goes on to ParsePort and
  // fails even with a default.
  if (rest.empty() && default_port) {
    split.port = *default_port;
    return split;
  }
  if (!rest.starts_with(':')) return absl::InvalidArgumentError("missing port");
  absl::StatusOr<std::uint16_t> number = ParsePort(rest.substr(1), use);
  if (!number.ok()) return number.status();
  split.port = *number;
  return split;
}

}  // namespace qv::support
