#pragma once
// A record store under a scratch data root, the loopback cloud, robot API,
// ROS proxy and map-transmission peers on one server, the S3-compatible test
// server (scripts/s3-test-server, found through QV_S3_ENDPOINT), and a cloud
// world of tasks with their data tree for the pull and zone-files tests.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "clients/service_clients.h"
#include "cloud/operate_compartment.pb.h"
#include "cloud/operate_edit_layout.pb.h"
#include "cloud/operate_map.pb.h"
#include "cloud/operate_poi.pb.h"
#include "cloud/operate_seg.pb.h"
#include "cloud/operate_sub_task.pb.h"
#include "cloud/operate_task.pb.h"
#include "cloud/operate_zone.pb.h"
#include "peers/cloud_peer.h"
#include "peers/peer_server.h"
#include "peers/robot_peers.h"
#include "peers/s3_objects.h"
#include "support/s3_config.h"
#include "taskmanager/pull/pull.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/content.h"
#include "testkit/record_root.h"
#include "testkit/s3_test_server.h"

namespace qv::taskmanager::fixtures {

using qv::testkit::FileText;
using qv::testkit::Md5Hex;

// The files and folders under `folder`, relative to it, sorted.
inline std::set<std::string> TreeOf(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    names.insert(std::filesystem::relative(it->path(), folder).string());
  }
  return names;
}

inline constexpr char kMapTransmissionService[] = "map_transmission.MapTransmission";
inline constexpr char kCompartmentService[] = "manage_task_map.OperateCompartmentServer";
inline constexpr char kZoneService[] = "manage_task_map.OperateZoneServer";
inline constexpr char kSegService[] = "manage_task_map.OperateSegServer";
inline constexpr char kSubTaskService[] = "manage_task_map.OperateSubTaskServer";

// A 10x10 gray image, white but for a dark first row.
inline std::string SmallPgm() {
  std::string pixels(100, '\xfe');
  for (int i = 0; i < 10; ++i) pixels[static_cast<std::size_t>(i)] = '\x00';
  return "P5\n10 10\n255\n" + pixels;
}

inline const char kMapYaml[] = "image: usemap.pgm\r\nresolution: 0.05\n  image: kept\norigin: [0, 0, 0]\n";

// The S3-compatible test server; tests that need it skip without it.
using testkit::S3TestServer;

// Declares `name`, an S3TestServer in use, or skips the test without one.
#define QV_REQUIRE_S3_TEST_SERVER(name)             \
  ::qv::testkit::S3TestServer name;                 \
  if (!name.Use("pull-tests")) {                    \
    GTEST_SKIP() << ::qv::testkit::kNoS3TestServer; \
  }

// The records of one zone as the cloud holds them.
struct CloudZone {
  manage_task_map::ZoneData zone;
  manage_task_map::ZoneInfo info;
  manage_task_map::ZoneVerification verification;
  std::string source;  // the source folder the verification names
  std::vector<utils::UUID> poi_ids, seg_ids, edit_ids;
};

// A scratch data root with the record root, "resource", inside it (neither
// created yet).
class DataRootFixture : public ::testing::Test {
 protected:
  // Writes `content` at `path`, a path under the scratch folder.
  void WriteFile(const std::filesystem::path& path, std::string_view content) const {
    scratch_.Write(std::filesystem::relative(path, scratch_.path()).string(), content);
  }

  ScratchDir scratch_;
  const std::filesystem::path data_root_ = scratch_.path() / "data";
  const testkit::ScopedRecordRoot record_root_{(data_root_ / "resource").string()};
};

class PullFixture : public DataRootFixture {
 protected:
  void SetUp() override {
    DataRootFixture::SetUp();
    cloud_.Install(server_);
    robot_api_.Install(server_);
    ros_proxy_.Install(server_);
    map_transmission_.Install(server_);
    ASSERT_TRUE(server_.Start().ok());
    auto channel = grpc::CreateChannel(server_.Address(), grpc::InsecureChannelCredentials());
    env_.clients.robot_api = clients::NewClient<robot_api_server::RobotApiServer>(channel);
    env_.clients.operate = clients::NewOperateTaskMapClients(channel);
    env_.clients.map_transmission = clients::NewClient<map_transmission::MapTransmission>(channel);
    robot_proxy_ = clients::NewClient<rosproxy::RobotProxy>(channel);
    robot_ = *support::NewRandomUUID();
    env_.robot_uuid = [robot = robot_]() -> absl::StatusOr<support::UUID> { return robot; };
    IdentitySources sources;
    sources.hardware_uuid = env_.robot_uuid;
    env_.identity = std::make_shared<DeviceIdentity>(sources);
    // A launch that ends at once, unless a test holds the launches back.
    env_.start_launch = [this](const manage_task_map::Task& task, const std::string& id_text,
                               std::function<void()> ended) {
      absl::MutexLock lock(&launch_mutex_);
      launched_.push_back(id_text);
      launched_tasks_.push_back(task);
      if (hold_launches_) {
        held_.push_back(std::move(ended));
      } else {
        ended();
      }
      return true;
    };
    robot_api_server::RobotInfo robot;
    robot.set_robotid(robot_.ToString());
    robot.set_name("unit 7");
    robot_api_.SetRobot(robot);
  }
  void TearDown() override {
    server_.Stop();
    DataRootFixture::TearDown();
  }

  peers::RecordStore& Cloud() const { return cloud_.Records(); }
  peers::RpcScript& Script() const { return server_.Script(); }

  std::vector<std::string> Launched() {
    absl::MutexLock lock(&launch_mutex_);
    return launched_;
  }
  std::vector<manage_task_map::Task> LaunchedTasks() {
    absl::MutexLock lock(&launch_mutex_);
    return launched_tasks_;
  }

  // Launches started from now on stay running until EndHeldLaunches.
  void HoldLaunches() {
    absl::MutexLock lock(&launch_mutex_);
    hold_launches_ = true;
  }
  void EndHeldLaunches() {
    std::vector<std::function<void()>> held;
    {
      absl::MutexLock lock(&launch_mutex_);
      hold_launches_ = false;
      held.swap(held_);
    }
    for (auto& ended : held) ended();
  }

  bool Has(RecordKind kind, const utils::UUID& id) const { return std::filesystem::exists(RecordPath(kind, IdOf(id))); }
  std::filesystem::path ZoneDir(const utils::UUID& zone_id) const { return ZoneFolder(IdOf(zone_id)); }

  // A zone with one point of interest, two segments and a set with a third,
  // one erase block, and map files uploaded under `s3` (keys left empty
  // without a server). Its verification names a source folder inside the
  // data root, with the digests of the uploaded files.
  CloudZone MakeZone(const S3TestServer* s3) {
    CloudZone z;
    *z.zone.mutable_id() = NewPbId();
    *z.zone.mutable_zonenativeid() = NewPbId();
    z.info.set_name("floor 2 toilets");
    // Filed under its own id, which is the native id asked for.
    *z.info.mutable_id() = z.zone.zonenativeid();
    z.info.set_resolution(0.05f);
    if (s3 != nullptr) {
      z.info.set_inuseaddr(s3->Put(TextOf(z.zone.id()) + "/map.pgm", SmallPgm()));
      z.info.set_originaladdr(s3->Put(TextOf(z.zone.id()) + "/usemap.pgm", SmallPgm()));
      z.info.set_thumbnail(s3->Put(TextOf(z.zone.id()) + "/thumbnail.pgm", "thumb"));
      z.info.set_pbstreamaddr(s3->Put(TextOf(z.zone.id()) + "/map.pbstream", "pbstream bytes"));
      z.info.set_mapyamladdr(s3->Put(TextOf(z.zone.id()) + "/map.yaml", kMapYaml));
    }
    z.source = (data_root_ / "zones" / TextOf(z.zone.id())).string();
    *z.verification.mutable_id() = z.info.id();
    z.verification.set_source_zone_file_path(z.source);
    z.verification.set_usemap_pgm_md5(Md5Hex(SmallPgm()));
    z.verification.set_map_pbstream_md5(Md5Hex("pbstream bytes"));
    *z.verification.mutable_zone_data_id() = z.zone.id();

    manage_task_map::PointOfInterest poi;
    *poi.mutable_id() = NewPbId();
    Cloud().Put(poi);
    z.poi_ids.push_back(poi.id());
    *z.zone.mutable_poiids()->add_uuids() = poi.id();
    for (int i = 0; i < 3; ++i) {
      manage_task_map::Seg seg;
      *seg.mutable_id() = NewPbId();
      Cloud().Put(seg);
      z.seg_ids.push_back(seg.id());
      if (i < 2) {
        *z.zone.mutable_segids()->add_uuids() = seg.id();
      } else {
        auto* set = z.zone.mutable_segsets()->add_segsets();
        *set->mutable_id() = NewPbId();
        *set->mutable_segids()->add_uuids() = seg.id();
      }
    }
    manage_task_map::EditLayouts edit;
    *edit.mutable_id() = NewPbId();
    edit.set_type(manage_task_map::erase);
    edit.set_desc_type(manage_task_map::block);
    for (auto [x, y] : {std::pair{2.0, 2.0}, {5.0, 2.0}, {5.0, 5.0}, {2.0, 5.0}}) {
      auto* pose = edit.mutable_rectangle()->add_poses();
      pose->set_x(x);
      pose->set_y(y);
    }
    Cloud().Put(edit);
    z.edit_ids.push_back(edit.id());
    *z.zone.mutable_editlayoutids()->add_uuids() = edit.id();

    Cloud().Put(z.zone);
    Cloud().Put(z.info);
    Cloud().Put(z.verification);
    return z;
  }

  // A sub-task in the zone; with a compartment (and its track) unless
  // `compartment_status` is negative.
  manage_task_map::SubTask MakeSubTask(const CloudZone& zone, int compartment_status = -1) {
    manage_task_map::SubTask sub_task;
    *sub_task.mutable_id() = NewPbId();
    *sub_task.mutable_zoneid() = zone.zone.id();
    sub_task.set_desc("{}");
    if (compartment_status >= 0) {
      sub_task.set_wccleansubtasktype(wc_clean_task::CLOSESTOOL_CLEAN);
      manage_task_map::TrackData track;
      *track.mutable_id() = NewPbId();
      track.set_trackfileaddr("tracks/closestool.track");
      track.set_trackfilemd5("0123456789abcdef0123456789abcdef");
      Cloud().Put(track);
      manage_task_map::CompartmentData compartment;
      *compartment.mutable_id() = NewPbId();
      compartment.set_pipelinestatus(static_cast<manage_task_map::MapPipelineStatus>(compartment_status));
      *compartment.mutable_track_id() = track.id();
      compartment.set_compartmentpkgkey("compartments/closestool.pkg");
      compartment.set_compartmentpkgmd5("fedcba9876543210fedcba9876543210");
      Cloud().Put(compartment);
      *sub_task.mutable_compartmentid() = compartment.id();
    }
    Cloud().Put(sub_task);
    return sub_task;
  }

  // A task with relations to the sub-tasks, in their order.
  manage_task_map::Task MakeTask(manage_task_map::ScheduleType schedule,
                                 const std::vector<manage_task_map::SubTask>& sub_tasks) {
    manage_task_map::Task task;
    *task.mutable_id() = NewPbId();
    task.set_name(schedule == manage_task_map::ScheduleTypeImmediate ? "right now" : "every morning");
    task.set_scheduletype(schedule);
    task.set_cron("0 8 * * *");
    *task.mutable_robotid() = support::ToPbUUID(robot_);
    *task.mutable_nextversion() = support::ToPbUUID(support::UUID());
    manage_task_map::MapData map;
    *map.mutable_id() = NewPbId();
    Cloud().Put(map);
    *task.mutable_mapid() = map.id();
    int order = 1;
    for (const manage_task_map::SubTask& sub_task : sub_tasks) {
      manage_task_map::SubTaskRelation relation;
      *relation.mutable_id() = NewPbId();
      *relation.mutable_task_id() = task.id();
      *relation.mutable_sub_task_id() = sub_task.id();
      relation.set_order(order++);
      Cloud().Put(relation);
    }
    Cloud().Put(task);
    return task;
  }

  // An immediate task made from `source`, without relations of its own.
  manage_task_map::Task MakeImmediateFrom(const manage_task_map::Task& source) {
    manage_task_map::Task task;
    *task.mutable_id() = NewPbId();
    task.set_name("clean now");
    task.set_scheduletype(manage_task_map::ScheduleTypeImmediate);
    *task.mutable_immediatetasksourceid() = source.id();
    *task.mutable_robotid() = support::ToPbUUID(robot_);
    *task.mutable_nextversion() = support::ToPbUUID(support::UUID());
    *task.mutable_mapid() = source.mapid();
    Cloud().Put(task);
    return task;
  }

  // A scheduled task already in the record store (not in the cloud).
  manage_task_map::Task RecordedSourceTask() {
    manage_task_map::Task source;
    *source.mutable_id() = NewPbId();
    source.set_name("recorded source");
    source.set_scheduletype(manage_task_map::ScheduleTypeNormal);
    EXPECT_TRUE(SaveRecord(RecordKind::kTask, IdOf(source.id()), &source).ok());
    return source;
  }

  // The number of log lines so far, and how many after `mark` hold `text`.
  std::size_t LogMark() const { return log_.Lines().size(); }
  std::size_t LinesSince(std::size_t mark, std::string_view text) const {
    const std::vector<std::string> lines = log_.Lines();
    return static_cast<std::size_t>(
        std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end(),
                      [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }

  // The calls of `rpc` of `service` so far.
  std::size_t CallsOf(const char* service, const char* rpc) const {
    return Script().CountOf(peers::MethodPath(service, rpc));
  }

  LogCapture log_;
  peers::CloudPeer cloud_;
  peers::RobotApiPeer robot_api_;
  peers::RosProxyPeer ros_proxy_;
  peers::MapTransmissionPeer map_transmission_;
  mutable peers::PeerServer server_;
  std::shared_ptr<clients::RobotProxyClient> robot_proxy_;
  support::UUID robot_;
  PullEnv env_;
  absl::Mutex launch_mutex_;
  std::vector<std::string> launched_ ABSL_GUARDED_BY(launch_mutex_);
  std::vector<manage_task_map::Task> launched_tasks_ ABSL_GUARDED_BY(launch_mutex_);
  bool hold_launches_ ABSL_GUARDED_BY(launch_mutex_) = false;
  std::vector<std::function<void()>> held_ ABSL_GUARDED_BY(launch_mutex_);
};

}  // namespace qv::taskmanager::fixtures
