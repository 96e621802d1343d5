#pragma once
// Test helpers of the task manager tests: the shared ones and the test database.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/log.h"
#include "testkit/scratch.h"
#include "taskmanager/conf.h"

namespace qv::taskmanager::testing {

using qv::testkit::LogCapture;
using qv::testkit::ScratchDir;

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

#define QV_REQUIRE_TEST_DATABASE(config)                                                              \
  std::optional<DatabaseConfig> config = ::qv::taskmanager::testing::TestDatabase();                  \
  if (!config) {                                                                                      \
    GTEST_SKIP() << "no test database: start scripts/mariadb-test-server and export its QV_MYSQL_*"; \
  }

}  // namespace qv::taskmanager::testing
