// Every record through the real database: message -> ORM record -> INSERT
// -> SELECT -> message.
#include <algorithm>
#include <memory>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "full_message.h"
#include "orm/convert.h"
#include "orm/table_list.h"
#include "testkit/orm_database.h"

namespace qv::orm {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

std::unique_ptr<Message> NewMessage(const Table& table) {
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(&table.message())->New());
}

// What the database gives back: times at the milliseconds of datetime(3),
// and no repeated scalar (it has no column).
void AsStored(Message& message) {
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  for (int i = 0; i < message.GetDescriptor()->field_count(); ++i) {
    const FieldDescriptor* field = message.GetDescriptor()->field(i);
    if (field->is_repeated() && field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) {
      reflection.ClearField(&message, field);
    } else if (field->message_type() != nullptr && field->message_type()->full_name() == "google.protobuf.Timestamp" &&
               reflection.HasField(message, field)) {
      auto* time = static_cast<google::protobuf::Timestamp*>(reflection.MutableMessage(&message, field));
      time->set_nanos(time->nanos() / 1'000'000 * 1'000'000);
    }
  }
}

class RoundTrip : public ::testing::TestWithParam<const Table*> {};

TEST_P(RoundTrip, FullMessageComesBackAsStored) {
  QV_REQUIRE_ORM_DATABASE(db);
  const Table& table = *GetParam();
  ASSERT_TRUE(db->CreateTable(table).ok()) << testkit::OrmDatabase::CreateTableSql(table);
  std::unique_ptr<Message> input = NewMessage(table);
  fixtures::FillEveryField(*input, 7);
  Record record(table);
  ASSERT_TRUE(FieldsToRecord(*input, record).ok());
  absl::StatusOr<std::uint64_t> inserted = db->Insert(record);
  ASSERT_TRUE(inserted.ok()) << inserted.status();

  absl::StatusOr<std::vector<Record>> rows = db->Select(table, Query(table.name()));
  ASSERT_TRUE(rows.ok()) << rows.status();
  ASSERT_EQ(rows->size(), 1u);
  std::unique_ptr<Message> output = NewMessage(table);
  ASSERT_TRUE(FieldsToMessage(rows->front(), *output).ok());
  AsStored(*input);
  EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*input, *output))
      << "in:  " << input->ShortDebugString() << "\nout: " << output->ShortDebugString();
}

// The database gives a row its key: the key has a default or is numbered.
bool DatabaseMakesKey(const Table& table) {
  return std::any_of(table.columns().begin(), table.columns().end(),
                     [](const Column& c) { return c.primary_key && (!c.default_value.empty() || c.auto_increment); });
}

// A key without default is the caller's: the empty record is stored once,
// with the nil key, and a second one with the same key is refused.
TEST_P(RoundTrip, EmptyMessageGetsItsKeyFromTheDatabase) {
  QV_REQUIRE_ORM_DATABASE(db);
  const Table& table = *GetParam();
  ASSERT_TRUE(db->CreateTable(table).ok());
  std::unique_ptr<Message> empty = NewMessage(table);
  Record record(table);
  ASSERT_TRUE(FieldsToRecord(*empty, record).ok());
  const bool made_key = DatabaseMakesKey(table);
  ASSERT_TRUE(db->Insert(record).ok());
  if (made_key) {
    ASSERT_TRUE(db->Insert(record).ok()) << "a second empty record gets a key of its own";
  } else {
    EXPECT_FALSE(db->Insert(record).ok()) << "a second record with the same given key";
  }

  absl::StatusOr<std::vector<Record>> rows = db->Select(table, Query(table.name()));
  ASSERT_TRUE(rows.ok()) << rows.status();
  ASSERT_EQ(rows->size(), made_key ? 2u : 1u);
  for (const Record& row : *rows) {
    for (std::size_t i = 0; i < table.columns().size(); ++i) {
      const Column& column = table.columns()[i];
      if (column.primary_key && made_key) {
        const auto* uuid = std::get_if<support::UUID>(&row.cells()[i]);
        const auto* number = std::get_if<std::int64_t>(&row.cells()[i]);
        EXPECT_TRUE((uuid != nullptr && !uuid->IsNil()) || (number != nullptr && *number > 0)) << column.name;
      } else {
        EXPECT_EQ(row.cells()[i], ZeroCell(column.kind)) << column.name;
      }
    }
    // Back as a message: every UUID present (nil but the key), every blob a
    // present empty message, times and durations absent.
    std::unique_ptr<Message> back = NewMessage(table);
    ASSERT_TRUE(FieldsToMessage(row, *back).ok());
    for (const Column& column : table.columns()) {
      const bool present = back->GetReflection()->HasField(*back, column.source);
      const bool expected = column.kind == Kind::kUuid || column.kind == Kind::kBlob;
      if (column.source->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        EXPECT_EQ(present, expected) << column.name;
      }
    }
  }
}

std::string TableName(const ::testing::TestParamInfo<const Table*>& info) { return info.param->name(); }

std::vector<const Table*> Tables() {
  std::vector<const Table*> tables;
  for (const Table& table : AllTables()) tables.push_back(&table);
  return tables;
}

INSTANTIATE_TEST_SUITE_P(EveryTable, RoundTrip, ::testing::ValuesIn(Tables()), TableName);

}  // namespace
}  // namespace qv::orm
