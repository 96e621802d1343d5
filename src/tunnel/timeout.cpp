/*
 * Turns the last grpc-timeout value into a duration: the text before the final letter is parsed as
 * a number, the letter gives nanoseconds per unit, and the two are multiplied with saturation. Any
 * malformed part yields nothing, so the call then has no deadline from this header.
 */
#include "tunnel/timeout.h"

#include <charconv>
#include <limits>
#include <string>

namespace qv::tunnel {
namespace {

std::optional<std::int64_t> UnitNanoseconds(char unit) {
  switch (unit) {
    case 'H': return std::int64_t{3600000000000};
    case 'M': return std::int64_t{60000000000};
    case 'S': return std::int64_t{1000000000};
    case 'm': return std::int64_t{1000000};
    case 'u': return std::int64_t{1000};
    case 'n': return std::int64_t{1};
    default: return std::nullopt;
  }
}

// Decimal with an optional sign; nothing when it does not fit 64 bits.
std::optional<std::int64_t> ParseInteger(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // Only one sign was removed, so "+-5" is refused here, as is a sign alone.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative range reaches one further: -9223372036854775808 is accepted, 9223372036854775808
  // is not.
  if (magnitude > kMax + (negative ? 1 : 0)) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The lowest value is returned directly because its magnitude has no positive 64-bit counterpart
  // to negate.
  return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
}

std::int64_t SaturatingMultiply(std::int64_t value, std::int64_t unit) {
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(value, unit, &product)) return product;
  // Units are positive, so the sign of the value tells which way it overflowed: 3000000H is
  // 1.08e19 ns and becomes the maximum.
  return value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::optional<absl::Duration> TimeoutFromHeaders(const support::Metadata& metadata) {
  auto found = metadata.find("grpc-timeout");
  if (found == metadata.end() || found->second.empty()) return std::nullopt;
  const std::string& value = found->second.back();
  // The shortest valid value is one digit and a unit. "250m" splits into 250 and 1000000, giving
  // 250 ms.
  if (value.size() < 2) return std::nullopt;
  std::optional<std::int64_t> number = ParseInteger(std::string_view(value).substr(0, value.size() - 1));
  std::optional<std::int64_t> unit = UnitNanoseconds(value.back());
  if (!number || !unit) return std::nullopt;
  return absl::Nanoseconds(SaturatingMultiply(*number, *unit));
}

}  // namespace qv::tunnel
