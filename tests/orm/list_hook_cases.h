#pragma once
// Shared pieces of the list-hook tests: requests in text form, a table of
// hook cases with their exact conditions or refusal, and seeded tables on
// the test database.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <google/protobuf/text_format.h>
#include <gtest/gtest.h>

#include "absl/status/statusor.h"
#include "orm/conditions.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "record_cases.h"
#include "support/context.h"
#include "testkit/orm_database.h"

namespace qv::orm {

// Conditions in failure messages: the text and the number of arguments.
inline void PrintTo(const Condition& condition, std::ostream* out) {
  *out << "\"" << condition.sql << "\" with " << condition.args.size() << " arguments";
}

inline const support::Context& Ctx() { return *support::Context::Background(); }

// An id of 16 equal bytes, as raw bytes, as text form and as its literal.
inline std::string Raw(char byte) { return std::string(16, byte); }
inline std::string Text(char byte) { return fixtures::Id(byte); }
inline std::string Literal(char byte) { return HexLiteral(Raw(byte)); }

inline std::vector<Bytes> Ids(std::initializer_list<char> bytes) {
  std::vector<Bytes> ids;
  for (char b : bytes) ids.push_back(Bytes{Raw(b)});
  return ids;
}

template <typename Request>
using Hook = absl::StatusOr<Query> (*)(const support::Context&, const Request&, Query);

// Runs a hook on a request given in text form, on an empty query.
template <typename Request>
std::function<absl::StatusOr<Query>()> On(Hook<Request> hook, const std::string& text) {
  return [hook, text] {
    Request request;
    if (!google::protobuf::TextFormat::ParseFromString(text, &request)) {
      return absl::StatusOr<Query>(absl::InvalidArgumentError("bad request text: " + text));
    }
    return hook(Ctx(), request, Query("t"));
  };
}

// A hook's conditions, or with `refusal` set, the exact message of the
// InvalidArgument error it returns instead of a query.
struct HookCase {
  const char* name;
  std::function<absl::StatusOr<Query>()> run;
  std::vector<Condition> conditions;
  std::string refusal = "";
};

inline void ExpectHookCases(std::span<const HookCase> cases) {
  for (const HookCase& c : cases) {
    absl::StatusOr<Query> query = c.run();
    if (!c.refusal.empty()) {
      EXPECT_EQ(query.status().code(), absl::StatusCode::kInvalidArgument) << c.name << ": " << query.status();
      EXPECT_EQ(query.status().message(), c.refusal) << c.name;
      continue;
    }
    ASSERT_TRUE(query.ok()) << c.name << ": " << query.status();
    EXPECT_EQ(query->conditions(), c.conditions) << c.name;
    EXPECT_EQ(query->table(), "t") << c.name;
  }
}

using Names = std::multiset<std::string>;

// A filter and the keys of the seeded rows it selects (ListHooksOnDatabase::SelectedIds).
struct SelectCase {
  const char* name;
  std::string request;  // text form; empty for a request without filter
  const char* ids;
};

// Seeded tables on the test database.
class ListHooksOnDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    QV_REQUIRE_ORM_DATABASE(db);
    db_ = db;
  }

  template <typename OrmRecord>
  void Seed(const std::vector<typename OrmRecord::Message>& messages) {
    ASSERT_TRUE(db_->CreateTable(OrmRecord::Describe()).ok());
    for (const auto& message : messages) {
      auto [record, status] = ToORM<OrmRecord>(Ctx(), message);
      ASSERT_TRUE(status.ok()) << status;
      ASSERT_TRUE(db_->Insert(record).ok());
    }
  }

  // The rows that the hook's query selects; none when something failed.
  template <typename OrmRecord, typename Request>
  std::vector<Record> Rows(Hook<Request> hook, const std::string& request_text) {
    Request request;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(request_text, &request)) << request_text;
    absl::StatusOr<Query> query = hook(Ctx(), request, Query(std::string(OrmRecord::TableName())));
    EXPECT_TRUE(query.ok()) << query.status();
    if (!query.ok()) return {};
    absl::StatusOr<std::vector<Record>> rows = db_->Select(OrmRecord::Describe(), *query);
    EXPECT_TRUE(rows.ok()) << rows.status();
    return rows.value_or(std::vector<Record>());
  }

  // The values of `field` in the rows that the hook's query selects: texts,
  // and the raw bytes of UUIDs.
  template <typename OrmRecord, typename Request>
  Names Selected(Hook<Request> hook, const std::string& request_text, const char* field) {
    Names values;
    for (const Record& row : Rows<OrmRecord>(hook, request_text)) {
      if (const auto* text = row.Get<std::string>(field)) values.insert(*text);
      if (const auto* uuid = row.Get<support::UUID>(field)) values.insert(uuid->Bytes());
    }
    return values;
  }

  // The selected rows' keys, each given by its first byte (ids of Raw()), in
  // byte order: "ac" for the rows of ids Raw('a') and Raw('c').
  template <typename OrmRecord, typename Request>
  std::string SelectedIds(Hook<Request> hook, const std::string& request_text) {
    std::string ids;
    for (const Record& row : Rows<OrmRecord>(hook, request_text)) {
      const auto* id = row.Get<support::UUID>("Id");
      ids.push_back(id == nullptr ? '?' : id->Bytes()[0]);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  template <typename OrmRecord, typename Request>
  void ExpectSelectedIds(Hook<Request> hook, std::span<const SelectCase> cases) {
    for (const SelectCase& c : cases) EXPECT_EQ(SelectedIds<OrmRecord>(hook, c.request), c.ids) << c.name;
  }

  testkit::OrmDatabase* db_ = nullptr;
};

}  // namespace qv::orm
