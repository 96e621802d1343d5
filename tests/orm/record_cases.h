#pragma once
// Tables of cases for the record tests: conversions that stop part way, and
// messages through the real database. Messages are given in text form; ids
// of 16 equal bytes come from Id().
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "orm/convert.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "testkit/orm_database.h"

namespace qv::orm::fixtures {

// The text form of a utils.UUID of `count` bytes equal to `byte`.
inline std::string Id(char byte, int count = 16) {
  std::string bytes;
  for (int i = 0; i < count; ++i) absl::StrAppendFormat(&bytes, "\\%03o", static_cast<unsigned char>(byte));
  return absl::StrCat("{ uuid: \"", bytes, "\" }");
}

inline std::unique_ptr<google::protobuf::Message> ParseRecord(const Table& table, const std::string& text) {
  std::unique_ptr<google::protobuf::Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(&table.message())->New());
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, message.get())) << text;
  return message;
}

// A ToORM that fails on one field: the error, and the ORM fields converted
// before it (each set to a value that is not its zero); every other cell
// stays zero. The records have no hooks, so ToORM is the field conversion.
struct PartialCase {
  const char* name;
  const Table& table;
  std::string message;
  std::string error;
  std::set<std::string> filled;
};

inline void ExpectPartialRecords(std::span<const PartialCase> cases) {
  for (const PartialCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<google::protobuf::Message> message = ParseRecord(c.table, c.message);
    Record record(c.table);
    EXPECT_EQ(FieldsToRecord(*message, record).message(), c.error);
    for (std::size_t i = 0; i < c.table.columns().size(); ++i) {
      const Column& column = c.table.columns()[i];
      if (c.filled.count(column.field) > 0) {
        EXPECT_NE(record.cells()[i], ZeroCell(column.kind)) << column.field << " converted";
      } else {
        EXPECT_EQ(record.cells()[i], ZeroCell(column.kind)) << column.field << " not reached";
      }
    }
  }
}

// The record's table made afresh, the message stored through ToORM and
// INSERT, and read back through SELECT and ToPB; an error when the database
// refuses it or the table does not hold exactly that one row.
template <typename OrmType>
absl::StatusOr<typename OrmType::Message> ThroughDatabase(testkit::OrmDatabase& db,
                                                          const typename OrmType::Message& message) {
  const support::Context& context = *support::Context::Background();
  if (absl::Status created = db.CreateTable(OrmType::Describe()); !created.ok()) return created;
  auto [record, status] = ToORM<OrmType>(context, message);
  if (!status.ok()) return status;
  if (absl::StatusOr<std::uint64_t> inserted = db.Insert(record); !inserted.ok()) return inserted.status();
  absl::StatusOr<std::vector<Record>> rows = db.Select(OrmType::Describe(), Query(OrmType::Describe().name()));
  if (!rows.ok()) return rows.status();
  if (rows->size() != 1) return absl::InternalError(absl::StrCat(rows->size(), " rows stored"));
  OrmType stored;
  std::copy(rows->front().cells().begin(), rows->front().cells().end(), stored.cells().begin());
  auto [back, back_status] = ToPB(context, stored);
  if (!back_status.ok()) return back_status;
  return back;
}

// A message stored and read back: `out` is what comes back (`in` when empty).
struct StoredCase {
  const char* name;
  std::string in;
  std::string out;
};

template <typename OrmType>
void ExpectStoredAs(testkit::OrmDatabase& db, std::span<const StoredCase> cases) {
  using Message = typename OrmType::Message;
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    Message in;
    Message out;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.in, &in)) << c.in;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.out.empty() ? c.in : c.out, &out)) << c.out;
    absl::StatusOr<Message> back = ThroughDatabase<OrmType>(db, in);
    ASSERT_TRUE(back.ok()) << back.status();
    google::protobuf::util::MessageDifferencer differencer;
    std::string differences;
    differencer.ReportDifferencesToString(&differences);
    EXPECT_TRUE(differencer.Compare(out, *back)) << differences;
  }
}

}  // namespace qv::orm::fixtures
