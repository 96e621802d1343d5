/*
 * Exercises SetupDatabase against a live test server and, for malformed addresses, without one.
 * Its first argument selects what a failed connection does: false returns the error after one
 * attempt, true tries again after a pause. The pause is a function in DatabaseWaitOptions, so the
 * waiting test replaces the real sleep and brings the server up at a chosen attempt. Log lines are
 * captured to count attempts and to check that the password stays out of them.
 */
#include "taskmanager/app/database.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peers/loopback_port.h"
#include "peers/tcp_relay.h"
#include "taskmanager/test_env.h"

namespace qv::taskmanager {
namespace {

using fixtures::LogCapture;
using peers::TcpRelay;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller goes on with port 0.
int PortOf(const DatabaseConfig& config) {
  const int port = peers::PortOf(config.host);
  EXPECT_NE(port, 0) << config.host;
  return port;
}

TEST(DatabaseTest, ConnectsToTheTestServer) {
  QV_REQUIRE_TEST_DATABASE(config);
  absl::StatusOr<std::unique_ptr<Database>> database = SetupDatabase(false, *config);
  EXPECT_TRUE(database.ok()) << database.status();
}

TEST(DatabaseTest, LocalhostIsReachedOverTcp) {
  QV_REQUIRE_TEST_DATABASE(config);
  DatabaseConfig local = *config;
  // MySQL client libraries take the name localhost as a wish for the Unix socket, so TCP has to be
  // asked for explicitly.
  local.host = "localhost:" + std::to_string(PortOf(*config));
  // The test user may connect from 127.0.0.1 only, which TCP to localhost is.
  EXPECT_TRUE(SetupDatabase(false, local).ok());
}

TEST(DatabaseTest, RefusedLoginNeverShowsThePassword) {
  QV_REQUIRE_TEST_DATABASE(config);
  LogCapture log;
  DatabaseConfig wrong = *config;
  wrong.password = "not-the-password-xyz";
  absl::StatusOr<std::unique_ptr<Database>> database = SetupDatabase(false, wrong);
  ASSERT_FALSE(database.ok());
  EXPECT_THAT(std::string(database.status().message()), Not(HasSubstr(wrong.password)));
  // One error line and no waiting line together show that a single attempt was made.
  ASSERT_EQ(log.Matching("models.Setup err: ").size(), 1u);
  for (const std::string& line : log.Lines()) EXPECT_THAT(line, Not(HasSubstr(wrong.password)));
  EXPECT_FALSE(log.Contains("Waiting for db ready"));
}

TEST(DatabaseTest, BadAddressFailsWithoutWait) {
  DatabaseConfig config{"mysql", "u", "p", "127.0.0.1:notaport", "db"};
  absl::StatusOr<std::unique_ptr<Database>> database = SetupDatabase(false, config);
  ASSERT_FALSE(database.ok());
  EXPECT_THAT(std::string(database.status().message()), HasSubstr("bad port"));
}

// Ports that are not a number in 1..65535 fail at once, before any connection
// is tried (a sign or blank would otherwise be read past, and an empty port
// taken as the default).
TEST(DatabaseTest, PortOutOfRangeIsTheAddressError) {
  // The last entry is 2^64 + 1, which wraps to 1 in unsigned 64-bit arithmetic, so a parser that
  // ignores overflow would accept it as port 1. 65536 and 0 are the nearest values outside the
  // range.
  for (const std::string host :
       {"127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:0", "127.0.0.1:+3306", "127.0.0.1: 3306", "127.0.0.1:3306 ",
        "127.0.0.1:", "[::1]:99999", "[::1]:", "127.0.0.1:18446744073709551617"}) {
    DatabaseConfig config{"mysql", "u", "p", host, "db"};
    absl::StatusOr<std::unique_ptr<Database>> database = SetupDatabase(false, config);
    ASSERT_FALSE(database.ok()) << host;
    const std::string port = host.substr(host.rfind(':') + 1);
    EXPECT_EQ(std::string(database.status().message()),
              "invalid database address \"" + host + "\": bad port \"" + port + "\": not a number in 1..65535");
  }
}

// The server is down for the first three attempts and comes up during the
// third pause: the wait counts 1, 2, 3, pausing 3 s each, and then connects.
TEST(DatabaseTest, WaitsUntilTheServerAnswers) {
  QV_REQUIRE_TEST_DATABASE(config);
  LogCapture log;
  peers::LoopbackPort relay_port = peers::LoopbackPort::Reserve().value();
  DatabaseConfig down = *config;
  down.host = relay_port.Address();
  TcpRelay relay;
  std::vector<absl::Duration> pauses;
  DatabaseWaitOptions options;
  options.sleep = [&](absl::Duration pause) {
    pauses.push_back(pause);
    // The pause is recorded before this check, so the relay starts during the third pause and the
    // fourth attempt is the one that connects.
    if (pauses.size() == 3) {
      ASSERT_TRUE(relay.Start(relay_port, PortOf(*config)));
    }
  };
  absl::StatusOr<std::unique_ptr<Database>> database = SetupDatabase(true, down, options);
  ASSERT_TRUE(database.ok()) << database.status();
  EXPECT_THAT(pauses, ElementsAre(absl::Seconds(3), absl::Seconds(3), absl::Seconds(3)));
  std::vector<std::string> waits = log.Matching("Waiting for db ready..., try count: ");
  ASSERT_EQ(waits.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The space after the number ends it, so count 1 cannot be matched by a 10.
    EXPECT_THAT(waits[i], HasSubstr("[INFO] Waiting for db ready..., try count: " + std::to_string(i + 1) + " "));
  }
  EXPECT_EQ(log.Matching("[ERROR] models.Setup err: ").size(), 3u);
}

}  // namespace
}  // namespace qv::taskmanager
