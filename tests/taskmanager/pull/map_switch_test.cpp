/*
 * Runs CheckDownloadingFiles over download markers left in a scratch data root and checks what it
 * finishes, skips or stops at. Each test leaves markers with their verification records and source
 * folders, runs the check once, then looks at three traces: the SetCurMap calls that reached the
 * loopback peer, the files still on disk, and the captured log. Marker ids are random, so tests
 * that depend on the walk's order sort their markers first.
 */
#include "taskmanager/pull/map_switch.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/rosproxy.pb.h"
#include "taskmanager/pull/pull_fixture.h"
#include "taskmanager/pull/zone_files_download.h"

namespace qv::taskmanager {
namespace {

namespace fs = std::filesystem;
using fixtures::TextOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Joined with a method name by MethodPath, this selects the calls to count, read back or make
// fail.
constexpr char kRosProxyService[] = "rosproxy.RobotProxy";

class MapSwitchTest : public fixtures::PullFixture {
 protected:
  // A marker with its verification record naming `source` (created with a
  // file in it unless empty) for the zone `zone_data_id`.
  struct Switch {
    // Names both the verification record and the marker, which is how one is found from the other.
    support::UUID info_id;
    // Its text form is the map id that SetCurMap is expected to carry.
    utils::UUID zone_data_id;
    fs::path marker;
  };
  // Leaves the state of a download still to be finished. The source must be under the data root
  // when it is to be created, since the file is written through the scratch folder; pass false for
  // a source that is missing, made by the test or outside the root.
  Switch Leave(const std::string& source, bool create_source = true) {
    Switch s{*support::NewRandomUUID(), fixtures::NewPbId(), {}};
    manage_task_map::ZoneVerification record;
    *record.mutable_id() = support::ToPbUUID(s.info_id);
    record.set_source_zone_file_path(source);
    *record.mutable_zone_data_id() = s.zone_data_id;
    EXPECT_TRUE(SaveRecord(RecordKind::kZoneVerification, s.info_id, &record).ok());
    if (create_source) WriteFile(fs::path(source) / "usemapbak.pgm", "half");
    s.marker = DownloadMarkerPath(s.info_id);
    // The marker carries no message of its own; what to do for it stands in the verification
    // record.
    EXPECT_TRUE(SaveRecord(RecordKind::kDownloading, s.info_id, nullptr).ok());
    return s;
  }

  // In the order the markers are walked: by name, the info id.
  static std::vector<Switch> InMarkerOrder(std::vector<Switch> switches) {
    // Sorts by the text of the id, as file names are compared. The order of the Leave calls says
    // nothing about the walk.
    std::sort(switches.begin(), switches.end(),
              [](const Switch& x, const Switch& y) { return x.info_id.ToString() < y.info_id.ToString(); });
    return switches;
  }

  // The map ids in the order the peer received them, so a test can check the sequence as well as
  // the set.
  std::vector<std::string> MapsSet() const {
    std::vector<std::string> maps;
    for (const auto& request :
         peers::RequestsOf<rosproxy::SetCurMapReq>(Script(), peers::MethodPath(kRosProxyService, "SetCurMap"))) {
      maps.push_back(request.mapinfo().map_id_str());
    }
    return maps;
  }

  void Check() { CheckDownloadingFiles(*robot_proxy_); }
  std::string Source(const std::string& name) const { return (data_root_ / "zones" / name).string(); }
};

TEST_F(MapSwitchTest, NoDownloadingFolderDoesNothing) {
  // The data root has not been created at this point. A missing folder counts as nothing to do and
  // must not be logged as a failed walk.
  Check();
  EXPECT_THAT(Script().Calls(), IsEmpty());
  EXPECT_FALSE(log_.Contains("Error walking path"));
}

TEST_F(MapSwitchTest, FinishesEveryMarkerInNameOrder) {
  // The third source is never created: a folder that is already gone does not keep its marker from
  // being finished.
  const std::vector<Switch> switches =
      InMarkerOrder({Leave(Source("a")), Leave(Source("b")), Leave(Source("c"), false)});
  Check();
  std::vector<std::string> expected;
  for (const Switch& s : switches) {
    expected.push_back(TextOf(s.zone_data_id));
    EXPECT_FALSE(fs::exists(s.marker));
    EXPECT_TRUE(log_.Contains("delete file: " + s.marker.string()));
  }
  EXPECT_THAT(MapsSet(), ElementsAreArray(expected));
  EXPECT_FALSE(fs::exists(Source("a")));
  EXPECT_FALSE(fs::exists(Source("b")));
  // The markers go one by one, but the folder that holds them stays.
  EXPECT_TRUE(fs::exists(FolderOf(RecordKind::kDownloading)));
  EXPECT_FALSE(log_.Contains("Error walking path"));
}

// A marker whose record names the zone folder (stored after a failed cloud
// read) removes the zone folder.
TEST_F(MapSwitchTest, RecordNamingTheZoneFolderRemovesIt) {
  const utils::UUID zone_id = fixtures::NewPbId();
  WriteFile(ZoneDir(zone_id) / "map.pgm", "image");
  const Switch s = Leave(ZoneDir(zone_id).string(), false);
  Check();
  EXPECT_FALSE(fs::exists(ZoneDir(zone_id)));
  // The map set is the record's zone_data_id, which differs here from the id of the folder
  // removed.
  EXPECT_THAT(MapsSet(), ElementsAre(TextOf(s.zone_data_id)));
}

// An unreadable record, or one naming a folder outside the data root, is
// logged and its marker left; the other markers are still finished.
TEST_F(MapSwitchTest, BadMarkersAreSkippedAndTheOthersFinished) {
  const std::string kept = scratch_.Write("outside/keep", "kept");
  // The parent must exist before the link can be made in it.
  fs::create_directories(data_root_ / "zones");
  fs::create_directory_symlink(scratch_.path() / "outside", data_root_ / "zones" / "escape");
  // "/" lies plainly outside the data root. The link has a path inside it but leads out, so
  // comparing path text alone would let it pass.
  std::vector<Switch> bad = {Leave("/", false), Leave((data_root_ / "zones" / "escape").string(), false)};
  const Switch unreadable = Leave(Source("u"));
  // The marker stays while its record is gone, so opening the record fails.
  fs::remove(RecordPath(RecordKind::kZoneVerification, unreadable.info_id));
  bad.push_back(unreadable);
  const Switch good = Leave(Source("good"));

  Check();
  // The ids are random, so the good marker may come before, between or after these; the
  // expectations hold for each order.
  for (const Switch& s : bad) EXPECT_TRUE(fs::exists(s.marker)) << s.marker;
  EXPECT_EQ(log_.Matching("skip download marker").size(), 3u);
  EXPECT_TRUE(log_.Contains("skip download marker " + unreadable.marker.string() + ": open"));
  EXPECT_EQ(fixtures::FileText(kept), "kept");
  EXPECT_TRUE(fs::is_symlink(data_root_ / "zones" / "escape"));
  EXPECT_TRUE(fs::exists(Source("u")));
  EXPECT_FALSE(fs::exists(good.marker));
  EXPECT_FALSE(fs::exists(Source("good")));
  // Only the good marker sets a map, so a bad one is turned away before SetCurMap is called for
  // it.
  EXPECT_THAT(MapsSet(), ElementsAre(TextOf(good.zone_data_id)));
  EXPECT_FALSE(log_.Contains("Error walking path"));
}

// Any other failure stops the clean-up; the markers after it stay.
TEST_F(MapSwitchTest, FailedSetCurMapStopsTheWalk) {
  const std::vector<Switch> switches = InMarkerOrder({Leave(Source("a")), Leave(Source("b"))});
  Script().Plan(peers::MethodPath(kRosProxyService, "SetCurMap"),
                peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "proxy down"));
  Check();
  EXPECT_TRUE(log_.Contains("Error walking path: rpc error: code = Unavailable desc = proxy down"));
  // The first marker is gone although its call failed, while the second was never reached.
  EXPECT_FALSE(fs::exists(switches[0].marker));
  EXPECT_TRUE(fs::exists(switches[1].marker));
  // One call in all: the failed one is not repeated within the run, and none is made for the
  // second marker.
  EXPECT_EQ(Script().CountOf(peers::MethodPath(kRosProxyService, "SetCurMap")), 1u);
}

}  // namespace
}  // namespace qv::taskmanager
