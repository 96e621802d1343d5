#pragma once
// Test helpers of the task manager tests: the shared ones and the test database.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "taskmanager/app/conf.h"
#include "taskmanager/store/store_layout.h"
#include "peers/loopback_port.h"
#include "testkit/ids.h"
#include "testkit/scratch.h"

namespace qv::taskmanager::testing {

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

// The throw-away test database named by QV_MYSQL_HOST, QV_MYSQL_PORT,
// QV_MYSQL_USER, QV_MYSQL_PASSWORD and QV_MYSQL_DATABASE
// (scripts/mariadb-test-server); absent when they are not set.
inline std::optional<DatabaseConfig> TestDatabase() {
  auto get = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  if (get("QV_MYSQL_HOST").empty() || get("QV_MYSQL_PORT").empty()) return std::nullopt;
  return DatabaseConfig{"mysql", get("QV_MYSQL_USER"), get("QV_MYSQL_PASSWORD"),
                        get("QV_MYSQL_HOST") + ":" + get("QV_MYSQL_PORT"), get("QV_MYSQL_DATABASE")};
}

// A loopback port that nothing holds at the moment of the call; 0 when none
// can be had.
inline int UnusedLoopbackPort() { return peers::FreeLoopbackPort().value_or(0); }

#define QV_REQUIRE_TEST_DATABASE(config)                                                              \
  std::optional<DatabaseConfig> config = ::qv::taskmanager::testing::TestDatabase();                  \
  if (!config) {                                                                                      \
    GTEST_SKIP() << "no test database: start scripts/mariadb-test-server and export its QV_MYSQL_*"; \
  }

}  // namespace qv::taskmanager::testing
