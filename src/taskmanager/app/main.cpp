// The task manager service of the cleaning robot.
#include <malloc.h>

#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/usage.h"
#include "absl/flags/usage_config.h"
#include "absl/strings/match.h"
#include "taskmanager/app/conf.h"
#include "taskmanager/app/startup.h"
#include "taskmanager/app/wiring.h"

ABSL_FLAG(std::string, c, qv::taskmanager::kDefaultConfigFile, "set configuration `file`");

int main(int argc, char** argv) {
  // Two malloc arenas for all threads, set before any thread starts. By
  // default each of the thirty threads that allocates takes an arena of
  // its own and keeps the pages it frees: 0.5 MB more at idle and 9 MB
  // more under load, for no throughput this service can measure.
  mallopt(M_ARENA_MAX, 2);
  absl::FlagsUsageConfig usage;
  usage.contains_help_flags = [](absl::string_view file) { return absl::EndsWith(file, "app/main.cpp"); };
  usage.contains_helpshort_flags = usage.contains_help_flags;
  absl::SetFlagsUsageConfig(usage);
  absl::SetProgramUsageMessage("The task manager service of the cleaning robot.");
  absl::ParseCommandLine(argc, argv);
  qv::taskmanager::SetConfig(absl::GetFlag(FLAGS_c));
  qv::taskmanager::RunService(qv::taskmanager::GlobalConfig(), qv::taskmanager::WireServiceParts());
}
