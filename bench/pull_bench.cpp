// The resource pull at scale: the real pull against the loopback cloud
// holding N scheduled tasks, each with two sub-tasks in a zone of its own,
// into a fresh record store (N = 100, 1,000, 10,000, or the counts given as
// arguments). For each N: the time per task of the first pull (everything
// new: records fetched and filed, zone map files downloaded and installed,
// edit layouts rendered) and of a second pull with nothing changed, and the
// resident size after each. The summary, last: `pull_growth`, the time per
// task of the first pull at the largest N over that at the smallest (1 when
// the cost per task stays flat).
// The store lies in /dev/shm unless TEST_TMPDIR names another folder.
// Needs the S3-compatible test server (QV_S3_ENDPOINT; see scripts/bench).
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

#include "bench_fail.h"
#include "clients/service_clients.h"
#include "peers/local_cloud/sample_world.h"
#include "peers/loopback_peers.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/pull/pull.h"
#include "taskmanager/store/store_layout.h"
#include "testkit/proc_kb.h"
#include "testkit/record_root.h"
#include "testkit/s3_test_server.h"
#include "testkit/scratch.h"

namespace {

namespace fs = std::filesystem;
using qv::bench::Fail;
using Clock = std::chrono::steady_clock;

long ResidentKb() { return qv::testkit::RssKb(::getpid()); }

std::size_t FilesIn(qv::taskmanager::RecordKind kind) {
  std::size_t count = 0;
  std::error_code error;
  for (auto it = fs::directory_iterator(qv::taskmanager::FolderOf(kind), error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

// Error lines logged by the pull; a bench pull must log none.
std::atomic<long> error_lines{0};

absl::Status CountErrorLine(std::string_view line) {
  if (line.find("[ERROR]") != std::string_view::npos && error_lines.fetch_add(1) == 0) {
    std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
  }
  return absl::OkStatus();
}

struct PullFigures {
  double first_us_per_task = 0, again_us_per_task = 0;
  long seeded_rss_kb = 0, first_rss_kb = 0, again_rss_kb = 0;
};

double MicrosPerTask(const qv::taskmanager::PullEnv& env, int tasks) {
  const auto start = Clock::now();
  absl::Status pulled = qv::taskmanager::PullResource(env);
  const double took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  if (!pulled.ok()) Fail("the pull failed: " + qv::support::Text(pulled));
  if (error_lines.load() != 0) Fail("the pull logged errors");
  return took / tasks;
}

PullFigures MeasurePulls(const std::string& s3_endpoint, int tasks) {
  qv::testkit::ScratchDir scratch;
  const fs::path data_root = scratch.path() / "data";
  const qv::testkit::ScopedRecordRoot record_root((data_root / "resource").string());

  absl::StatusOr<std::unique_ptr<qv::peers::LoopbackPeers>> peers = qv::peers::LoopbackPeers::Start();
  if (!peers.ok()) Fail(peers.status().ToString());
  qv::peers::SampleWorldOptions world;
  world.s3_endpoint = s3_endpoint;
  world.zone_source_root = (data_root / "zones").string();
  if (absl::Status seeded = qv::peers::SeedManyTasks(**peers, world, tasks); !seeded.ok()) Fail(seeded.ToString());

  qv::taskmanager::PullEnv env;
  auto cloud = grpc::CreateChannel((*peers)->cloud_server->Address(), grpc::InsecureChannelCredentials());
  grpc::SslCredentialsOptions tls;
  tls.pem_root_certs = (*peers)->tls.ca_pem;
  env.clients.robot_api = qv::clients::NewClient<robot_api_server::RobotApiServer>(
      grpc::CreateChannel((*peers)->robot_api_server->Address(), grpc::SslCredentials(tls)));
  env.clients.operate = qv::clients::NewOperateTaskMapClients(cloud);
  env.clients.map_transmission = qv::clients::NewClient<map_transmission::MapTransmission>(
      grpc::CreateChannel((*peers)->map_transmission_server->Address(), grpc::InsecureChannelCredentials()));
  const qv::support::UUID robot = *qv::support::UUID::Parse(qv::peers::kSampleRobotId);
  env.robot_uuid = [robot]() -> absl::StatusOr<qv::support::UUID> { return robot; };
  qv::taskmanager::IdentitySources sources;
  sources.hardware_uuid = env.robot_uuid;
  env.identity = std::make_shared<qv::taskmanager::DeviceIdentity>(sources);
  env.start_launch = [](const manage_task_map::Task&, const std::string&, std::function<void()> ended) {
    ended();
    return true;
  };

  PullFigures figures;
  // The loopback cloud lives in this process: its records are in every size.
  figures.seeded_rss_kb = ResidentKb();
  figures.first_us_per_task = MicrosPerTask(env, tasks);
  figures.first_rss_kb = ResidentKb();
  if (FilesIn(qv::taskmanager::RecordKind::kSubTask) != 2 * static_cast<std::size_t>(tasks)) {
    Fail("the first pull did not file every sub-task");
  }
  figures.again_us_per_task = MicrosPerTask(env, tasks);
  figures.again_rss_kb = ResidentKb();
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const char* s3 = std::getenv(qv::support::kEndpointVariable);
  if (s3 == nullptr || *s3 == '\0') Fail("needs the S3-compatible test server: run scripts/bench pull_bench");
  qv::testkit::S3TestServer::UseSettings(s3, qv::testkit::S3TestServer::kKey);
  qv::support::GetLogger().SetOutput(CountErrorLine);
  // The syncs of a disk cost the same for every file and would drown what
  // the pull itself does per task (record_store_bench measures them): the
  // store goes to memory unless TEST_TMPDIR names a place.
  if (std::getenv("TEST_TMPDIR") == nullptr && fs::is_directory("/dev/shm")) ::setenv("TEST_TMPDIR", "/dev/shm", 1);
  std::printf("store_folder=%s\n", std::getenv("TEST_TMPDIR") != nullptr ? std::getenv("TEST_TMPDIR") : "/tmp");

  std::vector<int> counts{100, 1000, 10000};
  if (argc > 1) counts.clear();
  for (int i = 1; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
  std::vector<PullFigures> all;
  for (int tasks : counts) {
    if (tasks <= 0) Fail("task counts are positive whole numbers");
    all.push_back(MeasurePulls(s3, tasks));
    const PullFigures& f = all.back();
    std::printf(
        "tasks=%d first_pull_us_per_task=%.1f unchanged_pull_us_per_task=%.1f rss_cloud_seeded_kb=%ld "
        "rss_after_first_kb=%ld rss_after_unchanged_kb=%ld\n",
        tasks, f.first_us_per_task, f.again_us_per_task, f.seeded_rss_kb, f.first_rss_kb, f.again_rss_kb);
    std::fflush(stdout);
  }
  std::printf("unchanged_pull_growth=%.2f\n", all.back().again_us_per_task / all.front().again_us_per_task);
  std::printf("pull_growth=%.2f\n", all.back().first_us_per_task / all.front().first_us_per_task);
  return 0;
}
