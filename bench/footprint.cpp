// The service's start-up time and idle memory: the real task_manager binary
// against the local cloud and robot, with the test MariaDB already up.
// Needs the test servers (QV_MYSQL_*, QV_S3_ENDPOINT; see scripts/bench).
// Prints name=value lines; the last two are the summary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_fail.h"
#include "bench_timing.h"
#include "bench_world.h"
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
  std::mutex mu;
  std::condition_variable cv;
  stub.UnaryCall(&context, "/task_manage.TaskManage/Probe", {}, &request, &response, [&](grpc::Status s) {
    std::lock_guard lock(mu);
    status = std::move(s);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  return status.error_code() != grpc::StatusCode::UNAVAILABLE &&
         status.error_code() != grpc::StatusCode::DEADLINE_EXCEEDED;
}

// Waits until `pid` runs the service binary itself (robot-root execs into
// it) and gives that moment.
Clock::time_point ExecedAt(pid_t pid) {
  const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
  const std::string binary = std::filesystem::canonical(QV_TASK_MANAGER_BINARY).string();
  const auto limit = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code error;
    if (std::filesystem::read_symlink(exe, error) == binary) return Clock::now();
    if (Clock::now() > limit) Fail("the service binary did not start (robot-root needs user and mount namespaces)");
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

}  // namespace

int main() {
  std::unique_ptr<qv::bench::BenchWorld> world = qv::bench::StartBenchWorld("footprint");
  const std::string& address = world->address;

  std::vector<double> startup;
  long idle_rss_kb = 0, peak_rss_kb = 0, idle_pss_kb = 0, idle_private_kb = 0;
  for (int i = 0; i < kStarts; ++i) {
    qv::e2e::ServiceProcess service(world->root, world->scratch.Join("service-" + std::to_string(i) + ".log"));
    if (!service.Started()) Fail("could not start the service");
    const auto start = ExecedAt(service.pid());
    // A cheap poll for the port, then calls until the server answers one.
    while (!Listens(address) || !Answers(address)) {
      if (!service.Running()) Fail("the service ended:\n" + service.Log());
      if (Clock::now() - start > std::chrono::seconds(30)) Fail("the service did not answer in 30 s");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    startup.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::printf("startup_ms_%d=%.1f\n", i, startup.back());
    if (i + 1 < kStarts) continue;
    // Idle: the first pull and the tunnel done, then quiet for a while.
    if (!world->cloud->AcceptTunnel(absl::Seconds(20))) Fail("no tunnel from the service");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    idle_rss_kb = StatusKb(service.pid(), "VmRSS");
    peak_rss_kb = StatusKb(service.pid(), "VmHWM");
    idle_pss_kb = RollupKb(service.pid(), "Pss");
    idle_private_kb = RollupKb(service.pid(), "Private_Clean") + RollupKb(service.pid(), "Private_Dirty");
    std::printf("threads=%ld\n", StatusKb(service.pid(), "Threads"));
  }
  // Shared library pages count whole in RSS, shared in PSS, not in private.
  std::printf("idle_pss_kb=%ld\n", idle_pss_kb);
  std::printf("idle_private_kb=%ld\n", idle_private_kb);
  std::printf("peak_rss_kb=%ld\n", peak_rss_kb);
  std::printf("idle_rss_kb=%ld\n", idle_rss_kb);
  std::printf("startup_ms=%.1f\n", qv::bench::Median(startup));
  return 0;
}
