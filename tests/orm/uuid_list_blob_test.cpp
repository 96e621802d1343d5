// A list of UUIDs kept in a "blob" column: 3,276 ids (20 bytes each) fit in
// its 65,535 bytes; one more is refused by the database, never stored cut.
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "orm/convert.h"
#include "orm/table_list.h"
#include "testkit/orm_database.h"

namespace qv::orm {
namespace {

using google::protobuf::Message;

// The largest count that fits: 3,276 ids take 65,520 bytes, 15 below the limit, and 3,277 take
// 65,540, 5 above it.
constexpr int kMostIds = 3'276;

// Every "blob" column that holds a utils.UUIDs, with its table.
std::vector<std::pair<const Table*, const Column*>> UuidListBlobs() {
  std::vector<std::pair<const Table*, const Column*>> blobs;
  for (const Table& table : AllTables()) {
    for (const Column& column : table.columns()) {
      // The kind is tested first because message_type() is null for a field that is not a message.
      if (column.kind == Kind::kBlob && column.sql_type == "blob" &&
          column.source->message_type()->full_name() == "utils.UUIDs") {
        // These pointers lead into the tables of AllTables(), which must outlive the result.
        blobs.emplace_back(&table, &column);
      }
    }
  }
  return blobs;
}

std::unique_ptr<Message> WithIds(const Table& table, const Column& column, int count) {
  std::unique_ptr<Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(&table.message())->New());
  Message& list = *message->GetReflection()->MutableMessage(message.get(), column.source);
  const google::protobuf::FieldDescriptor& uuids = *list.GetDescriptor()->field(0);
  for (int i = 0; i < count; ++i) {
    Message& uuid = *list.GetReflection()->AddMessage(&list, &uuids);
    // Sixteen bytes plus a tag and a length byte make 18; wrapping that as a list element adds two
    // more, giving 20.
    std::string bytes(16, '\0');
    // The low and high byte of i keep the ids distinct: 300 is stored as 0x2c, 0x01.
    bytes[0] = static_cast<char>(i & 0xff);
    bytes[1] = static_cast<char>(i >> 8);
    uuid.GetReflection()->SetString(&uuid, uuid.GetDescriptor()->field(0), bytes);
  }
  return message;
}

TEST(UuidListBlob, HoldsUpToItsColumnAndRefusesMore) {
  QV_REQUIRE_ORM_DATABASE(db);
  const auto blobs = UuidListBlobs();
  EXPECT_GE(blobs.size(), 2u) << "the calibration files and the work order materials";
  for (const auto& [table, column] : blobs) {
    SCOPED_TRACE(absl::StrCat(table->name(), ".", column->name));
    for (int count : {kMostIds, kMostIds + 1}) {
      // The second round expects no rows although the first stored one, so this has to leave an
      // empty table each time.
      ASSERT_TRUE(db->CreateTable(*table).ok());
      const std::unique_ptr<Message> in = WithIds(*table, *column, count);
      Record record(*table);
      ASSERT_TRUE(FieldsToRecord(*in, record).ok());
      EXPECT_EQ(record.Get<std::string>(column->field)->size(), 20u * count);
      absl::StatusOr<std::uint64_t> inserted = db->Insert(record);
      // Read before the outcome is judged, since both branches check the rows: none after a
      // refusal, one after success.
      absl::StatusOr<std::vector<Record>> rows = db->Select(*table, Query(table->name()));
      ASSERT_TRUE(rows.ok()) << rows.status();
      if (count > kMostIds) {
        ASSERT_FALSE(inserted.ok()) << "a cut list was stored";
        EXPECT_THAT(std::string(inserted.status().message()),
                    ::testing::HasSubstr(absl::StrCat("Data too long for column '", column->name, "'")));
        EXPECT_TRUE(rows->empty());
        continue;
      }
      ASSERT_TRUE(inserted.ok()) << inserted.status();
      ASSERT_EQ(rows->size(), 1u);
      std::unique_ptr<Message> out(in->New());
      ASSERT_TRUE(FieldsToMessage(rows->front(), *out).ok());
      const Message& list = out->GetReflection()->GetMessage(*out, column->source);
      // Comparing the serialized lists covers the number, order and content of the ids together.
      EXPECT_EQ(list.SerializeAsString(), in->GetReflection()->GetMessage(*in, column->source).SerializeAsString());
    }
  }
}

}  // namespace
}  // namespace qv::orm
