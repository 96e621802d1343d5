/*
 * Feeds TimeoutFromHeaders header maps and compares the parsed duration, or nullopt, with a table
 * of expected results. The table covers units, signs, malformed text, repeated values and the
 * edges of the 64-bit range; a second test covers the key's spelling.
 */
#include "tunnel/timeout.h"

#include <limits>

#include <gtest/gtest.h>

namespace qv::tunnel {
namespace {

TEST(TimeoutFromHeaders, ReadsTheLastValidValue) {
  struct Case {
    std::vector<std::string> values;
    std::optional<absl::Duration> expected;
  };
  // Saturated results are compared for equality with these bounds: 30000000000S is 3e19 ns, past
  // the maximum of about 9.22e18, so it must equal kMax.
  const auto kMax = absl::Nanoseconds(std::numeric_limits<std::int64_t>::max());
  const auto kMin = absl::Nanoseconds(std::numeric_limits<std::int64_t>::min());
  const std::vector<Case> cases = {
      {{"5S"}, absl::Seconds(5)},
      {{"100m"}, absl::Milliseconds(100)},
      {{"2H"}, absl::Hours(2)},
      {{"3M"}, absl::Minutes(3)},
      {{"7u"}, absl::Microseconds(7)},
      {{"9n"}, absl::Nanoseconds(9)},
      {{"+4S"}, absl::Seconds(4)},
      {{"-1S"}, absl::Seconds(-1)},
      {{"0m"}, absl::ZeroDuration()},
      {{"1S", "10S"}, absl::Seconds(10)},
      {{"10S", "bad"}, std::nullopt},
      {{"S"}, std::nullopt},
      {{"5s"}, std::nullopt},
      {{"5"}, std::nullopt},
      {{"+S"}, std::nullopt},
      {{"+-5S"}, std::nullopt},
      {{"1.5S"}, std::nullopt},
      {{" 5S"}, std::nullopt},
      {{}, std::nullopt},
      // Beyond 64 bits: not a number.
      {{"9223372036854775808n"}, std::nullopt},
      {{"-9223372036854775808n"}, kMin},
      // Products beyond 64-bit nanoseconds saturate instead of wrapping.
      {{"9223372036854775807H"}, kMax},
      {{"30000000000S"}, kMax},
      {{"-30000000000S"}, kMin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.empty() ? "(no value)" : c.values.back());
    support::Metadata metadata;
    // With no values the key is left out altogether, so that row tests an absent header, not an
    // empty list.
    if (!c.values.empty()) metadata["grpc-timeout"] = c.values;
    EXPECT_EQ(TimeoutFromHeaders(metadata), c.expected);
  }
}

TEST(TimeoutFromHeaders, KeyIsMatchedExactly) {
  // A valid value under the capitalised key must still give nullopt.
  EXPECT_EQ(TimeoutFromHeaders({{"Grpc-Timeout", {"5S"}}}), std::nullopt);
  EXPECT_EQ(TimeoutFromHeaders({}), std::nullopt);
}

}  // namespace
}  // namespace qv::tunnel
