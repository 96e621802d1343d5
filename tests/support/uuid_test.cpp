#include "support/uuid.h"

#include <set>
#include <string>
#include <unordered_set>

#include <gtest/gtest.h>

namespace qv::support {
namespace {

constexpr char kText[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";  // a version 1 UUID

std::string Raw(std::initializer_list<int> bytes) {
  std::string raw;
  for (int b : bytes) raw.push_back(static_cast<char>(b));
  return raw;
}

const std::string kRaw =
    Raw({0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8});

TEST(ToUUIDTest, SixteenBytesGiveTheirTextInOrder) {
  utils::UUID message;
  message.set_uuid(kRaw);
  absl::StatusOr<UUID> uuid = ToUUID(&message);
  ASSERT_TRUE(uuid.ok()) << uuid.status();
  EXPECT_EQ(uuid->ToString(), kText);
  EXPECT_EQ(uuid->Bytes(), kRaw);
  EXPECT_EQ(ToPbUUID(*uuid).uuid(), kRaw);
}

TEST(ToUUIDTest, RefusesAbsentAndMalformedMessages) {
  EXPECT_EQ(ToUUID(nullptr).status().message(), "pbUuid is nil");
  for (std::size_t size : {0, 15, 17}) {
    utils::UUID message;
    message.set_uuid(std::string(size, '\x01'));
    absl::StatusOr<UUID> uuid = ToUUID(&message);
    EXPECT_EQ(uuid.status().message(), "invalid UUID (got " + std::to_string(size) + " bytes)");
  }
}

TEST(UUIDTest, ParsesEveryTextForm) {
  for (const char* text : {kText, "6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
                           "URN:UUID:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    absl::StatusOr<UUID> uuid = UUID::Parse(text);
    ASSERT_TRUE(uuid.ok()) << text << ": " << uuid.status();
    EXPECT_EQ(uuid->ToString(), kText) << text;
  }
}

TEST(UUIDTest, RefusesMalformedText) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "invalid UUID length: 0"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "invalid UUID length: 35"},
      {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
      {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
      {"6ba7b8109dad11d180b400c04fd430cz", "invalid UUID format"},
      {"(6ba7b810-9dad-11d1-80b4-00c04fd430c8)", "invalid UUID format"},
      {"urn:uuix:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuix:\""},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(UUID::Parse(text).status().message(), error) << text;
}

TEST(UUIDTest, FieldsOfATimeBasedUUID) {
  UUID uuid = *UUID::Parse(kText);
  EXPECT_EQ(uuid.URN(), std::string("urn:uuid:") + kText);
  EXPECT_EQ(uuid.Version(), 1);
  EXPECT_EQ(uuid.GetVariant(), Variant::kRFC4122);
  EXPECT_EQ(uuid.Time(), 0x1d19dad6ba7b810);
  EXPECT_EQ(uuid.ClockSequence(), 0xb4);
  EXPECT_EQ(uuid.NodeID(), Raw({0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}));
  EXPECT_FALSE(uuid.IsNil());
  EXPECT_TRUE(UUID().IsNil());
  EXPECT_EQ(UUID().ToString(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUIDTest, RandomUUIDsAreVersion4AndDiffer) {
  absl::StatusOr<UUID> first = NewRandomUUID();
  absl::StatusOr<UUID> second = NewRandomUUID();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->Version(), 4);
  EXPECT_EQ(first->GetVariant(), Variant::kRFC4122);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*UUID::Parse(first->ToString()), *first);
}

TEST(UUIDTest, OrdersAndHashesByBytes) {
  UUID low = *UUID::Parse("00000000-0000-0000-0000-000000000001");
  UUID high = *UUID::Parse("01000000-0000-0000-0000-000000000000");
  EXPECT_LT(low, high);
  std::set<UUID> ordered = {high, low, high};
  EXPECT_EQ(ordered.size(), 2u);
  EXPECT_EQ(*ordered.begin(), low);
  std::unordered_set<UUID> hashed = {low, *UUID::Parse("00000000-0000-0000-0000-000000000001")};
  EXPECT_EQ(hashed.size(), 1u);
}

TEST(UUIDColumnTest, BindsACopyOfTheBytes) {
  EXPECT_EQ(UUID::GormDataType(), "binary(16)");
  UUID uuid = *UUID::Parse(kText);
  Expr expr = uuid.GormValue();
  uuid = UUID();
  EXPECT_EQ(expr.sql, "?");
  ASSERT_EQ(expr.vars.size(), 1u);
  EXPECT_EQ(expr.vars[0], kRaw);
}

TEST(UUIDColumnTest, ScansColumnValues) {
  const UUID before = *UUID::Parse("11111111-2222-3333-4444-555555555555");
  struct Case {
    const char* name;
    ColumnValue value;
    std::string want;  // text after the scan, or the error
    bool ok;
  };
  const std::string text = kText;
  const Case cases[] = {
      {"raw bytes", kRaw, kText, true},
      {"text", text, kText, true},
      {"null", std::nullopt, before.ToString(), true},
      {"empty", std::string_view(), before.ToString(), true},
      {"short", std::string_view("12345"), "Scan: invalid UUID length: 5", false},
  };
  for (const Case& c : cases) {
    UUID uuid = before;
    absl::Status scanned = uuid.Scan(c.value);
    if (c.ok) {
      EXPECT_TRUE(scanned.ok()) << c.name << ": " << scanned;
      EXPECT_EQ(uuid.ToString(), c.want) << c.name;
    } else {
      EXPECT_EQ(scanned.message(), c.want) << c.name;
      EXPECT_EQ(uuid, before) << c.name;
    }
  }
}

TEST(UUIDColumnTest, JsonFormIsTheRawBytes) {
  UUID uuid = *UUID::Parse(kText);
  EXPECT_EQ(uuid.MarshalJSON(), kRaw);
  EXPECT_TRUE(uuid.UnmarshalJSON(kRaw).ok());
  EXPECT_EQ(uuid.UnmarshalJSON("\"x\"").message(), "invalid UUID (got 3 bytes)");
}

}  // namespace
}  // namespace qv::support
