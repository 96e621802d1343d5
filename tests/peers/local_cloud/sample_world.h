#pragma once
// The sample cloud of the local run and the end-to-end tests: one robot
// (the id the hardware library reports), one zone with its map files in the
// object store, a scheduled clean task of two sub-tasks in that zone and an
// immediate task made from it.
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "cloud/operate_sub_task.pb.h"
#include "cloud/operate_task.pb.h"
#include "cloud/operate_zone.pb.h"
#include "peers/loopback_peers.h"

namespace qv::peers {

// The robot id the stand-in hardware library answers, as text.
inline constexpr char kSampleRobotId[] = "01234567-89ab-cdef-0123-456789abcdef";

struct SampleWorldOptions {
  // "http://host:port" of the S3-compatible server holding "bucket-task-map".
  std::string s3_endpoint;
  // When the scheduled task is first due, from now (whole seconds, UTC).
  absl::Duration schedule_delay = absl::Seconds(60);
  // The folder the zone's map files are downloaded to, as the service sees it.
  std::string zone_source_root = "/opt/quorvane/data/zones";
};

struct SampleWorld {
  manage_task_map::ZoneData zone;
  manage_task_map::ZoneInfo zone_info;
  manage_task_map::SubTask sub_tasks[2];
  manage_task_map::Task scheduled;
  manage_task_map::Task immediate;
  absl::Time scheduled_due;  // the first match of the scheduled task's cron
};

// The cron text (seconds, minutes, hours, any day, any year) first matching
// at `due`, in UTC.
std::string CronAt(absl::Time due);

// Puts the records into the cloud peer and the robot into the robot API
// peer, and uploads the zone's map files.
absl::StatusOr<SampleWorld> SeedSampleWorld(const LoopbackPeers& peers, const SampleWorldOptions& options);

// Puts the robot and `tasks` scheduled tasks of it into the peers, each on a
// map of its own with two sub-tasks in a zone of its own; the zones share
// one set of map files, uploaded once.
absl::Status SeedManyTasks(const LoopbackPeers& peers, const SampleWorldOptions& options, int tasks);

}  // namespace qv::peers
