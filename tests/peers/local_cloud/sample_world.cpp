#include "peers/local_cloud/sample_world.h"

#include <utility>

#include <absl/strings/str_cat.h>
#include <absl/strings/str_format.h>

#include "cloud/operate_edit_layout.pb.h"
#include "cloud/operate_map.pb.h"
#include "support/uuid.h"
#include "peers/s3_objects.h"
#include "testkit/content.h"
#include "testkit/ids.h"

namespace qv::peers {
namespace {

using namespace manage_task_map;

using testkit::Md5Hex;
using testkit::NewPbId;
using testkit::TextOf;

// A 40x40 gray map: free inside, a dark wall round the edge.
std::string SamplePgm() {
  constexpr int kSide = 40;
  std::string pixels(kSide * kSide, '\xfe');
  for (int i = 0; i < kSide; ++i) {
    for (int j : {0, kSide - 1}) {
      pixels[static_cast<size_t>(i * kSide + j)] = '\x00';
      pixels[static_cast<size_t>(j * kSide + i)] = '\x00';
    }
  }
  return absl::StrCat("P5\n", kSide, " ", kSide, "\n255\n", pixels);
}

absl::Status SeedZone(const LoopbackPeers& peers, const SampleWorldOptions& options, SampleWorld& world) {
  RecordStore& cloud = peers.cloud.Records();
  ZoneData& zone = world.zone;
  *zone.mutable_id() = NewPbId();
  *zone.mutable_zonenativeid() = NewPbId();
  ZoneInfo& info = world.zone_info;
  *info.mutable_id() = zone.zonenativeid();  // read by the zone's native id
  info.set_name("sample floor toilets");
  info.set_resolution(0.05f);

  const std::string pgm = SamplePgm();
  const std::string pbstream = "sample pbstream";
  const std::string yaml = "image: usemap.pgm\nresolution: 0.05\norigin: [0, 0, 0]\n";
  const std::string prefix = absl::StrCat("local-cloud/", TextOf(zone.id()), "/");
  const std::pair<std::string*, std::pair<const char*, const std::string*>> objects[] = {
      {info.mutable_inuseaddr(), {"map.pgm", &pgm}},
      {info.mutable_originaladdr(), {"usemap.pgm", &pgm}},
      {info.mutable_thumbnail(), {"thumbnail.pgm", &pgm}},
      {info.mutable_pbstreamaddr(), {"map.pbstream", &pbstream}},
      {info.mutable_mapyamladdr(), {"map.yaml", &yaml}},
  };
  for (const auto& [field, object] : objects) {
    const std::string key = prefix + object.first;
    if (absl::Status put = PutObject(options.s3_endpoint, key, *object.second); !put.ok()) return put;
    *field = key;
  }

  ZoneVerification verification;
  *verification.mutable_id() = info.id();
  verification.set_source_zone_file_path(absl::StrCat(options.zone_source_root, "/", TextOf(zone.id())));
  verification.set_usemap_pgm_md5(Md5Hex(pgm));
  verification.set_map_pbstream_md5(Md5Hex(pbstream));
  *verification.mutable_zone_data_id() = zone.id();

  EditLayouts erase;
  *erase.mutable_id() = NewPbId();
  erase.set_type(manage_task_map::erase);
  erase.set_desc_type(manage_task_map::block);
  for (auto [x, y] : {std::pair{0.5, 0.5}, {1.0, 0.5}, {1.0, 1.0}, {0.5, 1.0}}) {
    auto* pose = erase.mutable_rectangle()->add_poses();
    pose->set_x(x);
    pose->set_y(y);
  }
  cloud.Put(erase);
  *zone.mutable_editlayoutids()->add_uuids() = erase.id();

  cloud.Put(zone);
  cloud.Put(info);
  cloud.Put(verification);
  return absl::OkStatus();
}

void SeedTasks(const LoopbackPeers& peers, const SampleWorldOptions& options, SampleWorld& world) {
  RecordStore& cloud = peers.cloud.Records();
  const utils::UUID robot = protobuf::ToPbUUID(*gormtype::UUID::Parse(kSampleRobotId));
  const utils::UUID no_version = protobuf::ToPbUUID(gormtype::UUID());
  MapData map;
  *map.mutable_id() = NewPbId();
  cloud.Put(map);

  Task& scheduled = world.scheduled;
  *scheduled.mutable_id() = NewPbId();
  scheduled.set_name("sample scheduled clean");
  scheduled.set_scheduletype(ScheduleTypeNormal);
  scheduled.set_isdisabled(Able);
  world.scheduled_due = absl::FromUnixSeconds(absl::ToUnixSeconds(absl::Now() + options.schedule_delay));
  scheduled.set_cron(CronAt(world.scheduled_due));
  scheduled.set_timezone("UTC");
  *scheduled.mutable_robotid() = robot;
  *scheduled.mutable_nextversion() = no_version;
  *scheduled.mutable_mapid() = map.id();

  const char* descs[] = {R"({"urinal_stay_seconds":30})", "{}"};
  int order = 1;
  for (int i = 0; i < 2; ++i) {
    SubTask& sub_task = world.sub_tasks[i];
    *sub_task.mutable_id() = NewPbId();
    *sub_task.mutable_zoneid() = world.zone.id();
    sub_task.set_desc(descs[i]);
    cloud.Put(sub_task);
    SubTaskRelation relation;
    *relation.mutable_id() = NewPbId();
    *relation.mutable_task_id() = scheduled.id();
    *relation.mutable_sub_task_id() = sub_task.id();
    relation.set_order(order++);
    cloud.Put(relation);
  }
  cloud.Put(scheduled);

  Task& immediate = world.immediate;
  *immediate.mutable_id() = NewPbId();
  immediate.set_name("sample clean now");
  immediate.set_scheduletype(ScheduleTypeImmediate);
  *immediate.mutable_immediatetasksourceid() = scheduled.id();
  *immediate.mutable_robotid() = robot;
  *immediate.mutable_nextversion() = no_version;
  *immediate.mutable_mapid() = map.id();
  cloud.Put(immediate);
}

}  // namespace

std::string CronAt(absl::Time due) {
  const absl::CivilSecond at = absl::ToCivilSecond(due, absl::UTCTimeZone());
  return absl::StrFormat("%d %d %d * * * *", at.second(), at.minute(), at.hour());
}

absl::StatusOr<SampleWorld> SeedSampleWorld(const LoopbackPeers& peers, const SampleWorldOptions& options) {
  SampleWorld world;
  robot_api_server::RobotInfo robot;
  robot.set_robotid(kSampleRobotId);
  robot.set_name("sample robot");
  peers.robot_api.SetRobot(robot);
  if (absl::Status zone = SeedZone(peers, options, world); !zone.ok()) return zone;
  SeedTasks(peers, options, world);
  return world;
}

}  // namespace qv::peers
