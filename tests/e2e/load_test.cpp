// A short run of the load benchmark's clients on the real service: 50 robot
// programs updating reports at once, two on each, and 100 calls in flight
// through the tunnel lose no acknowledged update, end every call with a
// status and keep the service's memory bounded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/base/config.h"
#include "e2e_fixture.h"
#include "peers/load_clients.h"

namespace qv::e2e {
namespace {

using ::testing::IsEmpty;
using ::testing::IsSubsetOf;

constexpr int kReportPairs = 25;  // two clients each
constexpr int kTunnelCalls = 100;
// Far above what 50 connections and their calls need, far below a leak of
// a few kB per call over thousands of calls. AddressSanitizer adds its own:
// freed blocks held in a quarantine of up to 256 MB, and a fake stack for
// the use-after-return checks in each of the service's threads (clang's
// default; about 1 MB touched each, some 200 MB with a hundred tunnel calls
// in flight). Measured under it: 410 to 470 MB of growth; the bound leaves
// room for a busier machine's extra threads, and a leak there is the leak
// checker's to find.
#ifdef ABSL_HAVE_ADDRESS_SANITIZER  // GCC's and clang's
constexpr long kRssGrowthLimitKb = (128 + 256 + 384) * 1024;
#else
constexpr long kRssGrowthLimitKb = 128 * 1024;
#endif

class LoadTest : public ServiceTest {};

TEST_F(LoadTest, ConcurrentUpdatesAndTunnelCallsAreAllAnsweredAndNoneIsLost) {
  absl::StatusOr<std::vector<peers::LoadReports>> reports =
      peers::SeedLoadReports(Cloud(), root_.RecordRoot(), kReportPairs);
  ASSERT_TRUE(reports.ok()) << reports.status();
  StartService();
  peers::LoadOptions options;
  options.service_addr = server_addr_;
  options.reports = *reports;
  options.tunnel = cloud_->AcceptTunnel(absl::Seconds(30));
  ASSERT_NE(options.tunnel, nullptr) << service_->Log();
  WaitServing();
  options.tunnel_calls = kTunnelCalls;
  options.duration = absl::Seconds(5);
  // However busy the machine: every report client updates and every tunnel
  // client makes each of its three calls, so the counts below hold.
  options.min_calls_each = 3;
  options.service_pid = service_->pid();

  const peers::LoadResult result = peers::RunLoad(options);
  ASSERT_TRUE(service_->Running()) << service_->Log();
  EXPECT_EQ(result.update_failures, 0) << ::testing::PrintToString(result.update_errors);
  EXPECT_GT(result.status_updates, 0);
  EXPECT_GT(result.detail_updates, 0);
  EXPECT_THAT(peers::LostUpdates(result, Cloud(), root_.RecordRoot()), IsEmpty());

  EXPECT_EQ(result.tunnel_unanswered, 0);
  // A pull trigger is answered or refused while a pull waits; GetVersion is
  // refused as unimplemented; a reflection listing is answered.
  std::vector<std::string> codes;
  for (const auto& [code, count] : result.tunnel_statuses) codes.push_back(code);
  EXPECT_THAT(codes, IsSubsetOf({"OK", "UNKNOWN", "UNIMPLEMENTED"}));
  EXPECT_GT(result.tunnel_statuses.count("OK") ? result.tunnel_statuses.at("OK") : 0, kTunnelCalls);
  EXPECT_GT(result.tunnel_statuses.count("UNIMPLEMENTED") ? result.tunnel_statuses.at("UNIMPLEMENTED") : 0, 0);

  EXPECT_LT(result.rss_max_kb - result.rss_start_kb, kRssGrowthLimitKb)
      << "start " << result.rss_start_kb << " kB, largest " << result.rss_max_kb << " kB";
}

}  // namespace
}  // namespace qv::e2e
