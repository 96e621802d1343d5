/*
 * Checks how YAML text becomes configuration structs, how two candidate environment files are
 * chosen between, and how failures are worded. The decoders get strings directly, LoadConfig gets
 * files written to a scratch directory, and SetConfig is run for its effect on the process-wide
 * configuration and on the log. Accepted and refused inputs are tables of cases, so a new decoding
 * rule is mostly one more row. The password has to reach the struct unchanged, yet error messages,
 * ConfigText and log lines must not carry it. SetConfig changes global state, so its test puts an
 * empty configuration back.
 */
#include "taskmanager/app/conf.h"

#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "taskmanager/app/conf_yaml.h"
#include "taskmanager/test_env.h"

namespace qv::taskmanager {
namespace {

using fixtures::LogCapture;
using fixtures::ScratchDir;
using ::testing::HasSubstr;
using ::testing::Not;

// SomethingElse has no field in ServerConfig, so a successful decode also shows that an unknown
// key is skipped. The SetConfig test writes this same text to a file and searches the log for its
// password.
constexpr char kFullRunConfig[] = R"(
Server:
  RunMode: Debug
  ServerAddr: 127.0.0.1:50051
  ProxyAddr: 127.0.0.1:50052
  OtaAddr: 127.0.0.1:50053
  MockAuth: 1
  HeapSize: 100
  SyncTaskInterval: 30
  SyncTaskRecordInterval: 7
  NeedSyncCloud: 1
  Width: 0.55
  OTACronInterval: 3600
  NeedCallOTA: 1
  SyncTaskMapDataInterval: 60
  SelfCleanInterval: 9
  MapTransmissionAddr: 127.0.0.1:50054
  SomethingElse: ignored
Database:
  Type: mysql
  User: robot
  Password: s3cret-pw
  Host: 127.0.0.1:3306
  Name: task
)";

// The addresses and intervals all differ, so two fields bound to each other's keys would be
// noticed. The three flags share the value 1 and do not have that protection.
TEST(DecodeRunConfigTest, FullFileFillsEveryField) {
  RunConfig c;
  ASSERT_TRUE(DecodeRunConfig(kFullRunConfig, &c).ok());
  const ServerConfig& s = c.server;
  EXPECT_EQ(s.run_mode, "Debug");
  EXPECT_EQ(s.server_addr, "127.0.0.1:50051");
  EXPECT_EQ(s.proxy_addr, "127.0.0.1:50052");
  EXPECT_EQ(s.ota_addr, "127.0.0.1:50053");
  EXPECT_EQ(s.mock_auth, 1);
  EXPECT_EQ(s.heap_size, 100);
  EXPECT_EQ(s.sync_task_interval, 30);
  EXPECT_EQ(s.sync_task_record_interval, 7);
  EXPECT_EQ(s.need_sync_cloud, 1);
  EXPECT_DOUBLE_EQ(s.width, 0.55);
  EXPECT_EQ(s.ota_cron_interval, 3600);
  EXPECT_EQ(s.need_call_ota, 1);
  EXPECT_EQ(s.sync_task_map_data_interval, 60);
  EXPECT_EQ(s.self_clean_interval, 9);
  EXPECT_EQ(s.map_transmission_addr, "127.0.0.1:50054");
  EXPECT_EQ(c.database.type, "mysql");
  EXPECT_EQ(c.database.user, "robot");
  EXPECT_EQ(c.database.password, "s3cret-pw");
  EXPECT_EQ(c.database.host, "127.0.0.1:3306");
  EXPECT_EQ(c.database.name, "task");
}

// The name becomes the suffix of the generated test name, so it must be unique in the table and
// made of letters and digits. The predicate lets a row look at just the fields it is about.
struct RunCase {
  const char* name;
  const char* yaml;
  std::function<bool(const RunConfig&)> holds;
  // GoogleTest finds this friend by argument-dependent lookup. Without it a failing case would be
  // printed as the raw bytes of the struct.
  friend void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeRunConfigAccepts : public ::testing::TestWithParam<RunCase> {};

TEST_P(DecodeRunConfigAccepts, Decodes) {
  RunConfig c;
  absl::Status status = DecodeRunConfig(GetParam().yaml, &c);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(GetParam().holds(c));
}

// An empty document, a null section and a null value are all accepted and leave zero or empty
// fields. Keys match by exact case: `runmode` counts as unknown and is skipped, not reported.
// Conversion goes towards the wider type: 8080 may become the text "8080" and 2 the double 2.0,
// while the refusals below show that 1.5 and '5' do not become integers.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRunConfigAccepts,
    ::testing::Values(
        RunCase{"EmptyFile", "", [](const RunConfig& c) { return c.server.heap_size == 0 && c.database.host.empty(); }},
        RunCase{"OnlyServer", "Server:\n  HeapSize: 5\n",
                [](const RunConfig& c) {
                  return c.server.heap_size == 5 && c.database.user.empty() && c.database.host.empty();
                }},
        RunCase{"OtherLetterCaseIgnored", "Server:\n  runmode: debug\n",
                [](const RunConfig& c) { return c.server.run_mode.empty(); }},
        RunCase{"NullValueIsZero", "Server:\n  HeapSize: ~\n  RunMode:\n  Width: null\n",
                [](const RunConfig& c) { return c.server.heap_size == 0 && c.server.run_mode.empty(); }},
        RunCase{"NullSection", "Server:\nDatabase: ~\n", [](const RunConfig& c) { return c.server.heap_size == 0; }},
        RunCase{"NumberAsText", "Server:\n  ServerAddr: 8080\n",
                [](const RunConfig& c) { return c.server.server_addr == "8080"; }},
        RunCase{"IntegerAsDouble", "Server:\n  Width: 2\n", [](const RunConfig& c) { return c.server.width == 2.0; }},
        RunCase{"NegativeInteger", "Server:\n  HeapSize: -3\n",
                [](const RunConfig& c) { return c.server.heap_size == -3; }},
        RunCase{"UnknownSectionIgnored", "Other: [1, 2]\nServer: {HeapSize: 4}\n",
                [](const RunConfig& c) { return c.server.heap_size == 4; }}),
    [](const auto& c) { return std::string(c.param.name); });

// error_part is a substring of the expected message, so a row can pin the whole text or just the
// key path that must be named.
struct BadCase {
  const char* name;
  const char* yaml;
  const char* error_part;
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeRunConfigRefuses : public ::testing::TestWithParam<BadCase> {};

TEST_P(DecodeRunConfigRefuses, FailsAndKeepsTarget) {
  RunConfig c;
  // The value 77 occurs in no input, so it shows whether a failed decode touched the target. In
  // TextIntoInteger a valid HeapSize of 5 comes before the bad line; decoding straight into the
  // target would leave 5 here.
  c.server.heap_size = 77;
  absl::Status status = DecodeRunConfig(GetParam().yaml, &c);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(std::string(status.message()), HasSubstr(GetParam().error_part));
  EXPECT_EQ(c.server.heap_size, 77);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeRunConfigRefuses,
    ::testing::Values(BadCase{"TextIntoInteger", "Server:\n  HeapSize: 5\n  SyncTaskInterval: abc\n",
                              "line 3: cannot decode the value of Server.SyncTaskInterval: want an integer"},
                      BadCase{"FractionIntoInteger", "Server:\n  HeapSize: 1.5\n", "Server.HeapSize"},
                      BadCase{"QuotedNumberIntoInteger", "Server:\n  HeapSize: '5'\n", "Server.HeapSize"},
                      BadCase{"ListIntoText", "Server:\n  RunMode: [a]\n", "Server.RunMode: want a text"},
                      BadCase{"ScalarSection", "Server: 5\n", "Server: want a mapping"},
                      BadCase{"ListDocument", "- a\n- b\n", "the document: want a mapping"},
                      BadCase{"BadSyntax", "Server: {HeapSize: 1\n", "yaml: line"}),
    [](const auto& c) { return std::string(c.param.name); });

// A list where text is wanted makes the decode fail on the very key that holds the secret, which
// is where quoting the offending value would leak it.
TEST(DecodeRunConfigTest, ErrorNeverShowsTheValue) {
  RunConfig c;
  absl::Status status = DecodeRunConfig("Database:\n  Password: [my-secret-pw]\n", &c);
  ASSERT_FALSE(status.ok());
  EXPECT_THAT(std::string(status.message()), Not(HasSubstr("my-secret-pw")));
}

// The three sections differ on purpose: flow and block style, quoted and plain text, `yes` as well
// as `false` for a boolean, and no IsSecure at all for Tunnel, which must then read as false.
TEST(DecodeEnvsConfigTest, ReadsTheThreeEndpoints) {
  EnvsConfig e;
  ASSERT_TRUE(DecodeEnvsConfig(R"(
ApiServer: {Addr: {Url: "api.example:443", IsSecure: false}}
GormServer:
  Addr:
    Url: gorm.example:443
    IsSecure: yes
Tunnel:
  Addr:
    Url: tunnel.example:443
)",
                               &e)
                  .ok());
  EXPECT_EQ(e.api_server.Url, "api.example:443");
  EXPECT_FALSE(e.api_server.IsSecure);
  EXPECT_EQ(e.gorm_server.Url, "gorm.example:443");
  EXPECT_TRUE(e.gorm_server.IsSecure);
  EXPECT_EQ(e.tunnel.Url, "tunnel.example:443");
  EXPECT_FALSE(e.tunnel.IsSecure);

  // No separate check for failure is needed: an OK status has an empty message, so the substring
  // match would fail.
  absl::Status bad = DecodeEnvsConfig("Tunnel: {Addr: {IsSecure: maybe}}\n", &e);
  EXPECT_THAT(std::string(bad.message()), HasSubstr("Tunnel.Addr.IsSecure: want true or false"));
}

// WriteRun creates a valid run file by default, so a test passes its own text just to break that
// step.
class LoadConfigTest : public ::testing::Test {
 protected:
  std::string WriteRun(std::string_view text = "Server:\n  HeapSize: 3\n") { return dir_.Write("conf", text); }
  // Gives names only and creates nothing. Each test decides which of the two files exists, and the
  // preferred one comes first in the struct.
  EnvsConfigPaths Paths() const { return {dir_.Join("preferred.yaml"), dir_.Join("fallback.yaml")}; }

  ScratchDir dir_;
  LogCapture log_;
};

// Both files are valid and differ in their Url, so the Url tells which was read. The missing log
// line shows that the fallback branch was not entered at all.
TEST_F(LoadConfigTest, PreferredEnvironmentFileWins) {
  dir_.Write("preferred.yaml", "Tunnel: {Addr: {Url: preferred}}\n");
  dir_.Write("fallback.yaml", "Tunnel: {Addr: {Url: fallback}}\n");
  absl::StatusOr<Config> config = LoadConfig(WriteRun(), Paths());
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->envs_config.tunnel.Url, "preferred");
  EXPECT_EQ(config->run_config.server.heap_size, 3);
  EXPECT_TRUE(log_.Contains("Use config file " + dir_.Join("conf")));
  EXPECT_FALSE(log_.Contains("envs config file is not exist"));
}

// Falling back is logged once at error level although the load succeeds, and the line names the
// preferred path that was not found.
TEST_F(LoadConfigTest, FallbackOnlyWhenPreferredDoesNotExist) {
  dir_.Write("fallback.yaml", "Tunnel: {Addr: {Url: fallback}}\n");
  absl::StatusOr<Config> config = LoadConfig(WriteRun(), Paths());
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->envs_config.tunnel.Url, "fallback");
  auto lines = log_.Matching("envs config file is not exist, use default envs config TEST :");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("[ERROR]"));
  EXPECT_THAT(lines[0], HasSubstr(dir_.Join("preferred.yaml")));
}

// A valid fallback lies ready here. Falling back on any read error, instead of on a missing file
// alone, would make this load succeed and hide a broken preferred file.
TEST_F(LoadConfigTest, UnreadablePreferredFileIsNotReplaced) {
  std::filesystem::create_directory(dir_.Join("preferred.yaml"));  // exists, cannot be read as a file
  dir_.Write("fallback.yaml", "Tunnel: {Addr: {Url: fallback}}\n");
  absl::StatusOr<Config> config = LoadConfig(WriteRun(), Paths());
  ASSERT_FALSE(config.ok());
  EXPECT_THAT(std::string(config.status().message()), HasSubstr("read envs config file fail :"));
}

TEST_F(LoadConfigTest, BothEnvironmentFilesMissing) {
  absl::StatusOr<Config> config = LoadConfig(WriteRun(), Paths());
  ASSERT_FALSE(config.ok());
  EXPECT_THAT(std::string(config.status().message()), HasSubstr("read envs config file fail :"));
  // The returned error names the fallback, the last file tried; the missing preferred file appears
  // in the log line.
  EXPECT_THAT(std::string(config.status().message()), HasSubstr(dir_.Join("fallback.yaml")));
  EXPECT_TRUE(log_.Contains("envs config file is not exist"));
}

TEST_F(LoadConfigTest, FailureMessages) {
  // This broken file stays in place for all three calls. The first two still report the run file,
  // which shows that it is read and decoded before the environment file; the third has a good run
  // file and so gets as far as this one.
  dir_.Write("preferred.yaml", "Tunnel: [x]\n");
  EXPECT_THAT(std::string(LoadConfig(dir_.Join("missing"), Paths()).status().message()),
              HasSubstr("read config file fail :"));
  EXPECT_THAT(std::string(LoadConfig(WriteRun("Server: [1]\n"), Paths()).status().message()),
              HasSubstr("unmarshal config file fail :"));
  EXPECT_THAT(std::string(LoadConfig(WriteRun(), Paths()).status().message()),
              HasSubstr("unmarshal envs config file fail :"));
}

TEST(ConfigTextTest, ShowsValuesAndMasksPassword) {
  Config config;
  config.run_config.server.server_addr = "127.0.0.1:1";
  config.run_config.database.password = "s3cret-pw";
  config.envs_config.gorm_server = {"gorm:443", true};
  std::string text = ConfigText(config);
  EXPECT_THAT(text, HasSubstr("ServerAddr:127.0.0.1:1"));
  EXPECT_THAT(text, HasSubstr("Password:******"));
  EXPECT_THAT(text, HasSubstr("GormServer:{Addr:{Url:gorm:443 IsSecure:true}}"));
  // Searches for a part of the password, so a mask that leaves its beginning visible fails too.
  EXPECT_THAT(text, Not(HasSubstr("s3cret")));
}

TEST(SetConfigTest, LogsConfigurationWithoutPassword) {
  ScratchDir dir;
  LogCapture log;
  std::string run = dir.Write("conf", kFullRunConfig);
  dir.Write("envs.yaml", "GormServer: {Addr: {Url: gorm:1}}\n");
  // The second path does not exist, which does no harm because the preferred file is found.
  SetConfig(run, {dir.Join("envs.yaml"), dir.Join("none.yaml")});
  EXPECT_EQ(GlobalConfig().run_config.database.password, "s3cret-pw");
  EXPECT_EQ(GlobalConfig().envs_config.gorm_server.Url, "gorm:1");
  EXPECT_TRUE(log.Contains("Password:******"));
  for (const std::string& line : log.Lines()) EXPECT_THAT(line, Not(HasSubstr("s3cret-pw")));
  // The global configuration outlives the test, so later tests in the process would otherwise see
  // these values.
  SetGlobalConfig({});
}

TEST(SetConfigDeathTest, UnreadableFileEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // SetConfig ends the process on failure, so it has to run in a child. The environment paths are
  // left at their defaults and are not reached, since the run file fails first.
  EXPECT_EXIT(SetConfig("/nonexistent/qv/conf"), ::testing::ExitedWithCode(1), "\\[FATAL\\] read config file fail :");
}

}  // namespace
}  // namespace qv::taskmanager
