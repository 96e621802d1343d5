// The consumable records: partial conversions, nanosecond durations in and
// out of the database, the zero enumeration values.
#include "orm/operate_consumable_records.h"

#include <limits>

#include <gtest/gtest.h>

#include "orm/naming.h"
#include "record_cases.h"

namespace qv::orm {
namespace {

using fixtures::Id;

// The bounds of a stored duration, counted in nanoseconds: about 9,223,372,036.85 s either way, or
// some 292 years.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ConsumableRecords, ToOrmStopsAtTheFirstBadUuid) {
  const Table& parts = DeviceConsumableORM::Describe();
  // Valid fields that convert after consumable_type_id, shared by two cases to show that nothing
  // past the failing id gets into the record.
  const std::string after =
      " state: in_use last_replace_time { seconds: 1 } elapsed_time { seconds: 2 }"
      " elapsed_count: 3";
  // In the first case both ids are bad and the message names 15 bytes, the length of the first
  // one. An id that is present with 0 bytes is refused as well, although an absent one would
  // become nil.
  const fixtures::PartialCase cases[] = {
      {"bad id", parts, "id " + Id('i', 15) + " device_id " + Id('d', 17), "invalid UUID (got 15 bytes)", {}},
      {"bad device_id: only Id",
       parts,
       "id " + Id('i') + " device_id " + Id('d', 17) + " consumable_type_id " + Id('c') + after,
       "invalid UUID (got 17 bytes)",
       {"Id"}},
      {"bad consumable_type_id: Id and DeviceId",
       parts,
       "id " + Id('i') + " device_id " + Id('d') + " consumable_type_id " + Id('c', 0) + after,
       "invalid UUID (got 0 bytes)",
       {"Id", "DeviceId"}},
      {"bad consumable type id",
       ConsumableTypeORM::Describe(),
       "id " + Id('i', 20) + " device_type: dvt1 life { seconds: 1 } use_count: 4",
       "invalid UUID (got 20 bytes)",
       {}},
  };
  fixtures::ExpectPartialRecords(cases);
}

// Both records' durations: the count stored, and the duration read back.
TEST(ConsumableRecords, DurationsAreNanosecondsSaturatingInTruncatingBack) {
  QV_REQUIRE_ORM_DATABASE(db);
  // A case follows one duration through three forms: the text put in, the cell found in the row
  // and the text read back. A null pointer means the field is left out, an empty text a present
  // duration of zero, and the two must stay distinct as NULL and 0. Mixed signs are added up: 2 s
  // less 0.5 s is 1500000000 ns, read back as 1 s and 500000000 ns. 9223372037 s would be
  // 9223372037000000000 ns, above the largest count, so it is stored as 9223372036854775807.
  struct Case {
    const char* name;
    const char* duration;  // text form inside the braces; null for none
    Cell stored;
    const char* back;  // likewise
  } cases[] = {
      {"1.5 s", "seconds: 1 nanos: 500000000", Nanoseconds{1'500'000'000}, "seconds: 1 nanos: 500000000"},
      {"-1.5 s", "seconds: -1 nanos: -500000000", Nanoseconds{-1'500'000'000}, "seconds: -1 nanos: -500000000"},
      {"mixed signs come back with one sign", "seconds: 2 nanos: -500000000", Nanoseconds{1'500'000'000},
       "seconds: 1 nanos: 500000000"},
      {"beyond the range: the largest count", "seconds: 9223372037", Nanoseconds{kMax},
       "seconds: 9223372036 nanos: 854775807"},
      {"far beyond: the largest count", "seconds: 315576000000 nanos: 999999999", Nanoseconds{kMax},
       "seconds: 9223372036 nanos: 854775807"},
      {"below the range: the smallest count", "seconds: -9223372037", Nanoseconds{kMin},
       "seconds: -9223372036 nanos: -854775808"},
      {"a present zero is 0", "", Nanoseconds{0}, ""},
      {"absent is NULL", nullptr, Null(), nullptr},
  };
  // One duration column from each record type. The texts name the message field, which is mapped
  // to the record's field name further down.
  const std::pair<const Table*, const char*> columns[] = {{&ConsumableTypeORM::Describe(), "life"},
                                                          {&DeviceConsumableORM::Describe(), "elapsed_time"}};
  for (const auto& [table, field] : columns) {
    for (const Case& c : cases) {
      SCOPED_TRACE(absl::StrCat(field, ": ", c.name));
      const std::string text = c.duration == nullptr ? "" : absl::StrCat(field, " { ", c.duration, " }");
      const std::unique_ptr<google::protobuf::Message> in = fixtures::ParseRecord(*table, text);
      Record record(*table);
      ASSERT_TRUE(FieldsToRecord(*in, record).ok());
      // Runs for each case, because the check for exactly one row needs a table without the row of
      // the case before.
      ASSERT_TRUE(db->CreateTable(*table).ok());
      ASSERT_TRUE(db->Insert(record).ok());
      absl::StatusOr<std::vector<Record>> rows = db->Select(*table, Query(table->name()));
      ASSERT_TRUE(rows.ok()) << rows.status();
      ASSERT_EQ(rows->size(), 1u);
      const Column& column = *table->FindColumn(OrmFieldName(field));
      EXPECT_EQ(*rows->front().Find(column.field), c.stored);
      // Creates an empty message of the same concrete type as the input, which is known here only
      // through its base class.
      std::unique_ptr<google::protobuf::Message> out(in->New());
      ASSERT_TRUE(FieldsToMessage(rows->front(), *out).ok());
      const google::protobuf::Reflection& reflection = *out->GetReflection();
      // Checks presence before the value: a stored 0 must set the field and NULL must leave it
      // out.
      ASSERT_EQ(reflection.HasField(*out, column.source), c.back != nullptr);
      if (c.back == nullptr) continue;
      google::protobuf::Duration expected;
      ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.back, &expected));
      // Comparing the bytes compares seconds and nanos separately, so the split matters as well as
      // the total. The smallest count must give -9223372036 s and -854775808 ns, cut towards zero;
      // rounding down would give -9223372037 s with positive nanos.
      EXPECT_EQ(reflection.GetMessage(*out, column.source).SerializeAsString(), expected.SerializeAsString());
    }
  }
}

TEST(ConsumableRecords, ThroughTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  // An unset consumable type reads back as the name given in the case, the enumeration's zero
  // value. The numbers 70 and 99 have no declared name and must not be replaced.
  const fixtures::StoredCase types[] = {
      {"consumable_type unset reads right_side_swp", "id " + Id('i') + " device_type: evt2 use_count: 300", ""},
      {"undeclared numbers kept", "id " + Id('i') + " device_type: 70 consumable_type: 99", ""},
  };
  fixtures::ExpectStoredAs<ConsumableTypeORM>(*db, types);
  // The full case also covers values below zero: -86400 s is one day before 1970 began, and the
  // count -5 is stored without a range check. State 12 is kept as a number.
  const fixtures::StoredCase parts[] = {
      {"no consumable_type_id: the nil UUID", "id " + Id('i') + " device_id " + Id('d') + " state: depleted",
       "id " + Id('i') + " device_id " + Id('d') + " consumable_type_id " + Id('\0') + " state: depleted"},
      {"every field",
       "id " + Id('i') + " device_id " + Id('d') + " consumable_type_id " + Id('c') +
           " state: 12"
           " last_replace_time { seconds: 1600000000 nanos: 1000000 } last_update_time { seconds: -86400 }"
           " elapsed_time { seconds: 3600 } elapsed_count: -5",
       ""},
  };
  fixtures::ExpectStoredAs<DeviceConsumableORM>(*db, parts);
}

}  // namespace
}  // namespace qv::orm
