#pragma once
// Load on a running service: robot programs sending status and detail
// updates to its TaskManage server all at once, and cloud calls through its
// reverse tunnel, each with a call in flight at all times. Shared by the
// load test and the load benchmark.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "peers/record_store.h"
#include "peers/tunnel_peer.h"
#include "utils/uuid.pb.h"

namespace qv::peers {

// The records two report clients share: a finished task report with one
// sub-task report, both in the cloud and as local record files. One client
// sends status updates of the sub-task report, the other detail updates of
// the task; they change different fields of the sub-task report.
struct LoadReports {
  utils::UUID task_report;
  utils::UUID sub_task_report;
};

// Puts `count` report pairs into `cloud` and under `record_root` (the
// service's record root as seen from outside).
absl::StatusOr<std::vector<LoadReports>> SeedLoadReports(RecordStore& cloud, const std::string& record_root, int count);

struct LoadOptions {
  std::string service_addr;            // the TaskManage server
  std::vector<LoadReports> reports;    // two report clients each
  std::shared_ptr<PeerTunnel> tunnel;  // none: no tunnel calls
  int tunnel_calls = 100;
  absl::Duration duration = absl::Seconds(60);
  // Calls each client makes however long they take, past `duration` if
  // need be (a tunnel client's calls go round its three kinds).
  int min_calls_each = 0;
  absl::Duration call_deadline = absl::Seconds(30);
  pid_t service_pid = 0;  // its memory is sampled while the load runs
};

// Call times of one kind, in milliseconds.
struct Latencies {
  std::int64_t count = 0;
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
};

struct LoadResult {
  std::int64_t status_updates = 0;  // acknowledged
  std::int64_t detail_updates = 0;  // acknowledged
  std::int64_t update_failures = 0;
  std::vector<std::string> update_errors;  // the first few
  Latencies status_latency, detail_latency, tunnel_latency;
  // Tunnel calls by the status they ended with ("OK", "UNKNOWN", ...), and
  // those that never ended within the deadline.
  std::map<std::string, std::int64_t> tunnel_statuses;
  std::int64_t tunnel_unanswered = 0;
  // The service's resident size when the load began, its largest sample
  // during the load, and at the end.
  long rss_start_kb = 0, rss_max_kb = 0, rss_end_kb = 0;
  // Each report pair's last acknowledged values, for LostUpdates.
  struct Expected {
    LoadReports reports;
    std::int64_t execution_seconds = 0;  // of the sub-task report; 0: none
    std::string desc;                    // of the sub-task report; empty: none
  };
  std::vector<Expected> expected;
};

// Runs the load for `options.duration` (and until every client has made
// `options.min_calls_each` calls) and waits for every call to end.
LoadResult RunLoad(const LoadOptions& options);

// Every report whose stored copy (local file or cloud) is not the last
// update the service acknowledged, described; empty when none is lost.
std::vector<std::string> LostUpdates(const LoadResult& result, const RecordStore& cloud,
                                     const std::string& record_root);

}  // namespace qv::peers
