// What task time-zone names cost the process: 1,000,000 distinct unknown
// names, the time of one lookup, and every zone file of the system's zone
// folder loaded once. Prints name=value lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "absl/strings/str_format.h"
#include "bench_fail.h"
#include "taskmanager/scheduler/cron_time.h"
#include "testkit/proc_kb.h"

namespace {

using qv::bench::Fail;
using Clock = std::chrono::steady_clock;

constexpr int kUnknownNames = 1'000'000;
constexpr int kKnownLookups = 200'000;
constexpr char kSystemZones[] = "/usr/share/zoneinfo";

double RssMb() { return qv::testkit::RssKb(::getpid()) / 1024.0; }

double NsPerCall(Clock::duration took, int calls) {
  return std::chrono::duration<double, std::nano>(took).count() / calls;
}

}  // namespace

int main() {
  ::unsetenv("TZDIR");
  if (!qv::taskmanager::LoadCronZone("Europe/Berlin").ok()) Fail("Europe/Berlin does not load");

  // Names as long as real ones, all different, none a zone.
  const double before_unknown = RssMb();
  const auto unknown_start = Clock::now();
  for (int i = 0; i < kUnknownNames; ++i) {
    if (qv::taskmanager::LoadCronZone(absl::StrFormat("Nowhere/Unknown_Region_City_%07d", i)).ok()) {
      Fail("an unknown name loaded");
    }
  }
  const double unknown_ns = NsPerCall(Clock::now() - unknown_start, kUnknownNames);
  const double unknown_growth = RssMb() - before_unknown;

  const auto known_start = Clock::now();
  for (int i = 0; i < kKnownLookups; ++i) {
    if (!qv::taskmanager::LoadCronZone("Europe/Berlin").ok()) Fail("Europe/Berlin does not load");
  }
  const double known_ns = NsPerCall(Clock::now() - known_start, kKnownLookups);

  // Every file of the zone folder by its name: what the loader can keep at
  // most (files it does not take as zones included).
  const double before_files = RssMb();
  int files = 0;
  int loaded = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kSystemZones, error)) {
    if (!entry.is_regular_file(error)) continue;
    ++files;
    if (qv::taskmanager::LoadCronZone(entry.path().lexically_relative(kSystemZones).string()).ok()) ++loaded;
  }
  if (error) Fail("cannot list " + std::string(kSystemZones) + ": " + error.message());
  const double files_growth = RssMb() - before_files;

  std::printf("unknown_lookup_ns=%.0f\n", unknown_ns);
  std::printf("known_lookup_ns=%.0f\n", known_ns);
  std::printf("zone_files=%d\n", files);
  std::printf("zone_files_loaded=%d\n", loaded);
  std::printf("zone_files_rss_growth_mb=%.1f\n", files_growth);
  std::printf("unknown_names=%d\n", kUnknownNames);
  std::printf("unknown_names_rss_growth_mb=%.1f\n", unknown_growth);
  return 0;
}
