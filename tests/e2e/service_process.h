#pragma once
// The real task_manager binary as a child process, run through robot-root
// so that its fixed robot paths land in a ServiceRoot. Its standard output
// and error go to a log file that the test reads.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/time/time.h"
#include "peers/local_cloud/local_cloud.h"
#include "testkit/content.h"
#include "testkit/waits.h"

namespace qv::e2e {

// True when robot-root works here (user and mount namespaces allowed).
inline bool RobotRootWorks(const peers::ServiceRoot& root) {
  const std::string command = std::string("'") + QV_ROBOT_ROOT_SCRIPT + "' '" + root.folder + "' true >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Forks and runs args[0] with `env`, its standard output and error appended
// to `log_path`; the child is killed when this process ends. Gives the
// child's id, or -1.
inline pid_t SpawnLogged(std::vector<std::string> args, std::vector<std::string> env, const std::string& log_path) {
  std::vector<char*> argv, envp;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log >= 0) {
      ::dup2(log, STDOUT_FILENO);
      ::dup2(log, STDERR_FILENO);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

// A child process, killed and reaped when this ends.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // -1 once it has been reaped.
  pid_t pid() const { return pid_; }

  // SIGKILL, then reaps it. Safe to call twice.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  // False once it has ended (and then reaped).
  bool Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
  }

  // The status it exited with once Running() found it ended; -1 before, or
  // when a signal ended it.
  int ExitStatus() const { return exit_status_; }

 private:
  pid_t pid_;
  int exit_status_ = -1;
};

class ServiceProcess {
 public:
  ServiceProcess(const peers::ServiceRoot& root, std::string log_path)
      : log_path_(std::move(log_path)),
        child_(SpawnLogged({QV_ROBOT_ROOT_SCRIPT, root.folder, QV_TASK_MANAGER_BINARY, "-c", root.RunConfig()},
                           Environment(), log_path_)) {}

  bool Started() const { return child_.Started(); }
  // The service's own process id (robot-root execs into it).
  pid_t pid() const { return child_.pid(); }
  // SIGKILL, then reaps it. Safe to call twice.
  void Kill() { child_.Kill(); }
  // False once it has ended.
  bool Running() { return child_.Running(); }
  // As ChildProcess::ExitStatus.
  int ExitStatus() const { return child_.ExitStatus(); }
  // Whether it ends by itself within `timeout`.
  bool WaitForExit(absl::Duration timeout) {
    return testkit::Eventually([&] { return !Running(); }, timeout);
  }

  std::string Log() const { return testkit::FileText(log_path_); }
  size_t LogCount(std::string_view text) const {
    const std::string log = Log();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
  }
  bool WaitForLog(std::string_view text, absl::Duration timeout, size_t count = 1) {
    return testkit::Eventually([&] { return LogCount(text) >= count || !Running(); }, timeout) &&
           LogCount(text) >= count;
  }

 private:
  // The test's environment without proxies, plus the stand-in hardware
  // library and the object-store credentials of the S3 test server.
  static std::vector<std::string> Environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      const std::string_view name = text.substr(0, text.find('='));
      if (name == "LD_LIBRARY_PATH" || name.find("proxy") != std::string_view::npos ||
          name.find("PROXY") != std::string_view::npos || name.rfind("QV_S3_", 0) == 0) {
        if (name != "QV_S3_ENDPOINT") continue;
      }
      env.emplace_back(text);
    }
    env.push_back(std::string("LD_LIBRARY_PATH=") + QV_FAKE_HARDWARE_DIR);
    env.push_back("QV_S3_ACCESS_KEY=S3RVER");
    env.push_back("QV_S3_SECRET_KEY=S3RVER");
    return env;
  }

  std::string log_path_;
  ChildProcess child_;
};

}  // namespace qv::e2e
