#pragma once
// The throw-away test database that scripts/mariadb-test-server starts,
// named by QV_MYSQL_HOST, QV_MYSQL_PORT, QV_MYSQL_USER, QV_MYSQL_PASSWORD and
// QV_MYSQL_DATABASE.
#include <cstdlib>
#include <optional>
#include <string>

namespace qv::testkit {

struct TestDatabaseAddress {
  std::string host;
  std::string port;
  std::string user;
  std::string password;
  std::string database;
};

// Absent when the variables are not set.
inline std::optional<TestDatabaseAddress> TestDatabaseFromEnv() {
  auto get = [](const char* name) -> std::string {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
  };
  if (get("QV_MYSQL_HOST").empty() || get("QV_MYSQL_PORT").empty()) return std::nullopt;
  return TestDatabaseAddress{get("QV_MYSQL_HOST"), get("QV_MYSQL_PORT"), get("QV_MYSQL_USER"), get("QV_MYSQL_PASSWORD"),
                             get("QV_MYSQL_DATABASE")};
}

}  // namespace qv::testkit
