// The real service under load for 60 s: 50 robot programs sending status and
// detail updates to its TaskManage server at once, two on each report, and
// 100 cloud calls in flight through its reverse tunnel. Checks that no
// acknowledged update is lost (each report holds both clients' last ones,
// locally and in the cloud) and that every tunnel call ends with a status;
// prints name=value lines, the summary last, and fails when an update is
// lost or a call unanswered.
// Needs the test servers (QV_MYSQL_*, QV_S3_ENDPOINT; see scripts/bench).
#include <cstdio>
#include <memory>
#include <string>

#include "bench_fail.h"
#include "bench_world.h"
#include "peers/load_clients.h"
#include "service_process.h"

namespace {

using qv::bench::Fail;
constexpr int kReportPairs = 25;  // two clients each
constexpr int kTunnelCalls = 100;
constexpr absl::Duration kDuration = absl::Seconds(60);

void PrintLatency(const char* name, const qv::peers::Latencies& latency) {
  std::printf("%s_p50_ms=%.1f\n%s_p99_ms=%.1f\n%s_max_ms=%.1f\n", name, latency.p50_ms, name, latency.p99_ms, name,
              latency.max_ms);
}

}  // namespace

int main() {
  std::unique_ptr<qv::bench::BenchWorld> world = qv::bench::StartBenchWorld("load_bench");
  absl::StatusOr<std::vector<qv::peers::LoadReports>> reports =
      qv::peers::SeedLoadReports(world->cloud->peers().cloud.Records(), world->root.RecordRoot(), kReportPairs);
  if (!reports.ok()) Fail(reports.status().ToString());
  qv::e2e::ServiceProcess service(world->root, world->scratch.Join("service.log"));
  if (!service.Started()) Fail("could not start the service");
  qv::peers::LoadOptions options;
  options.service_addr = world->address;
  options.reports = *reports;
  options.tunnel = world->cloud->AcceptTunnel(absl::Seconds(30));
  if (!options.tunnel) Fail("no tunnel from the service:\n" + service.Log());
  if (!service.WaitForLog(" net.Listing...", absl::Seconds(30))) Fail("the service did not listen:\n" + service.Log());
  options.tunnel_calls = kTunnelCalls;
  options.duration = kDuration;
  options.service_pid = service.pid();

  const qv::peers::LoadResult result = qv::peers::RunLoad(options);
  if (!service.Running()) Fail("the service ended under load:\n" + service.Log());
  const std::vector<std::string> lost =
      qv::peers::LostUpdates(result, world->cloud->peers().cloud.Records(), world->root.RecordRoot());
  for (const std::string& line : result.update_errors) std::fprintf(stderr, "update failed: %s\n", line.c_str());
  for (const std::string& line : lost) std::fprintf(stderr, "lost: %s\n", line.c_str());

  const double seconds = absl::ToDoubleSeconds(kDuration);
  std::int64_t tunnel_ended = 0;
  for (const auto& [code, count] : result.tunnel_statuses) {
    std::printf("tunnel_status_%s=%lld\n", code.c_str(), static_cast<long long>(count));
    tunnel_ended += count;
  }
  PrintLatency("status", result.status_latency);
  PrintLatency("detail", result.detail_latency);
  PrintLatency("tunnel", result.tunnel_latency);
  std::printf("rss_start_kb=%ld\nrss_max_kb=%ld\nrss_end_kb=%ld\n", result.rss_start_kb, result.rss_max_kb,
              result.rss_end_kb);
  std::printf("status_updates_per_s=%.1f\n", static_cast<double>(result.status_updates) / seconds);
  std::printf("detail_updates_per_s=%.1f\n", static_cast<double>(result.detail_updates) / seconds);
  std::printf("tunnel_calls_per_s=%.1f\n", static_cast<double>(tunnel_ended) / seconds);
  std::printf("update_failures=%lld\n", static_cast<long long>(result.update_failures));
  std::printf("tunnel_unanswered=%lld\n", static_cast<long long>(result.tunnel_unanswered));
  std::printf("rss_growth_kb=%ld\n", result.rss_max_kb - result.rss_start_kb);
  std::printf("lost_updates=%zu\n", lost.size());
  return lost.empty() && result.tunnel_unanswered == 0 ? 0 : 1;
}
