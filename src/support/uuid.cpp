/*
 * Converts 16-byte ids between raw bytes, several text forms, a database column and the protobuf
 * message. Parse strips a wrapper and reads hex pairs, FromBytes copies raw bytes, and Scan picks
 * one of the two by size; both check the length before they read. ToString writes through the
 * offset table that Parse reads for dashed text, so a change to the table affects both directions.
 */
#include "support/uuid.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/status.h"

namespace qv::support {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Offsets of the byte pairs in the 36-character text form.
constexpr std::array<int, UUID::kSize> kTextOffsets = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 16 bytes from hex pairs at the given offsets.
template <typename Offsets>
std::optional<UUID::Array> ReadHex(std::string_view text, const Offsets& offsets) {
  UUID::Array bytes{};
  for (std::size_t i = 0; i < UUID::kSize; ++i) {
    // Callers have checked the text length, so no offset runs past the end. One character that is
    // not a hex digit rejects the whole text.
    int high = HexValue(text[offsets[i]]);
    int low = HexValue(text[offsets[i] + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

absl::Status BadLength(std::size_t got) {
  return absl::InvalidArgumentError(absl::StrFormat("invalid UUID (got %d bytes)", got));
}

}  // namespace

absl::StatusOr<UUID> UUID::Parse(std::string_view text) {
  const absl::Status bad_format = absl::InvalidArgumentError("invalid UUID format");
  // Without dashes, pair i simply starts at 2 * i, so the fixed offset table does not apply.
  if (text.size() == 32) {
    std::array<int, kSize> offsets{};
    for (std::size_t i = 0; i < kSize; ++i) offsets[i] = static_cast<int>(2 * i);
    auto bytes = ReadHex(text, offsets);
    if (!bytes) return bad_format;
    return UUID(*bytes);
  }
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return bad_format;
    text = text.substr(1, 36);
  } else if (text.size() == 45) {
    if (!absl::EqualsIgnoreCase(AbslView(text.substr(0, 9)), "urn:uuid:")) {
      return absl::InvalidArgumentError(
          absl::StrFormat("invalid urn prefix: \"%s\"", absl::CEscape(AbslView(text.substr(0, 9)))));
    }
    text = text.substr(9);
  } else if (text.size() != 36) {
    return absl::InvalidArgumentError(absl::StrFormat("invalid UUID length: %d", text.size()));
  }
  // The text is now 36 characters long in each remaining case: 38 less two braces, or 45 less the
  // nine of the prefix. The offset table skips the dash positions, so they need a check of their
  // own.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return bad_format;
  auto bytes = ReadHex(text, kTextOffsets);
  if (!bytes) return bad_format;
  return UUID(*bytes);
}

absl::StatusOr<UUID> UUID::FromBytes(std::string_view bytes) {
  if (bytes.size() != kSize) return BadLength(bytes.size());
  Array array{};
  for (std::size_t i = 0; i < kSize; ++i) array[i] = static_cast<std::uint8_t>(bytes[i]);
  return UUID(array);
}

std::string UUID::ToString() const {
  // Filling with dashes first leaves the separators at 8, 13, 18 and 23, where no pair is written.
  std::string text(36, '-');
  for (std::size_t i = 0; i < kSize; ++i) {
    text[kTextOffsets[i]] = kHexDigits[bytes_[i] >> 4];
    text[kTextOffsets[i] + 1] = kHexDigits[bytes_[i] & 0xf];
  }
  return text;
}

std::string UUID::URN() const { return absl::StrCat("urn:uuid:", ToString()); }

std::string UUID::Bytes() const { return std::string(reinterpret_cast<const char*>(bytes_.data()), kSize); }

Variant UUID::GetVariant() const {
  // The variant is a bit prefix of byte 8, of varying length: 10, 110 or 111, with a leading 0
  // left for kReserved. For example, 0x9c begins with 10 and gives kRFC4122.
  if ((bytes_[8] & 0xc0) == 0x80) return Variant::kRFC4122;
  if ((bytes_[8] & 0xe0) == 0xc0) return Variant::kMicrosoft;
  if ((bytes_[8] & 0xe0) == 0xe0) return Variant::kFuture;
  return Variant::kReserved;
}

std::int64_t UUID::Time() const {
  auto be = [this](int from, int count) {
    std::uint64_t value = 0;
    for (int i = from; i < from + count; ++i) value = value << 8 | bytes_[i];
    return value;
  };
  // The timestamp is stored with its low part first, and the mask removes the version digit: 0x11
  // 0xee in bytes 6 and 7 gives a high part of 0x1ee.
  std::uint64_t low = be(0, 4), mid = be(4, 2), high = be(6, 2) & 0x0fff;
  return static_cast<std::int64_t>(high << 48 | mid << 32 | low);
}

std::string UUID::NodeID() const { return Bytes().substr(10); }

absl::Status UUID::Scan(ColumnValue value) {
  if (!value || value->empty()) return absl::OkStatus();
  // Raw bytes cannot be mistaken for text, whose shortest accepted form has 32 characters. The
  // size test also ensures that FromBytes succeeds, so its result is dereferenced unchecked.
  if (value->size() == kSize) {
    *this = *FromBytes(*value);
    return absl::OkStatus();
  }
  absl::StatusOr<UUID> parsed = Parse(*value);
  if (!parsed.ok()) return absl::InvalidArgumentError(absl::StrCat("Scan: ", parsed.status().message()));
  *this = *parsed;
  return absl::OkStatus();
}

absl::Status UUID::UnmarshalJSON(std::string_view json) const {
  return json.size() == kSize ? absl::OkStatus() : BadLength(json.size());
}

absl::StatusOr<UUID> NewRandomUUID() {
  UUID::Array bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    char reason[256];
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return absl::InternalError(absl::StrCat("random UUID: ", reason));
  }
  // Six of the 128 random bits are overwritten: 0xab in byte 6 becomes 0x4b, and 0xff in byte 8
  // becomes 0xbf.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return UUID(bytes);
}

}  // namespace qv::support

std::size_t std::hash<qv::support::UUID>::operator()(const qv::support::UUID& uuid) const noexcept {
  // The hash covers the same bytes that equality compares, so equal ids hash alike.
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(uuid.Data().data()), qv::support::UUID::kSize));
}

namespace qv::support {

absl::StatusOr<UUID> ToUUID(const utils::UUID* message) {
  if (message == nullptr) return absl::InvalidArgumentError("pbUuid is nil");
  return UUID::FromBytes(message->uuid());
}

utils::UUID ToPbUUID(const UUID& uuid) {
  utils::UUID message;
  message.set_uuid(uuid.Bytes());
  return message;
}

}  // namespace qv::support
