#pragma once
// The 16-byte UUID of record ids: the ORM column type ("binary(16)") and the
// conversion from and to the `utils.UUID` message.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "utils/uuid.pb.h"

namespace qv::support {

enum class Variant { kRFC4122, kReserved, kMicrosoft, kFuture };

// An SQL expression with "?" placeholders and its bound values.
struct Expr {
  std::string sql;
  std::vector<std::string> vars;
};

// A column value as the database hands it over; absent for NULL.
using ColumnValue = std::optional<std::string_view>;

class UUID {
 public:
  static constexpr std::size_t kSize = 16;
  using Array = std::array<std::uint8_t, kSize>;

  constexpr UUID() = default;  // the nil UUID
  explicit constexpr UUID(const Array& bytes) : bytes_(bytes) {}

  // Text forms: "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (either case), the same
  // in braces or after "urn:uuid:", or 32 hexadecimal digits.
  static absl::StatusOr<UUID> Parse(std::string_view text);
  // Exactly 16 raw bytes, else "invalid UUID (got %d bytes)".
  static absl::StatusOr<UUID> FromBytes(std::string_view bytes);

  std::string ToString() const;  // 36 characters, lower case
  std::string URN() const;       // "urn:uuid:" + ToString()
  std::string Bytes() const;     // the 16 raw bytes
  const Array& Data() const { return bytes_; }
  bool IsNil() const { return *this == UUID(); }

  int Version() const { return bytes_[6] >> 4; }
  Variant GetVariant() const;
  // Fields of time-based (version 1 and 2) UUIDs: 100 ns intervals since
  // 1582-10-15, the 14-bit clock sequence and the 6-byte node id.
  std::int64_t Time() const;
  int ClockSequence() const { return ((bytes_[8] << 8) | bytes_[9]) & 0x3fff; }
  std::string NodeID() const;

  // ORM column.
  static std::string_view GormDataType() { return "binary(16)"; }
  Expr GormValue() const { return Expr{"?", {Bytes()}}; }
  // 16 bytes are copied in; any other non-empty value is parsed as text;
  // NULL or an empty value leaves the UUID unchanged.
  absl::Status Scan(ColumnValue value);

  // JSON form: the raw bytes. Decoding checks the length only.
  std::string MarshalJSON() const { return Bytes(); }
  absl::Status UnmarshalJSON(std::string_view json) const;

  friend auto operator<=>(const UUID&, const UUID&) = default;
  template <typename H>
  friend H AbslHashValue(H state, const UUID& uuid) {
    return H::combine(std::move(state), uuid.bytes_);
  }

 private:
  Array bytes_{};
};

// A random (version 4) UUID from the OpenSSL random source.
absl::StatusOr<UUID> NewRandomUUID();

}  // namespace qv::support

template <>
struct std::hash<qv::support::UUID> {
  std::size_t operator()(const qv::support::UUID& uuid) const noexcept;
};

namespace qv::support {

// The message's 16 bytes. Absent: "pbUuid is nil"; another length:
// "invalid UUID (got %d bytes)". Callers that go on after an error use the
// nil UUID.
absl::StatusOr<UUID> ToUUID(const utils::UUID* message);

// A message holding a copy of the 16 bytes.
utils::UUID ToPbUUID(const UUID& uuid);

}  // namespace qv::support
