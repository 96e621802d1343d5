// The local cloud and robot: serves every peer of the task manager service
// on loopback with a sample world, writes the service's configuration under
// --root, and runs until SIGINT or SIGTERM. scripts/run-local starts it.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include "absl/flags/flag.h"
#include "absl/flags/parse.h"
#include "absl/flags/usage.h"
#include "absl/strings/str_cat.h"
#include "absl/time/time.h"
#include "cloud/operate_task_report.pb.h"
#include "peers/local_cloud/local_cloud.h"
#include "peers/loopback_port.h"
#include "support/uuid.h"

ABSL_FLAG(std::string, root, "", "folder for the service's files (required)");
ABSL_FLAG(std::string, server_addr, "", "the service's TaskManage address; a free loopback port when empty");
ABSL_FLAG(int, schedule_delay, 60, "seconds from start until the scheduled task is due");
ABSL_FLAG(int, work_time, 5, "seconds the robot works on a task");

namespace {

void Say(const std::string& line) {
  std::fprintf(stderr, "[local cloud] %s\n", line.c_str());
  std::fflush(stderr);
}

std::string TextOf(const utils::UUID& id) {
  absl::StatusOr<qv::support::UUID> uuid = qv::support::ToUUID(&id);
  return uuid.ok() ? uuid->ToString() : "?";
}

// Tells when a report appears in the cloud or changes status.
class ReportWatch {
 public:
  // Keeps only a reference, so the records must outlive the watch.
  explicit ReportWatch(const qv::peers::RecordStore& records) : records_(records) {}
  // Compares the records as they are now with what was last seen. A status that comes and goes
  // between two polls is not told, nor is a report's removal.
  void Poll() {
    for (const auto& report : records_.All<manage_task_map::TaskReport>()) {
      Note("task report", TextOf(report.id()), report.status());
    }
    for (const auto& report : records_.All<manage_task_map::SubTaskReport>()) {
      Note("sub-task report", TextOf(report.id()), report.status());
    }
  }

 private:
  void Note(const char* kind, const std::string& id, manage_task_map::TaskReportStatus status) {
    // An id not seen before is inserted and told at once. For a known id try_emplace leaves the
    // old status in place, so the comparison below still sees it: the same status again is silent,
    // a different one is stored and told.
    auto [it, fresh] = seen_.try_emplace(id, status);
    if (!fresh && it->second == status) return;
    it->second = status;
    Say(absl::StrCat(kind, " ", id, " in the cloud: ", manage_task_map::TaskReportStatus_Name(status)));
  }
  const qv::peers::RecordStore& records_;
  // The last status told for each report id, task and sub-task reports together.
  std::map<std::string, manage_task_map::TaskReportStatus> seen_;
};

}  // namespace

// Settles the service's address first, because the robot and the service's configuration both need
// it, then starts the peers, writes the files, prints READY and polls until a signal comes.
// Returns 2 for a missing --root, 1 when the setup fails and 0 after a signal.
int main(int argc, char** argv) {
  absl::SetProgramUsageMessage("The local cloud and robot of the task manager service.");
  absl::ParseCommandLine(argc, argv);
  const std::string root = absl::GetFlag(FLAGS_root);
  if (root.empty()) {
    std::fprintf(stderr, "--root is required\n");
    return 2;
  }
  // Signals are taken by sigtimedwait below, in no other thread.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Must come before LocalCloud::Start: threads inherit the mask of the thread that creates them.
  // A thread with these signals unblocked could receive one, and its default action would end the
  // process without the orderly stop below.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::string server_addr = absl::GetFlag(FLAGS_server_addr);
  // Held until the end, the service listening beside it.
  qv::peers::LoopbackPort server_port;
  // An address given by the flag is used as it stands, and `server_port` then holds nothing.
  if (server_addr.empty()) {
    absl::StatusOr<qv::peers::LoopbackPort> reserved = qv::peers::LoopbackPort::Reserve();
    if (!reserved.ok()) {
      Say(std::string(reserved.status().message()));
      return 1;
    }
    server_port = *std::move(reserved);
    server_addr = server_port.Address();
  }
  // getenv gives null for an unset variable, which a std::string must not be built from; the
  // endpoint is then empty.
  const char* s3 = std::getenv("QV_S3_ENDPOINT");
  qv::peers::LocalCloudOptions options;
  options.world.s3_endpoint = s3 != nullptr ? s3 : "";
  options.world.schedule_delay = absl::Seconds(absl::GetFlag(FLAGS_schedule_delay));
  // The same address goes to the robot here and into the service's settings below, so the robot
  // reports to where the service is told to listen.
  options.robot.service_addr = server_addr;
  options.robot.work_time = absl::Seconds(absl::GetFlag(FLAGS_work_time));
  absl::StatusOr<std::unique_ptr<qv::peers::LocalCloud>> cloud = qv::peers::LocalCloud::Start(options);
  if (!cloud.ok()) {
    Say(absl::StrCat("cannot start: ", cloud.status().ToString()));
    return 1;
  }
  qv::peers::ServiceSettings settings;
  settings.server_addr = server_addr;
  settings.database = qv::peers::DatabaseSettings::FromEnvironment();
  if (absl::Status written = (*cloud)->WriteServiceFiles(qv::peers::ServiceRoot{root}, settings); !written.ok()) {
    Say(absl::StrCat("cannot write the service files: ", written.ToString()));
    return 1;
  }
  const qv::peers::SampleWorld& world = (*cloud)->world();
  Say(absl::StrCat("record services on ", (*cloud)->peers().cloud_server->Address(), ", robot API (TLS) on ",
                   (*cloud)->peers().robot_api_server->Address(), ", tunnel (TLS) on ", (*cloud)->tunnel().Address()));
  Say(absl::StrCat("robot ", qv::peers::kSampleRobotId, ", zone ", TextOf(world.zone.id()),
                   " with its map files in the bucket"));
  Say(absl::StrCat("immediate task ", TextOf(world.immediate.id()), "; scheduled task ", TextOf(world.scheduled.id()),
                   " (cron \"", world.scheduled.cron(), "\" UTC) due at ",
                   absl::FormatTime("%H:%M:%S", world.scheduled_due, absl::LocalTimeZone())));
  Say(absl::StrCat("service files under ", root, "; the service's server is ", server_addr));
  // The one line on stdout, while messages go to stderr, so a script can wait for it. It comes
  // after the service's files are written, and the flush is needed because stdout is buffered when
  // it is a pipe.
  std::printf("READY\n");
  std::fflush(stdout);

  // Declared after `cloud`, so it is destroyed before the records it refers to.
  ReportWatch reports((*cloud)->peers().cloud.Records());
  // Half a second: how long the loop waits for a signal between two looks at the tunnel and the
  // reports.
  const timespec tick{0, 500'000'000};
  for (;;) {
    // Returns the signal's number, or -1 when the tick runs out or the wait is interrupted; -1
    // matches neither signal, so the loop goes on to poll.
    const int signal = sigtimedwait(&stop_signals, nullptr, &tick);
    if (signal == SIGINT || signal == SIGTERM) break;
    // A zero wait, so that the loop gets back to the signals and the reports instead of waiting
    // for a tunnel.
    if ((*cloud)->AcceptTunnel(absl::ZeroDuration()) != nullptr) Say("the robot opened the reverse tunnel");
    reports.Poll();
  }
  // Returning from main destroys the locals in reverse order: the watch, then the cloud, and the
  // reserved port after both.
  Say("stopping");
  return 0;
}
