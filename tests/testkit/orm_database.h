#pragma once
// The ORM records' tables on the throw-away test database: one connection per
// test process, temporary tables made from the column metadata, and prepared
// INSERT and SELECT statements bound by column kind. The session is in strict
// mode: a value too long for its column is an error. A session the server
// has dropped (after a statement over its packet limit, say) is opened again
// before the next statement, without the temporary tables it had. Nothing in
// the service runs SQL; this proves the records against a real server.
//
//   QV_REQUIRE_ORM_DATABASE(db);
//   ASSERT_TRUE(db->CreateTable(TaskORM::Describe()).ok());
//   ASSERT_TRUE(db->Insert(record).ok());
//   absl::StatusOr<std::vector<orm::Record>> rows = db->Select(query);
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "orm/query.h"
#include "orm/record.h"
#include "orm/table.h"
#include "testkit/test_database.h"

namespace qv::testkit {

class OrmDatabase {
 public:
  // The test process's connection, made on first use; NotFound when the test
  // database's variables are not set.
  static absl::StatusOr<OrmDatabase*> Shared();

  ~OrmDatabase();
  OrmDatabase(const OrmDatabase&) = delete;
  OrmDatabase& operator=(const OrmDatabase&) = delete;

  // The statement that makes the table: utf8mb4 text, the primary key, the
  // plain indexes and the defaults. The server refuses the tags' default
  // "(UUID_TO_BIN(UUID()))", so the same 16 bytes come from
  // "(UNHEX(REPLACE(UUID(),'-','')))".
  static std::string CreateTableSql(const orm::Table& table);

  // Drops the temporary table of that name, if any, and makes it afresh.
  absl::Status CreateTable(const orm::Table& table);
  // A key that is zero and has a default or is numbered by the table is left
  // to the database. Gives the number an auto-increment key got (0 for none).
  absl::StatusOr<std::uint64_t> Insert(const orm::Record& record);
  // The rows of the query's table that meet its conditions, in no set order.
  absl::StatusOr<std::vector<orm::Record>> Select(const orm::Table& table, const orm::Query& query);

 private:
  struct Handle;
  explicit OrmDatabase(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace qv::testkit

#define QV_REQUIRE_ORM_DATABASE(db)                                                                               \
  ::qv::testkit::OrmDatabase* db = nullptr;                                                                       \
  if (absl::StatusOr<::qv::testkit::OrmDatabase*> shared_ = ::qv::testkit::OrmDatabase::Shared(); shared_.ok()) { \
    db = *shared_;                                                                                                \
  } else if (absl::IsNotFound(shared_.status())) {                                                                \
    GTEST_SKIP() << "no test database: start scripts/mariadb-test-server and export its QV_MYSQL_*";              \
  } else {                                                                                                        \
    FAIL() << shared_.status();                                                                                   \
  }
