// The task_manager binary with the robot's own default paths.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peers/local_cloud/local_cloud.h"
#include "service_process.h"
#include "taskmanager/test_env.h"
#include "testkit/content.h"

namespace qv::taskmanager {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  int exit_status = -1;
  std::string output;
};

// Runs the binary in `dir` with `args`, standard error joined to the output;
// through robot-root when `root` is given, so that the binary's fixed paths
// under /opt are those of the root.
Outcome RunBinary(const std::filesystem::path& dir, const std::string& args, const peers::ServiceRoot* root = nullptr) {
  const std::string robot_root = root != nullptr ? "'" QV_ROBOT_ROOT_SCRIPT "' '" + root->folder + "' " : "";
  const std::string command =
      "cd '" + dir.string() + "' && timeout 20 " + robot_root + "'" QV_TASK_MANAGER_BINARY "' " + args + " 2>&1";
  Outcome outcome;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return outcome;
  std::array<char, 4096> buffer;
  while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) outcome.output.append(buffer.data(), n);
  int status = ::pclose(pipe);
  outcome.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(MainTest, WithoutOptionReadsConfConfInTheWorkingDirectory) {
  fixtures::ScratchDir dir;
  Outcome outcome = RunBinary(dir.path(), "");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.output, HasSubstr("[INFO] Use config file ./conf/conf"));
  EXPECT_THAT(outcome.output, HasSubstr("[FATAL] read config file fail :"));
}

// Neither environment file is there: an empty /opt of the test's own.
TEST(MainTest, EnvironmentFileDefaultsAndFallback) {
  fixtures::ScratchDir dir;
  peers::ServiceRoot root{dir.Join("robot")};
  std::filesystem::create_directories(root.Opt());
  dir.Write("robot/ca-bundle.pem", "");
  if (!e2e::RobotRootWorks(root)) GTEST_SKIP() << "user and mount namespaces are not available (unshare)";
  dir.Write("run.yaml", "Server:\n  HeapSize: 2\n");
  Outcome outcome = RunBinary(dir.path(), "-c run.yaml", &root);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_THAT(outcome.output, HasSubstr("[INFO] Use config file run.yaml"));
  EXPECT_THAT(outcome.output, HasSubstr("[ERROR] envs config file is not exist, use default envs config TEST :stat "
                                        "/opt/quorvane/envs_config/domain-name.yaml"));
  EXPECT_THAT(outcome.output, HasSubstr("[FATAL] read envs config file fail :open "
                                        "/opt/ros/humble/share/task_manage/conf/envs-config.yaml"));
}

TEST(MainTest, HelpNamesTheOption) {
  fixtures::ScratchDir dir;
  EXPECT_THAT(RunBinary(dir.path(), "--help").output, HasSubstr("set configuration `file`"));
}

// The value of `-c` on the ExecStart line of the installed unit.
std::string UnitConfigFile() {
  const std::string unit = testkit::FileText(QV_UNIT_FILE);
  const std::size_t exec = unit.find("\nExecStart=");
  const std::size_t option = unit.find(" -c ", exec);
  if (exec == std::string::npos || option == std::string::npos) return "";
  const std::size_t from = option + 4;
  return unit.substr(from, unit.find_first_of(" \n", from) - from);
}

// The version of the Debian package: "NAME (VERSION) ..." heads its changelog.
std::string PackageVersion() {
  const std::string changelog = testkit::FileText(std::string(QV_BINARY_DIR) + "/package/changelog");
  const std::size_t open = changelog.find(" (");
  const std::size_t close = changelog.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  return changelog.substr(open + 2, close - open - 2);
}

TEST(MainTest, HelpAndVersionEndWithStatusZero) {
  const std::string config_file = UnitConfigFile();
  const std::string version = PackageVersion();
  ASSERT_FALSE(config_file.empty());
  ASSERT_FALSE(version.empty());
  fixtures::ScratchDir dir;

  Outcome help = RunBinary(dir.path(), "--help");
  EXPECT_EQ(help.exit_status, 0) << help.output;
  EXPECT_THAT(help.output, HasSubstr("-c " + config_file));

  Outcome shown = RunBinary(dir.path(), "--version");
  EXPECT_EQ(shown.exit_status, 0) << shown.output;
  EXPECT_EQ(shown.output, "task_manager " + version + "\n");
}

}  // namespace
}  // namespace qv::taskmanager
