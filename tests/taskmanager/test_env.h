#pragma once
// Test helpers of the task manager tests: the shared ones and the test database.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "taskmanager/app/conf.h"
#include "taskmanager/store/store_layout.h"
#include "testkit/ids.h"
#include "testkit/scratch.h"
#include "testkit/test_database.h"

namespace qv::taskmanager::fixtures {

using qv::testkit::IdOf;
using qv::testkit::LogCapture;
using qv::testkit::NewPbId;
using qv::testkit::PbId;
using qv::testkit::ScratchDir;
using qv::testkit::TextOf;

// The file names in the store folder of `kind`; none when it is missing.
inline std::vector<std::string> FilesIn(RecordKind kind) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(FolderOf(kind), error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The stored record of `kind` with that id; a failed read fails the test.
template <class Record>
Record Local(RecordKind kind, const utils::UUID& id) {
  Record record;
  EXPECT_TRUE(ReadRecord(kind, IdOf(id), &record).ok()) << RecordPath(kind, IdOf(id));
  return record;
}

// The throw-away test database (testkit/test_database.h); absent when its
// variables are not set.
inline std::optional<DatabaseConfig> TestDatabase() {
  std::optional<testkit::TestDatabaseAddress> address = testkit::TestDatabaseFromEnv();
  if (!address) return std::nullopt;
  return DatabaseConfig{"mysql", address->user, address->password, address->host + ":" + address->port,
                        address->database};
}

#define QV_REQUIRE_TEST_DATABASE(config)                                                             \
  std::optional<DatabaseConfig> config = ::qv::taskmanager::fixtures::TestDatabase();                \
  if (!config) {                                                                                     \
    GTEST_SKIP() << "no test database: start scripts/mariadb-test-server and export its QV_MYSQL_*"; \
  }

}  // namespace qv::taskmanager::fixtures
