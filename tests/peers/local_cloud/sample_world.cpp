/*
 * Fills the loopback peers with records that fit together: a robot, zones with their map files,
 * and tasks with their sub-tasks. Map files go to the object store first, since the zone records
 * carry their keys and MD5 sums; the zones come next, then the tasks whose sub-tasks name them.
 * Records refer to each other by id, so an id has to be set before anything that points to it is
 * built. `SeedSampleWorld` makes one zone with a scheduled and an immediate task and returns them,
 * while `SeedManyTasks` repeats zone, map and scheduled task around one shared upload. A failed
 * upload ends either of them, leaving what was already put in place.
 */
#include "peers/local_cloud/sample_world.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "cloud/operate_edit_layout.pb.h"
#include "cloud/operate_map.pb.h"
#include "peers/s3_objects.h"
#include "support/uuid.h"
#include "testkit/content.h"
#include "testkit/ids.h"

namespace qv::peers {
namespace {

using testkit::Md5Hex;
using testkit::NewPbId;
using testkit::TextOf;

// A 40x40 gray map: free inside, a dark wall round the edge.
std::string SamplePgm() {
  constexpr int kSide = 40;
  std::string pixels(kSide * kSide, '\xfe');
  for (int i = 0; i < kSide; ++i) {
    // Each `i` darkens four pixels, one on each side. For i = 3 they are 120 and 159, the ends of
    // row 3, and 3 and 1563, the top and bottom of column 3.
    for (int j : {0, kSide - 1}) {
      pixels[static_cast<size_t>(i * kSide + j)] = '\x00';
      pixels[static_cast<size_t>(j * kSide + i)] = '\x00';
    }
  }
  // `pixels` is passed as a std::string, whose length is known, so its zero bytes do not cut the
  // text short.
  return absl::StrCat("P5\n", kSide, " ", kSide, "\n255\n", pixels);
}

// The map files every zone of a world shares, once in the object store.
struct ZoneMapFiles {
  std::string pgm_key, original_key, thumbnail_key, pbstream_key, yaml_key;
  std::string pgm_md5, pbstream_md5;
};

// `prefix` must end with a slash, since the file names are appended to it directly. The first
// upload that fails ends the work, and objects uploaded before it stay in the store.
absl::StatusOr<ZoneMapFiles> UploadZoneMapFiles(const std::string& endpoint, const std::string& prefix) {
  const std::string pgm = SamplePgm();
  const std::string pbstream = "sample pbstream";
  // At 0.05 a pixel the 40 pixel map is 2 by 2; `PutZone` sets the same resolution in the zone's
  // information, so change both together.
  const std::string yaml = "image: usemap.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n";
  ZoneMapFiles files;
  // Pairs the field that receives a key with the object's name and content. Three of the objects
  // have the same PGM bytes, which is why one `pgm_md5` serves for them.
  const std::pair<std::string*, std::pair<const char*, const std::string*>> objects[] = {
      {&files.pgm_key, {"map.pgm", &pgm}},
      {&files.original_key, {"usemap.pgm", &pgm}},
      {&files.thumbnail_key, {"thumbnail.pgm", &pgm}},
      {&files.pbstream_key, {"map.pbstream", &pbstream}},
      {&files.yaml_key, {"map.yaml", &yaml}},
  };
  for (const auto& [key, object] : objects) {
    *key = prefix + object.first;
    if (absl::Status put = PutObject(endpoint, *key, *object.second); !put.ok()) return put;
  }
  files.pgm_md5 = Md5Hex(pgm);
  files.pbstream_md5 = Md5Hex(pbstream);
  return files;
}

// A zone with its information, verification and one erase block, whose map
// files are `files`, downloaded to a folder of its own under the source root.
void PutZone(RecordStore& cloud, const SampleWorldOptions& options, const ZoneMapFiles& files,
             manage_task_map::ZoneData& zone, manage_task_map::ZoneInfo& info) {
  *info.mutable_id() = zone.zonenativeid();  // read by the zone's native id
  // The caller must have set both ids of `zone`: the native id becomes the id of the information
  // and of the verification, and the zone's own id names the source folder and is the
  // verification's link back.
  info.set_name("sample floor toilets");
  info.set_resolution(0.05f);
  info.set_inuseaddr(files.pgm_key);
  info.set_originaladdr(files.original_key);
  info.set_thumbnail(files.thumbnail_key);
  info.set_pbstreamaddr(files.pbstream_key);
  info.set_mapyamladdr(files.yaml_key);

  manage_task_map::ZoneVerification verification;
  *verification.mutable_id() = info.id();
  verification.set_source_zone_file_path(absl::StrCat(options.zone_source_root, "/", TextOf(zone.id())));
  // Taken from the very bytes that were uploaded, so a check of the downloaded files against these
  // sums agrees.
  verification.set_usemap_pgm_md5(files.pgm_md5);
  verification.set_map_pbstream_md5(files.pbstream_md5);
  *verification.mutable_zone_data_id() = zone.id();

  manage_task_map::EditLayouts erase;
  *erase.mutable_id() = NewPbId();
  erase.set_type(manage_task_map::erase);
  erase.set_desc_type(manage_task_map::block);
  // The corners go round the square in order, and the first is not repeated at the end.
  for (auto [x, y] : {std::pair{0.5, 0.5}, {1.0, 0.5}, {1.0, 1.0}, {0.5, 1.0}}) {
    auto* pose = erase.mutable_rectangle()->add_poses();
    pose->set_x(x);
    pose->set_y(y);
  }
  cloud.Put(erase);
  *zone.mutable_editlayoutids()->add_uuids() = erase.id();

  // Put only now, because the zone had to take the erase block's id into its layout list first.
  cloud.Put(zone);
  cloud.Put(info);
  cloud.Put(verification);
}

// Both ids are made before the upload because the zone's id is part of the object keys. If the
// upload fails, no record of the zone is put.
absl::Status SeedZone(const LoopbackPeers& peers, const SampleWorldOptions& options, SampleWorld& world) {
  *world.zone.mutable_id() = NewPbId();
  *world.zone.mutable_zonenativeid() = NewPbId();
  absl::StatusOr<ZoneMapFiles> files =
      UploadZoneMapFiles(options.s3_endpoint, absl::StrCat("local-cloud/", TextOf(world.zone.id()), "/"));
  if (!files.ok()) return files.status();
  PutZone(peers.cloud.Records(), options, *files, world.zone, world.zone_info);
  return absl::OkStatus();
}

void SetSampleRobot(const LoopbackPeers& peers) {
  robot_api_server::RobotInfo robot;
  robot.set_robotid(kSampleRobotId);
  robot.set_name("sample robot");
  peers.robot_api.SetRobot(robot);
}

// Parses the same constant that `SetSampleRobot` gives the robot API, so the tasks belong to the
// robot known there. The result is dereferenced unchecked, so the constant must stay a well-formed
// UUID.
utils::UUID SampleRobot() { return support::ToPbUUID(*support::UUID::Parse(kSampleRobotId)); }

// `task` made the sample robot's, on `map_id`, with no next version.
void OfSampleRobot(manage_task_map::Task& task, const utils::UUID& map_id) {
  *task.mutable_robotid() = SampleRobot();
  *task.mutable_nextversion() = support::ToPbUUID(support::UUID());
  *task.mutable_mapid() = map_id;
}

// A scheduled task of the sample robot on `map_id`, with one sub-task in
// `zone` for each description, related in that order.
void PutScheduledTask(RecordStore& cloud, const utils::UUID& map_id, const manage_task_map::ZoneData& zone,
                      const std::vector<std::string>& descs, manage_task_map::Task& task,
                      manage_task_map::SubTask* sub_tasks) {
  // An id already there is kept: `SeedTasks` sets one beforehand, while `SeedManyTasks` leaves it
  // to this line. `sub_tasks` must have room for as many entries as `descs` has.
  if (!task.has_id()) *task.mutable_id() = NewPbId();
  task.set_scheduletype(manage_task_map::ScheduleTypeNormal);
  task.set_isdisabled(manage_task_map::Able);
  OfSampleRobot(task, map_id);
  // Sub-tasks are numbered from 1: two descriptions give relations of order 1 and 2.
  int order = 1;
  for (std::size_t i = 0; i < descs.size(); ++i) {
    manage_task_map::SubTask& sub_task = sub_tasks[i];
    *sub_task.mutable_id() = NewPbId();
    *sub_task.mutable_zoneid() = zone.id();
    sub_task.set_desc(descs[i]);
    cloud.Put(sub_task);
    // The relation is what ties a sub-task to its task and holds its place; neither of the two
    // records names the other.
    manage_task_map::SubTaskRelation relation;
    *relation.mutable_id() = NewPbId();
    *relation.mutable_task_id() = task.id();
    *relation.mutable_sub_task_id() = sub_task.id();
    relation.set_order(order++);
    cloud.Put(relation);
  }
  // The task goes in last, so whoever finds it also finds its sub-tasks and relations.
  cloud.Put(task);
}

manage_task_map::MapData PutMap(RecordStore& cloud) {
  manage_task_map::MapData map;
  *map.mutable_id() = NewPbId();
  cloud.Put(map);
  return map;
}

// Needs `world.zone` already seeded, since the sub-tasks take its id.
void SeedTasks(const LoopbackPeers& peers, const SampleWorldOptions& options, SampleWorld& world) {
  RecordStore& cloud = peers.cloud.Records();
  const manage_task_map::MapData map = PutMap(cloud);

  manage_task_map::Task& scheduled = world.scheduled;
  *scheduled.mutable_id() = NewPbId();
  scheduled.set_name("sample scheduled clean");
  // Cut down to a whole second because the cron text has no fractions. With a delay of 60 seconds,
  // 10:15:30.7 UTC becomes 10:16:30 and the cron "30 16 10 * * * *", so the task is due up to a
  // second sooner than the delay says.
  world.scheduled_due = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now() + options.schedule_delay));
  scheduled.set_cron(CronAt(world.scheduled_due));
  scheduled.set_timezone("UTC");
  // The first sub-task carries a setting of its own and the second an empty object, so both kinds
  // of description occur.
  PutScheduledTask(cloud, map.id(), world.zone, {R"({"urinal_stay_seconds":30})", "{}"}, scheduled, world.sub_tasks);

  manage_task_map::Task& immediate = world.immediate;
  *immediate.mutable_id() = NewPbId();
  immediate.set_name("sample clean now");
  immediate.set_scheduletype(manage_task_map::ScheduleTypeImmediate);
  *immediate.mutable_immediatetasksourceid() = scheduled.id();
  OfSampleRobot(immediate, map.id());
  cloud.Put(immediate);
}

}  // namespace

// The fields run from seconds upwards, so 08:05:09 UTC gives "9 5 8 * * * *". With the day fields
// open it matches again each day at that time.
std::string CronAt(absl::Time due) {
  const absl::CivilSecond at = absl::ToCivilSecond(due, absl::UTCTimeZone());
  return absl::StrFormat("%d %d %d * * * *", at.second(), at.minute(), at.hour());
}

absl::StatusOr<SampleWorld> SeedSampleWorld(const LoopbackPeers& peers, const SampleWorldOptions& options) {
  SampleWorld world;
  SetSampleRobot(peers);
  if (absl::Status zone = SeedZone(peers, options, world); !zone.ok()) return zone;
  // Comes after the zone, whose id the sub-tasks need; it has no failure to report.
  SeedTasks(peers, options, world);
  return world;
}

// For three tasks this puts three zones, maps and tasks, and six sub-tasks with their relations,
// but uploads the five map files once. With `tasks` at zero only the robot and the files are
// there.
absl::Status SeedManyTasks(const LoopbackPeers& peers, const SampleWorldOptions& options, int tasks) {
  SetSampleRobot(peers);
  RecordStore& cloud = peers.cloud.Records();
  absl::StatusOr<ZoneMapFiles> files = UploadZoneMapFiles(options.s3_endpoint, "many-tasks/" + TextOf(NewPbId()) + "/");
  if (!files.ok()) return files.status();
  for (int i = 0; i < tasks; ++i) {
    manage_task_map::ZoneData zone;
    manage_task_map::ZoneInfo info;
    *zone.mutable_id() = NewPbId();
    *zone.mutable_zonenativeid() = NewPbId();
    // The zones share object keys and sums, yet each gets a source folder of its own, as the path
    // is built from the zone's id.
    PutZone(cloud, options, *files, zone, info);
    manage_task_map::Task task;
    task.set_name(absl::StrCat("clean ", i));
    // Each task is due at 08:00:00 UTC every day, so they all fall due together.
    task.set_cron("0 0 8 * * * *");
    task.set_timezone("UTC");
    manage_task_map::SubTask sub_tasks[2];
    PutScheduledTask(cloud, PutMap(cloud).id(), zone, {"{}", "{}"}, task, sub_tasks);
  }
  return absl::OkStatus();
}

}  // namespace qv::peers
