// The service's start-up time and idle memory: the real task_manager binary
// against the local cloud and robot, with the test MariaDB already up, side
// by side with its floor (footprint_floor: the same libraries doing the
// least the service does with them, none of its code) started the same way.
// Needs the test servers (QV_MYSQL_*, QV_S3_ENDPOINT; see scripts/bench).
// Prints name=value lines; the last four are the summary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include "absl/synchronization/mutex.h"
#include "bench_fail.h"
#include "bench_timing.h"
#include "bench_world.h"
#include "peers/loopback_port.h"
#include "service_process.h"
#include "testkit/proc_kb.h"

namespace {

using qv::bench::Fail;
using Clock = std::chrono::steady_clock;
constexpr int kStarts = 5;

long StatusKb(pid_t pid, const std::string& key) { return qv::testkit::ProcKb(pid, "status", key); }
long RollupKb(pid_t pid, const std::string& key) { return qv::testkit::ProcKb(pid, "smaps_rollup", key); }

// True once the server answers a call at all (an unknown method answers
// Unimplemented); false while nothing listens.
bool Answers(const std::string& address) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_RETRIES, 0);
  grpc::GenericStub stub(grpc::CreateCustomChannel(address, grpc::InsecureChannelCredentials(), args));
  grpc::ClientContext context;
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::milliseconds(200));
  grpc::Slice empty("");
  grpc::ByteBuffer request(&empty, 1), response;
  grpc::Status status;
  bool done = false;
  absl::Mutex mu;
  stub.UnaryCall(&context, "/task_manage.TaskManage/Probe", {}, &request, &response, [&](grpc::Status s) {
    absl::MutexLock lock(&mu);
    status = std::move(s);
    done = true;
  });
  absl::MutexLock lock(&mu);
  mu.Await(absl::Condition(&done));
  return status.error_code() != grpc::StatusCode::UNAVAILABLE &&
         status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED;
}

// Waits until `pid` runs `binary` itself (robot-root execs into the
// service) and gives that moment.
Clock::time_point ExecedAt(pid_t pid, const char* binary_path) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const std::string binary = std::filesystem::canonical(binary_path).string();
  const auto limit = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code error;
    if (std::filesystem::read_symlink(exe, error) == binary) return Clock::now();
    if (Clock::now() > limit)
      Fail(std::string(binary_path) + " did not start (robot-root needs user and mount namespaces)");
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

// True once something listens on `address` (host:port).
bool Listens(const std::string& address) {
  const size_t colon = address.rfind(':');
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &peer.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) == 0;
  ::close(fd);
  return connected;
}

// Milliseconds from the exec of `binary` in `pid` to a call answered on
// `address`; `running` tells whether the process still runs.
template <class Running>
double StartupMs(pid_t pid, const char* binary, const std::string& address, Running running) {
  const auto start = ExecedAt(pid, binary);
  // A cheap poll for the port, then calls until the server answers one.
  while (!Listens(address) || !Answers(address)) {
    if (!running()) Fail(std::string(binary) + " ended before it answered");
    if (Clock::now() - start > std::chrono::seconds(30)) Fail(std::string(binary) + " did not answer in 30 s");
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Memory {
  long rss_kb = 0, peak_rss_kb = 0, pss_kb = 0, private_kb = 0, threads = 0;
};

Memory MemoryOf(pid_t pid) {
  Memory memory;
  memory.rss_kb = StatusKb(pid, "VmRSS");
  memory.peak_rss_kb = StatusKb(pid, "VmHWM");
  memory.pss_kb = RollupKb(pid, "Pss");
  memory.private_kb = RollupKb(pid, "Private_Clean") + RollupKb(pid, "Private_Dirty");
  memory.threads = StatusKb(pid, "Threads");
  return memory;
}

constexpr auto kSettle = std::chrono::seconds(5);

}  // namespace

int main() {
  std::unique_ptr<qv::bench::BenchWorld> world = qv::bench::StartBenchWorld("footprint");
  const qv::peers::DatabaseSettings database = qv::peers::DatabaseSettings::FromEnvironment();
  qv::testkit::ScratchDir& scratch = world->scratch;
  qv::peers::LocalCloud& cloud = *world->cloud;

  const std::string ca_file = scratch.Join("floor-ca.pem");
  std::ofstream(ca_file) << cloud.peers().tls.ca_pem;
  absl::StatusOr<qv::peers::LoopbackPort> floor_port = qv::peers::LoopbackPort::Reserve();
  if (!floor_port.ok()) Fail(floor_port.status().ToString());
  const std::string floor_address = floor_port->Address();
  const size_t colon = database.host.rfind(':');
  const std::vector<std::string> floor_command = {QV_FOOTPRINT_FLOOR_BINARY,
                                                  floor_address,
                                                  cloud.peers().robot_api_server->Address(),
                                                  ca_file,
                                                  database.host.substr(0, colon),
                                                  database.host.substr(colon + 1),
                                                  database.user,
                                                  database.password,
                                                  database.name};

  std::vector<double> startup, floor_startup;
  Memory service_idle, floor_idle;
  for (int i = 0; i < kStarts; ++i) {
    const bool last = i + 1 == kStarts;
    {
      qv::e2e::ChildProcess floor(qv::e2e::SpawnLogged(floor_command, {}, scratch.Join("floor.log")));
      if (!floor.Started()) Fail("could not start the floor program");
      floor_startup.push_back(
          StartupMs(floor.pid(), QV_FOOTPRINT_FLOOR_BINARY, floor_address, [&] { return floor.Running(); }));
      if (last) {
        std::this_thread::sleep_for(kSettle);
        floor_idle = MemoryOf(floor.pid());
      }
    }
    qv::e2e::ServiceProcess service(world->root, scratch.Join("service-" + std::to_string(i) + ".log"));
    if (!service.Started()) Fail("could not start the service");
    startup.push_back(
        StartupMs(service.pid(), QV_TASK_MANAGER_BINARY, world->address, [&] { return service.Running(); }));
    std::printf("startup_ms_%d=%.1f floor_startup_ms_%d=%.1f\n", i, startup.back(), i, floor_startup.back());
    if (!last) continue;
    // Idle: the first pull and the tunnel done, then quiet for a while.
    if (!cloud.AcceptTunnel(absl::Seconds(20))) Fail("no tunnel from the service");
    std::this_thread::sleep_for(kSettle);
    service_idle = MemoryOf(service.pid());
  }
  // Shared library pages count whole in RSS, shared in PSS, not in private.
  std::printf("threads=%ld floor_threads=%ld\n", service_idle.threads, floor_idle.threads);
  std::printf("idle_pss_kb=%ld floor_pss_kb=%ld\n", service_idle.pss_kb, floor_idle.pss_kb);
  std::printf("idle_private_kb=%ld floor_private_kb=%ld\n", service_idle.private_kb, floor_idle.private_kb);
  std::printf("peak_rss_kb=%ld floor_peak_rss_kb=%ld\n", service_idle.peak_rss_kb, floor_idle.peak_rss_kb);
  const double startup_ms = qv::bench::Median(startup), floor_ms = qv::bench::Median(floor_startup);
  std::printf("floor_startup_ms=%.1f\n", floor_ms);
  std::printf("floor_rss_kb=%ld\n", floor_idle.rss_kb);
  std::printf("idle_rss_kb=%ld\n", service_idle.rss_kb);
  std::printf("startup_ms=%.1f\n", startup_ms);
  std::printf("rss_over_floor=%.2f\n",
              static_cast<double>(service_idle.rss_kb) / static_cast<double>(floor_idle.rss_kb));
  std::printf("startup_over_floor=%.2f\n", startup_ms / floor_ms);
  return 0;
}
