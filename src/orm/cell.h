#pragma once
// The values of an ORM record: one typed cell per column.
#include <cstdint>
#include <string>
#include <variant>

#include <google/protobuf/duration.pb.h>
#include <google/protobuf/timestamp.pb.h>

#include "support/uuid.h"

namespace qv::orm {

// A point in time in UTC: whole seconds since 1970 and 0..999,999,999
// nanoseconds. Any protobuf timestamp fits, unlike a 64-bit count of
// nanoseconds, which ends in 2262.
struct DateTime {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A signed count of nanoseconds.
struct Nanoseconds {
  std::int64_t count = 0;
  friend bool operator==(const Nanoseconds&, const Nanoseconds&) = default;
};

// SQL NULL: an absent time or duration.
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

// The string holds text, a blob's wire encoding or a byte string, as the
// column's kind says.
using Cell =
    std::variant<Null, support::UUID, DateTime, Nanoseconds, std::string, std::int32_t, std::int64_t, float, bool>;

// Nanoseconds outside 0..999,999,999 carry into the seconds, which stop at
// the limits of their range.
DateTime ToDateTime(const google::protobuf::Timestamp& timestamp);
// Within 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999999Z: what a
// date-time column holds, and the range of a valid protobuf timestamp.
bool InDateTimeRange(const DateTime& time);
google::protobuf::Timestamp ToTimestamp(const DateTime& time);

// seconds × 10^9 + nanos, held at the limits of the signed 64-bit range.
Nanoseconds ToNanoseconds(const google::protobuf::Duration& duration);
// Both parts truncated toward zero, so both carry the sign of the count.
google::protobuf::Duration ToDuration(Nanoseconds nanoseconds);

}  // namespace qv::orm
