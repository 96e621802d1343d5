// The task manager service of the cleaning robot.
#include <malloc.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/internal/parse.h"
#include "absl/flags/internal/usage.h"
#include "absl/flags/usage.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "taskmanager/app/conf.h"
#include "taskmanager/app/startup.h"
#include "taskmanager/app/wiring.h"

ABSL_FLAG(std::string, c, qv::taskmanager::kDefaultConfigFile, "set configuration `file`");

namespace {

// The run-configuration file of the installed systemd unit.
constexpr char kUnitConfigFile[] = "/etc/quorvane/task-manager/conf.yaml";

// As absl::ParseCommandLine, but --help, --version and the other usage
// flags end the program with status 0 (absl ends --help with 1).
void ParseCommandLine(int argc, char** argv) {
  namespace flags = absl::flags_internal;
  flags::ParseCommandLineImpl(argc, argv, flags::ArgvListAction::kRemoveParsedArgs,
                              flags::UsageFlagsAction::kIgnoreUsage, flags::OnUndefinedFlag::kAbortIfUndefined);
  if (flags::HandleUsageFlags(std::cout, absl::ProgramUsageMessage()) != -1) std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // Two malloc arenas for all threads, set before any thread starts. By
  // default each of the thirty threads that allocates takes an arena of
  // its own and keeps the pages it frees: 0.5 MB more at idle and 9 MB
  // more under load, for no throughput this service can measure.
  mallopt(M_ARENA_MAX, 2);
  absl::FlagsUsageConfig usage;
  usage.contains_help_flags = [](absl::string_view file) { return absl::EndsWith(file, "app/main.cpp"); };
  usage.contains_helpshort_flags = usage.contains_help_flags;
  usage.version_string = [] { return absl::StrCat("task_manager ", QV_PACKAGE_VERSION, "\n"); };
  absl::SetFlagsUsageConfig(usage);
  absl::SetProgramUsageMessage(
      absl::StrCat("The task manager service of the cleaning robot.\n"
                   "Its systemd unit runs it with -c ",
                   kUnitConfigFile, "."));
  ParseCommandLine(argc, argv);
  qv::taskmanager::SetConfig(absl::GetFlag(FLAGS_c));
  qv::taskmanager::RunService(qv::taskmanager::GlobalConfig(), qv::taskmanager::WireServiceParts());
}
