/*
 * Converts protobuf timestamps and durations to cell values and back. The way into a cell
 * normalizes or saturates where the protobuf value does not fit; the way back only copies or
 * splits.
 */
#include "orm/cell.h"

#include <limits>

#include <google/protobuf/util/time_util.h>

namespace qv::orm {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // Two numbers overflow only when they have the same sign, so the sign of b tells which limit was
  // passed.
  if (__builtin_add_overflow(a, b, &sum)) return b > 0 ? kMax : kMin;
  return sum;
}

}  // namespace

DateTime ToDateTime(const google::protobuf::Timestamp& timestamp) {
  std::int64_t carry = timestamp.nanos() / kNanosPerSecond;
  std::int64_t nanos = timestamp.nanos() % kNanosPerSecond;
  // Division truncates toward zero, so negative nanos leave a negative remainder: -1 gives carry 0
  // and nanos -1, corrected here to carry -1 and nanos 999,999,999.
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    --carry;
  }
  return DateTime{SaturatingAdd(timestamp.seconds(), carry), static_cast<std::int32_t>(nanos)};
}

bool InDateTimeRange(const DateTime& time) {
  using google::protobuf::util::TimeUtil;
  return time.seconds >= TimeUtil::kTimestampMinSeconds && time.seconds <= TimeUtil::kTimestampMaxSeconds;
}

google::protobuf::Timestamp ToTimestamp(const DateTime& time) {
  google::protobuf::Timestamp timestamp;
  timestamp.set_seconds(time.seconds);
  timestamp.set_nanos(time.nanos);
  return timestamp;
}

Nanoseconds ToNanoseconds(const google::protobuf::Duration& duration) {
  std::int64_t scaled = 0;
  if (__builtin_mul_overflow(duration.seconds(), kNanosPerSecond, &scaled)) {
    return Nanoseconds{duration.seconds() > 0 ? kMax : kMin};
  }
  return Nanoseconds{SaturatingAdd(scaled, duration.nanos())};
}

google::protobuf::Duration ToDuration(Nanoseconds nanoseconds) {
  google::protobuf::Duration duration;
  // A count of -1,500,000,000 gives seconds -1 and nanos -500,000,000.
  duration.set_seconds(nanoseconds.count / kNanosPerSecond);
  duration.set_nanos(static_cast<std::int32_t>(nanoseconds.count % kNanosPerSecond));
  return duration;
}

}  // namespace qv::orm
