/*
 * Runs PullResource against scripted gRPC peers and a fake cloud, then judges it by what it
 * leaves: record files on disk, launches started, log lines and the calls the peers recorded. Most
 * tests first put tasks in the cloud, may plan faults in the script, pull, check, and pull again
 * to see that work is resumed or not repeated. Script().Reset() drops recorded calls and planned
 * faults but not the files or the launches, so call counts after it belong to the next pull while
 * Launched() keeps growing. JobGroup and the compartment step are also driven directly.
 */
#include "taskmanager/pull/pull.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "cloud/operate_zone.pb.h"
#include "robot/map_transmission.pb.h"
#include "support/record_files.h"
#include "taskmanager/launch/task_launch.h"
#include "taskmanager/pull/compartment.h"
#include "taskmanager/pull/job_group.h"
#include "taskmanager/pull/pull_fixture.h"
#include "testkit/waits.h"

namespace qv::taskmanager {
namespace {

namespace fs = std::filesystem;
using fixtures::FilesIn;
using fixtures::IdOf;
using fixtures::Local;
using fixtures::TextOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::UnorderedElementsAre;

constexpr char kTaskService[] = "manage_task_map.OperateTaskServer";
constexpr char kRobotApiService[] = "robot_api_server.RobotApiServer";

// One scheduled task (disabled) of two sub-tasks in one zone, the second
// with a compartment and its track, and an immediate task made from it.
struct World {
  fixtures::CloudZone zone;
  // Has no compartment, so in a complete pull only `closestool` leads to calls to the map
  // transmission service.
  manage_task_map::SubTask plain;
  manage_task_map::SubTask closestool;
  manage_task_map::Task scheduled;
  manage_task_map::Task immediate;
};

std::vector<std::string> ScheduleList(std::string_view name) {
  // The seed keeps a failed read from passing for an empty list: IsEmpty() on the result would
  // then fail as well as the expectation below.
  std::vector<std::string> ids{"unread"};
  EXPECT_TRUE(support::ReadAsJson(ScheduleListPath(name), &ids).ok());
  return ids;
}

class PullTest : public fixtures::PullFixture {
 public:
  using PullFixture::Cloud;
  using PullFixture::Script;

  // ReadZoneInfoById answers `info` from now on, whatever is asked.
  void AnswerZoneInfo(const manage_task_map::ZoneInfo& info) {
    // The handler holds its own copy of `info`, since it answers calls made after the caller's
    // message may be gone. A later call with another message takes the place of the earlier
    // answer, which is how a test mends a broken one.
    server_.On<manage_task_map::ReadZoneInfoByIdReq, manage_task_map::ReadZoneInfoByIdResp>(
        peers::MethodPath(fixtures::kZoneService, "ReadZoneInfoById"),
        [info](const manage_task_map::ReadZoneInfoByIdReq&, manage_task_map::ReadZoneInfoByIdResp& response) {
          *response.mutable_result() = info;
          return grpc::Status::OK;
        });
  }

 protected:
  // The zone's source folder as if a previous life had downloaded it.
  void FillZoneSource(const World& w) const {
    // The first element spells out its pair type because the bare brace lists after it give the
    // range-for nothing to deduce a type from.
    for (const auto& [name, content] : {std::pair<const char*, std::string>{"map.pbstream", "pbstream bytes"},
                                        {"usemap.pgm", fixtures::SmallPgm()},
                                        {"map.yaml", "image: map.pgm\n"}}) {
      // Three files are enough to start from: the full pull test finds map.pgm and thumbnail.pgm
      // in this folder too, but a pull that begins without them still completes in the failure
      // tests.
      WriteFile(fs::path(w.zone.source) / name, content);
    }
  }

  // Without a test server (`s3` null) nothing can be downloaded, so a test that needs the pull to
  // get past the zone's files calls FillZoneSource first. `compartment` sets the pipeline status
  // for the second sub-task only.
  World MakeWorld(const fixtures::S3TestServer* s3,
                  manage_task_map::MapPipelineStatus compartment = manage_task_map::MAP_PIPELINE_COMPELETE) {
    World w;
    w.zone = MakeZone(s3);
    w.plain = MakeSubTask(w.zone);
    w.closestool = MakeSubTask(w.zone, compartment);
    w.scheduled = MakeTask(manage_task_map::ScheduleTypeNormal, {w.plain, w.closestool});
    // The flag changes only this copy, so the task is put to the cloud again below. Being disabled
    // is what lands it in the invalid schedule list as well as the valid one; a task left enabled
    // appears in the valid list alone.
    w.scheduled.set_isdisabled(manage_task_map::Disabled);
    Cloud().Put(w.scheduled);
    w.immediate = MakeImmediateFrom(w.scheduled);
    return w;
  }

  // The record files of the world's tree, by name.
  std::map<std::string, fs::path> Files(const World& w) const {
    // The keys below are the names that the failure cases list in `present`, so renaming one means
    // changing those sets too. Zone info and its verification are both filed under the zone info's
    // id, not the zone's. usemap.pgm stands for the zone's image files, and editlayout.yaml is
    // tracked apart from it because a pull that fails on a segment leaves the first without the
    // second.
    const fs::path zone_folder = ZoneDir(w.zone.zone.id());
    return {
        {"device", RecordPath(RecordKind::kDevice, robot_)},
        {"task", RecordPath(RecordKind::kTask, IdOf(w.scheduled.id()))},
        {"relation", RecordPath(RecordKind::kTaskRelation, IdOf(w.scheduled.id()))},
        {"plain", RecordPath(RecordKind::kSubTask, IdOf(w.plain.id()))},
        {"closestool", RecordPath(RecordKind::kSubTask, IdOf(w.closestool.id()))},
        {"map", RecordPath(RecordKind::kMap, IdOf(w.scheduled.mapid()))},
        {"zone", RecordPath(RecordKind::kZone, IdOf(w.zone.zone.id()))},
        {"zone_info", RecordPath(RecordKind::kZoneInfo, IdOf(w.zone.info.id()))},
        {"verification", RecordPath(RecordKind::kZoneVerification, IdOf(w.zone.info.id()))},
        {"poi", RecordPath(RecordKind::kPoi, IdOf(w.zone.poi_ids[0]))},
        {"seg0", RecordPath(RecordKind::kSeg, IdOf(w.zone.seg_ids[0]))},
        {"seg1", RecordPath(RecordKind::kSeg, IdOf(w.zone.seg_ids[1]))},
        {"seg_in_set", RecordPath(RecordKind::kSeg, IdOf(w.zone.seg_ids[2]))},
        {"edit", RecordPath(RecordKind::kEdit, IdOf(w.zone.edit_ids[0]))},
        {"zone_map_files", zone_folder / "usemap.pgm"},
        {"edit_layout_yaml", zone_folder / "editlayout.yaml"},
        {"executed", RecordPath(RecordKind::kExecutedTask, IdOf(w.immediate.id()))},
        {"valid", ScheduleListPath(kValidScheduleList)},
        {"invalid", ScheduleListPath(kInvalidScheduleList)},
    };
  }

  // Gives names instead of paths, so that a failed comparison prints which records are missing or
  // unexpected. A file outside Files() goes unnoticed here, and tests that care about strays list
  // the folder with FilesIn.
  std::set<std::string> Present(const World& w) const {
    std::set<std::string> present;
    for (const auto& [name, path] : Files(w)) {
      if (fs::exists(path)) present.insert(name);
    }
    return present;
  }

  std::set<std::string> Everything(const World& w) const {
    std::set<std::string> all;
    for (const auto& entry : Files(w)) all.insert(entry.first);
    return all;
  }

  // The calls of every read by id of the map and task records.
  std::size_t RecordReads() const {
    std::size_t reads = 0;
    for (const peers::RecordedCall& call : Script().Calls()) {
      // The slash ties the match to the start of the method name: a path ending in /ReadSeg
      // counts, while /ListTask and /GetRobotInfos do not. That is why a pull with nothing new can
      // be expected to make 0 of these calls and still list tasks.
      if (call.method.find("/Read") != std::string::npos) ++reads;
    }
    return reads;
  }

  // Checks the tree a complete pull of `w` leaves.
  void ExpectComplete(const World& w) {
    // Equality works both ways, so this fails on a missing record and on a failure case that names
    // a record Files() does not know.
    EXPECT_EQ(Present(w), Everything(w));
    EXPECT_EQ(Local<manage_task_map::Task>(RecordKind::kTask, w.scheduled.id()).ShortDebugString(),
              w.scheduled.ShortDebugString());
    // The world's task is disabled, hence its id in both lists.
    EXPECT_THAT(ScheduleList(kValidScheduleList), ElementsAre(TextOf(w.scheduled.id())));
    EXPECT_THAT(ScheduleList(kInvalidScheduleList), ElementsAre(TextOf(w.scheduled.id())));
    // The marker has no content; its existence alone says that the immediate task has been
    // executed.
    EXPECT_EQ(fs::file_size(Files(w).at("executed")), 0u);
    // Launches add up over the pulls of a test, so after a second pull this also proves that the
    // task was not launched again.
    EXPECT_THAT(Launched(), ElementsAre(TextOf(w.immediate.id())));
    // Task launch finds what it reads.
    auto relations = Local<manage_task_map::ListSubTaskRelationResp>(RecordKind::kTaskRelation, w.scheduled.id());
    // A fatal failure here leaves only this helper, and the calling test runs on. It guards the
    // loop, which would pass without checking anything if the record held no relations.
    ASSERT_EQ(relations.results_size(), 2);
    for (const manage_task_map::SubTaskRelation& relation : relations.results()) {
      auto sub_task = Local<manage_task_map::SubTask>(RecordKind::kSubTask, relation.sub_task_id());
      EXPECT_TRUE(FromJsonDesc(sub_task.desc()).ok()) << sub_task.desc();
    }
  }
};

TEST(JobGroupTest, RunsJobsTogetherAndKeepsTheFirstError) {
  // Two is the limit on jobs running at once, which the three jobs below exceed by one.
  JobGroup group(2);
  absl::Mutex mutex;
  int started = 0;
  int most = 0;
  int running = 0;
  // Each job waits (boundedly) until two have started: a group that ran one
  // job at a time would wait the bound out here, and run one at most.
  auto job = [&](absl::Status result) {
    return [&, result] {
      absl::MutexLock lock(&mutex);
      ++started;
      most = std::max(most, ++running);
      // absl::Condition keeps only a pointer to this lambda, so it needs a name that lives through
      // the wait. The wait releases the mutex, which lets the second job in. Traced: the first job
      // sets started to 1 and waits, the second makes it 2 with running at 2, and both go on.
      // Later jobs find the condition already true and do not wait.
      auto two_started = [&] { return started >= 2; };
      mutex.AwaitWithTimeout(absl::Condition(&two_started), testkit::kConditionWait);
      --running;
      return result;
    };
  };
  group.Go(job(absl::OkStatus()));
  group.Go(job(absl::InternalError("first")));
  group.Go(job(absl::OkStatus()));
  // Waiting before the locals go out of scope is also what keeps the references held by the jobs
  // valid.
  EXPECT_EQ(group.Wait().message(), "first");
  // Exactly 2: a value of 1 would mean the jobs ran in turn, and 3 that the limit was not kept.
  EXPECT_EQ(most, 2);
  // The third job ran although the second had failed, so an error does not cancel the work that
  // remains.
  EXPECT_EQ(started, 3);
  // The group can be used again after Wait(), but the kept error stays: this job runs, raising the
  // count to 4, and its own error is dropped in favour of the first.
  group.Go(job(absl::UnavailableError("second")));
  EXPECT_EQ(group.Wait().message(), "first");
  EXPECT_EQ(started, 4);
}

TEST_F(PullTest, EmptyCloudWritesEmptyListsAndTheRobotRecord) {
  ASSERT_TRUE(PullResource(env_).ok());
  // The text is compared, not a parsed list, to show that the file is written even when there is
  // nothing to put in it.
  EXPECT_EQ(fixtures::FileText(ScheduleListPath(kValidScheduleList)), "[]");
  EXPECT_EQ(fixtures::FileText(ScheduleListPath(kInvalidScheduleList)), "[]");
  EXPECT_EQ(Local<robot_api_server::RobotInfo>(RecordKind::kDevice, support::ToPbUUID(robot_)).name(), "unit 7");
  EXPECT_THAT(Launched(), IsEmpty());
}

TEST_F(PullTest, FullPullThenSecondPullFetchesAndLaunchesNothing) {
  QV_REQUIRE_S3_TEST_SERVER(s3);
  const World w = MakeWorld(&s3);
  // Taken before the pull, so no call can have been sent earlier; it serves as the lower bound for
  // the deadlines checked below.
  const auto start = std::chrono::system_clock::now();
  absl::Status pulled = PullResource(env_);
  ASSERT_TRUE(pulled.ok()) << pulled;
  ExpectComplete(w);
  // The source folder must hold exactly these files, while the zone's own folder may hold others
  // besides those named next.
  EXPECT_THAT(fixtures::TreeOf(w.zone.source),
              UnorderedElementsAre("map.pgm", "usemap.pgm", "thumbnail.pgm", "map.pbstream", "map.yaml"));
  EXPECT_THAT(fixtures::TreeOf(ZoneDir(w.zone.zone.id())),
              IsSupersetOf({"map.pbstream", "usemap.pgm", "map.yaml", "map.pgm", "editlayout.yaml"}));
  // Nothing may be left in the downloading folder once the pull is over.
  EXPECT_THAT(FilesIn(RecordKind::kDownloading), IsEmpty());

  // The compartment and its track are asked for once, each call (and the
  // reads before them) under a deadline of 10 s.
  auto downloads = peers::RequestsOf<map_transmission::CreateDownloadTaskReq>(
      Script(), peers::MethodPath(fixtures::kMapTransmissionService, "CreateDownloadTask"));
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].map_id().uuid(), w.closestool.compartmentid().uuid());
  EXPECT_EQ(downloads[0].trans_type(), map_transmission::COMPARTMENT_MAP);
  EXPECT_EQ(downloads[0].download_key(), "compartments/closestool.pkg");
  auto tracks = peers::RequestsOf<map_transmission::CreateTrackDownloadTaskReq>(
      Script(), peers::MethodPath(fixtures::kMapTransmissionService, "CreateTrackDownloadTask"));
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].download_key(), "tracks/closestool.track");
  EXPECT_EQ(tracks[0].compartment_map_id().uuid(), w.closestool.compartmentid().uuid());
  for (const auto& [service, rpc] : {std::pair{fixtures::kCompartmentService, "ReadCompartmentDataById"},
                                     {fixtures::kCompartmentService, "ReadTrackDataById"},
                                     {fixtures::kMapTransmissionService, "CreateDownloadTask"},
                                     {fixtures::kMapTransmissionService, "CreateTrackDownloadTask"}}) {
    SCOPED_TRACE(rpc);
    for (const peers::RecordedCall& call : Script().Calls(peers::MethodPath(service, rpc))) {
      // Without this, a call sent with no deadline would reach the dereference below.
      ASSERT_TRUE(call.deadline.has_value());
      // The peer counts the 10 s from its own receipt, rounded up.
      EXPECT_LE(*call.deadline, std::chrono::system_clock::now() + std::chrono::seconds(11));
      // A call sent at or after `start` with 10 s to run expires no earlier than about start + 10
      // s. The second taken off leaves room for clock rounding, and a clearly shorter deadline
      // still fails.
      EXPECT_GT(*call.deadline, start + std::chrono::seconds(9));
    }
  }

  // An unchanged cloud: the robot record and the two task lists, nothing else.
  Script().Reset();
  pulled = PullResource(env_);
  ASSERT_TRUE(pulled.ok()) << pulled;
  // Everything read by id in the first pull is now on disk, so only the lists and the robot record
  // are asked for again.
  EXPECT_EQ(RecordReads(), 0u);
  EXPECT_EQ(CallsOf(kTaskService, "ListTask"), 2u);
  EXPECT_EQ(CallsOf(kTaskService, "ListSubTaskRelation"), 0u);
  EXPECT_EQ(CallsOf(kRobotApiService, "GetRobotInfos"), 1u);
  EXPECT_EQ(CallsOf(fixtures::kMapTransmissionService, "CreateDownloadTask"), 0u);
  // The count from the first pull is still in here: one entry means that this pull launched
  // nothing.
  EXPECT_THAT(Launched(), ElementsAre(TextOf(w.immediate.id())));
  ExpectComplete(w);
}

// A pull that fails part-way leaves its task and sub-task unrecorded; the
// next pull completes it.
struct FailureCase {
  const char* name;
  // May be empty as well, when the compartment status alone makes the pull fail.
  std::function<void(PullTest&, const World&)> fault;
  std::function<void(PullTest&, const World&)> mend;  // may be empty
  // A part of the pull's error message, matched as a substring.
  const char* error;
  // Names from Files(). The set must match exactly, so a record written too early fails the case
  // just as a lost one does.
  std::set<std::string> present;  // after the failing pull
  // Comes last with a default so that the cases that do not depend on it can leave it out.
  manage_task_map::MapPipelineStatus compartment =
      manage_task_map::MAP_PIPELINE_COMPELETE;  // of the closestool sub-task
};

class PullFailureTest : public PullTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PullFailureTest, LeavesTheTaskUnrecordedAndTheNextPullCompletes) {
  const FailureCase& c = GetParam();
  // There is no download server in these cases.
  const World w = MakeWorld(nullptr, c.compartment);
  // The zone's files are on the robot already (downloads are the full pull's).
  FillZoneSource(w);
  if (c.fault) c.fault(*this, w);
  absl::Status pulled = PullResource(env_);
  EXPECT_THAT(std::string(pulled.message()), HasSubstr(c.error));
  // No case lists "task", "executed", "valid" or "invalid": a pull that stops in the task steps
  // writes neither the task record nor the schedule lists, and that is what makes the next pull
  // take the task up again.
  EXPECT_EQ(Present(w), c.present);
  EXPECT_THAT(Launched(), IsEmpty());
  // A zone info without an id must not be filed under the default UUID. Present() would miss such
  // a file, since it looks only for the names it knows.
  EXPECT_THAT(FilesIn(RecordKind::kZoneInfo), ::testing::Not(::testing::Contains(support::UUID().ToString())));

  // Cases without a mend plan their fault for a limited number of calls. The failing pull uses
  // these up, and the next pull gets normal answers.
  if (c.mend) c.mend(*this, w);
  pulled = PullResource(env_);
  ASSERT_TRUE(pulled.ok()) << pulled;
  ExpectComplete(w);
}

// The records that every case leaves, even those where nothing of the zone could be stored. The
// sub-tasks, the zone and what hangs from it come on top of these.
const std::set<std::string> kBeforeSubTasks = {"device", "relation", "map"};

// Takes `base` by value, so the shared set stays as it is for the other cases.
std::set<std::string> With(std::set<std::string> base, std::initializer_list<const char*> more) {
  base.insert(more.begin(), more.end());
  return base;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PullFailureTest,
    ::testing::Values(
        FailureCase{"segment_job_fails",
                    [](PullTest& test, const World&) {
                      // Planned for every call because the world has several segments and all of
                      // them must fail: seg0, seg1 and seg_in_set are absent from the expected
                      // set. Such a fault does not wear off, hence the Reset() as its mend.
                      test.Script().Plan(peers::MethodPath(fixtures::kSegService, "ReadSeg"),
                                      peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "segments down"),
                                      peers::RpcScript::kEveryCall);
                    },
                    [](PullTest& test, const World&) { test.Script().Reset(); }, "segments down",
                    // The other jobs ran; the zone, its images and the sub-task wait.
                    With(kBeforeSubTasks, {"zone_info", "verification", "poi", "edit", "zone_map_files"})},
        FailureCase{"sub_task_read_fails",
                    [](PullTest& test, const World&) {
                      // Fails one read only, so the first sub-task gets no file while the second
                      // is read and stored with its whole zone. The error is therefore not
                      // "sub-task down" but the missing file met later, when the stored sub-tasks
                      // are gone through.
                      test.Script().Plan(peers::MethodPath(fixtures::kSubTaskService, "ReadSubTaskById"),
                                      peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "sub-task down"));
                    },
                    nullptr, "no such file",
                    // The second sub-task is stored; the second pass ends the pull on the first.
                    With(kBeforeSubTasks, {"closestool", "zone", "zone_info", "verification", "poi", "seg0", "seg1",
                                           "seg_in_set", "edit", "zone_map_files", "edit_layout_yaml"})},
        FailureCase{"compartment_not_ready", nullptr,
                    [](PullTest& test, const World& w) {
                      // The failure comes after both sub-tasks are stored, so "plain" and
                      // "closestool" are present. The mend does not set the complete status: a
                      // failed upload is also a state in which the compartment step goes on, so
                      // the next pull gets through.
                      auto compartment = test.Cloud().Get<manage_task_map::CompartmentData>(w.closestool.compartmentid());
                      compartment->set_pipelinestatus(manage_task_map::MAP_PIPELINE_UPLOAD_FAILED);
                      test.Cloud().Put(*compartment);
                    },
                    "compartment pipeline status not ready",
                    With(kBeforeSubTasks, {"plain", "closestool", "zone", "zone_info", "verification", "poi", "seg0",
                                           "seg1", "seg_in_set", "edit", "zone_map_files", "edit_layout_yaml"}),
                    manage_task_map::MAP_PIPELINE_IN_PROGRESS},
        FailureCase{"read_without_result",
                    [](PullTest& test, const World&) {
                      // Two, because the failing pull reads the zone twice. With a single fault
                      // the second read would succeed and store the zone.
                      test.Script().Plan(peers::MethodPath(fixtures::kZoneService, "ReadZoneDataById"),
                                      peers::Fault::OmitResult(), 2);
                    },
                    nullptr, "no such file", kBeforeSubTasks},
        FailureCase{"zone_info_without_id",
                    [](PullTest& test, const World& w) {
                      // The answer is well formed except for the id, which the zone info record
                      // and its verification are named by. Neither may appear, and the zone that
                      // depends on them stays unrecorded too.
                      manage_task_map::ZoneInfo nameless = w.zone.info;
                      nameless.clear_id();
                      test.AnswerZoneInfo(nameless);
                    },
                    [](PullTest& test, const World& w) { test.AnswerZoneInfo(w.zone.info); },
                    "no such file", kBeforeSubTasks}),
    [](const ::testing::TestParamInfo<FailureCase>& param) { return std::string(param.param.name); });

TEST_F(PullTest, ReadWithoutResultAndNamelessZoneInfoAreLogged) {
  const World w = MakeWorld(nullptr);
  // Both faults are spent in the first pull, so the second one gets past the zone and reaches the
  // zone info answer set further down.
  Script().Plan(peers::MethodPath(fixtures::kZoneService, "ReadZoneDataById"), peers::Fault::OmitResult(), 2);
  EXPECT_FALSE(PullResource(env_).ok());
  EXPECT_EQ(log_.Matching("get zone id error: ReadZoneDataById answered without a result").size(), 2u);
  EXPECT_TRUE(log_.Contains("Read subtask file failed"));
  EXPECT_FALSE(fs::exists(Files(w).at("zone")));

  manage_task_map::ZoneInfo nameless = w.zone.info;
  // The field carries the raw bytes of the UUID, 16 when valid. "short" has 5, the number that the
  // expected log line reports.
  nameless.mutable_id()->set_uuid("short");
  AnswerZoneInfo(nameless);
  EXPECT_FALSE(PullResource(env_).ok());
  EXPECT_EQ(log_.Matching("get zone info id error: invalid UUID (got 5 bytes), zone_id is " + TextOf(w.zone.zone.id()))
                .size(),
            2u);
  // The whole folders are checked, since a record written under a malformed id would have a name
  // that Files() cannot predict.
  EXPECT_THAT(FilesIn(RecordKind::kZoneInfo), IsEmpty());
  EXPECT_THAT(FilesIn(RecordKind::kZoneVerification), IsEmpty());
}

// An immediate task whose source task is recorded is launched at once; the
// source task's file is kept as it is.
TEST_F(PullTest, ImmediateTaskKeepsTheRecordedSourceTaskFile) {
  const manage_task_map::Task source = RecordedSourceTask();
  const manage_task_map::Task immediate = MakeImmediateFrom(source);

  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_THAT(Launched(), ElementsAre(TextOf(immediate.id())));
  // What is launched is the immediate task itself, not the recorded task it was made from.
  EXPECT_EQ(LaunchedTasks().at(0).ShortDebugString(), immediate.ShortDebugString());
  EXPECT_EQ(Local<manage_task_map::Task>(RecordKind::kTask, source.id()).ShortDebugString(), source.ShortDebugString());
  EXPECT_TRUE(Has(RecordKind::kExecutedTask, immediate.id()));
  // With the source task on disk there is nothing to fetch by id, and its sub-task relations are
  // not listed again.
  EXPECT_EQ(RecordReads(), 0u);
  EXPECT_EQ(CallsOf(kTaskService, "ListSubTaskRelation"), 0u);

  // Launched once: the marker keeps it out of the next pull.
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_EQ(Launched().size(), 1u);
}

// The executed marker is written when the launch ends; until then the
// running launch keeps the task out of the next pulls. A launch that was
// never marked (the process died during it) is started again.
TEST_F(PullTest, ImmediateTaskIsMarkedExecutedWhenItsLaunchEnds) {
  const manage_task_map::Task source = RecordedSourceTask();
  const manage_task_map::Task immediate = MakeImmediateFrom(source);

  // From here a launch starts but does not report its end, which leaves the task without a marker
  // and in `env_.launching`.
  HoldLaunches();
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_FALSE(Has(RecordKind::kExecutedTask, immediate.id()));
  // Neither the marker nor a finished launch holds the task back in this pull, only its entry in
  // the set of launches in flight.
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_EQ(Launched().size(), 1u);

  // The same store in a new process: nothing in flight, no marker.
  const std::shared_ptr<LaunchesInFlight> first_life = env_.launching;
  // An empty set stands for the restart. The old one is kept in `first_life`, because the launch
  // begun under it has yet to end.
  env_.launching = std::make_shared<LaunchesInFlight>();
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_EQ(Launched().size(), 2u);

  // Ends both launches. The first has to remove its entry from the set it was started with,
  // although `env_` now points to another one.
  EndHeldLaunches();
  EXPECT_TRUE(Has(RecordKind::kExecutedTask, immediate.id()));
  EXPECT_FALSE(first_life->Contains(TextOf(immediate.id())));
  // The set in use is empty again, so now it is the marker that keeps the task out.
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_EQ(Launched().size(), 2u);
}

// A launch that cannot be started leaves no marker.
TEST_F(PullTest, ImmediateTaskWhoseLaunchCannotStartIsTriedAgain) {
  const manage_task_map::Task source = RecordedSourceTask();
  const manage_task_map::Task immediate = MakeImmediateFrom(source);
  int attempts = 0;
  // Refuses the launch and never calls the completion callback, so nothing can mark the task as
  // executed.
  env_.start_launch = [&attempts](const manage_task_map::Task&, const std::string&, std::function<void()>) {
    ++attempts;
    return false;
  };
  ASSERT_TRUE(PullResource(env_).ok());
  ASSERT_TRUE(PullResource(env_).ok());
  // The second attempt also shows that a refused launch is not left among those in flight, where
  // it would block the task for good.
  EXPECT_EQ(attempts, 2);
  EXPECT_FALSE(Has(RecordKind::kExecutedTask, immediate.id()));
}

TEST_F(PullTest, NewTaskWithoutSubTasksIsRecordedAndLaunched) {
  const manage_task_map::Task scheduled = MakeTask(manage_task_map::ScheduleTypeNormal, {});
  const manage_task_map::Task immediate = MakeImmediateFrom(scheduled);
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_THAT(Launched(), ElementsAre(TextOf(immediate.id())));
  EXPECT_EQ(Local<manage_task_map::Task>(RecordKind::kTask, scheduled.id()).ShortDebugString(),
            scheduled.ShortDebugString());
  // The relation record is written even with no relations in it, so reading it gives an empty list
  // and not a missing file.
  EXPECT_EQ(Local<manage_task_map::ListSubTaskRelationResp>(RecordKind::kTaskRelation, scheduled.id()).results_size(),
            0);
  EXPECT_THAT(ScheduleList(kValidScheduleList), ElementsAre(TextOf(scheduled.id())));
  // This task is not disabled, unlike the one in World, so only the valid list names it.
  EXPECT_THAT(ScheduleList(kInvalidScheduleList), IsEmpty());
  // The map-data job of a task whose sub-tasks reach no wait still ends
  // within the pull.
  EXPECT_TRUE(Has(RecordKind::kMap, scheduled.mapid()));
}

TEST_F(PullTest, FailuresBeforeTheTaskStepsEndOrSkip) {
  // The robot record cannot be read: the pull goes on.
  ASSERT_TRUE(PullResource(env_).ok());
  // Kept to show below that a failed read leaves the earlier robot record untouched.
  const std::string device = fixtures::FileText(RecordPath(RecordKind::kDevice, robot_));
  Script().Plan(peers::MethodPath(kRobotApiService, "GetRobotInfos"),
                peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "api down"));
  ASSERT_TRUE(PullResource(env_).ok());
  EXPECT_TRUE(log_.Contains("get robot info err :rpc error: code = Unavailable desc = api down"));
  EXPECT_EQ(fixtures::FileText(RecordPath(RecordKind::kDevice, robot_)), device);

  // The task lists cannot be read, or the hardware UUID: the pull ends
  // before the schedule lists.
  fs::remove(ScheduleListPath(kValidScheduleList));
  // The list removed above must stay missing through both failing pulls, which shows that they end
  // before writing it.
  Script().Plan(peers::MethodPath(kTaskService, "ListTask"), peers::Fault::Fail(grpc::StatusCode::INTERNAL, "no list"));
  EXPECT_THAT(std::string(PullResource(env_).message()), HasSubstr("no list"));
  env_.robot_uuid = []() -> absl::StatusOr<support::UUID> { return absl::UnavailableError("no hardware"); };
  EXPECT_EQ(PullResource(env_).message(), "no hardware");
  EXPECT_TRUE(log_.Contains("get tasks err :no hardware"));
  EXPECT_FALSE(fs::exists(ScheduleListPath(kValidScheduleList)));

  // Without a robot id the robot record is asked for under the empty id.
  env_.identity = std::make_shared<DeviceIdentity>(IdentitySources{env_.robot_uuid, nullptr, nullptr});
  // Clears the requests of the earlier pulls, so that exactly one is left to look at.
  Script().Reset();
  EXPECT_FALSE(PullResource(env_).ok());
  auto asked = peers::RequestsOf<robot_api_server::GetRobotInfosReq>(
      Script(), peers::MethodPath(kRobotApiService, "GetRobotInfos"));
  ASSERT_EQ(asked.size(), 1u);
  // The request carries one id that is empty, not an empty list of ids.
  EXPECT_THAT(asked[0].robotids(), ElementsAre(""));
}

// The compartment step on one stored sub-task.
TEST_F(PullTest, CompartmentStepAsksOnlyForWhatTheRobotLacks) {
  const fixtures::CloudZone zone = MakeZone(nullptr);
  struct Case {
    const char* name;
    // Edits the messages before they are stored: the sub-task goes to the robot's record and the
    // compartment to the cloud. Null leaves both as made.
    std::function<void(manage_task_map::SubTask&, manage_task_map::CompartmentData&)> change;
    bool compartment_file;
    bool track_file;
    const char* error;  // empty: the step succeeds
    std::size_t downloads;
    std::size_t tracks;
  };
  // The step asks for the compartment first and the track second, each only if its file is
  // missing. "compartment_on_robot" thus gives 0 and 1. In "no_track" the compartment has been
  // asked for before the empty track id is refused, giving 1 and 0 along with an error. A bad
  // compartment id or a refused state stops the step before either request.
  const Case cases[] = {
      {"both_asked", nullptr, false, false, "", 1, 1},
      {"sink_clean_needs_none",
       [](manage_task_map::SubTask& t, manage_task_map::CompartmentData&) {
         t.set_wccleansubtasktype(wc_clean_task::SINK_CLEAN);
       },
       false, false, "", 0, 0},
      {"no_compartment",
       [](manage_task_map::SubTask& t, manage_task_map::CompartmentData&) { t.clear_compartmentid(); }, false, false,
       "", 0, 0},
      {"compartment_on_robot", nullptr, true, false, "", 0, 1},
      {"both_on_robot", nullptr, true, true, "", 0, 0},
      {"upload_failed_goes_on",
       [](manage_task_map::SubTask&, manage_task_map::CompartmentData& c) {
         // Goes on like a complete compartment, whereas a failed execution or a pending upload
         // stops the step. The track file is present here, so only the compartment is asked for.
         c.set_pipelinestatus(manage_task_map::MAP_PIPELINE_UPLOAD_FAILED);
       },
       false, true, "", 1, 0},
      {"deleted", [](manage_task_map::SubTask&, manage_task_map::CompartmentData& c) { c.set_softdelete(true); }, false,
       false, "compartment already soft delete or delete", 0, 0},
      {"pipeline_failed",
       [](manage_task_map::SubTask&, manage_task_map::CompartmentData& c) {
         c.set_pipelinestatus(manage_task_map::MAP_PIPELINE_EXECUTE_FAILED);
       },
       false, false, "compartment pipeline has error", 0, 0},
      {"waiting_for_upload",
       [](manage_task_map::SubTask&, manage_task_map::CompartmentData& c) {
         c.set_pipelinestatus(manage_task_map::MAP_PIPELINE_WAIT_DATA_UPLOAD);
       },
       false, false, "compartment pipeline status not ready", 0, 0},
      {"no_track", [](manage_task_map::SubTask&, manage_task_map::CompartmentData& c) { c.clear_track_id(); }, false,
       false, "invalid UUID (got 0 bytes)", 1, 0},
      {"short_compartment_id",
       [](manage_task_map::SubTask& t, manage_task_map::CompartmentData&) {
         t.mutable_compartmentid()->set_uuid("abc");
       },
       false, false, "invalid UUID (got 3 bytes)", 0, 0},
  };
  const PullCloud cloud(env_.clients);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New messages for each case, so that files saved for an earlier one do not count as already
    // on the robot.
    manage_task_map::SubTask sub_task = MakeSubTask(zone, manage_task_map::MAP_PIPELINE_COMPELETE);
    manage_task_map::CompartmentData compartment =
        *Cloud().Get<manage_task_map::CompartmentData>(sub_task.compartmentid());
    if (c.change) c.change(sub_task, compartment);
    Cloud().Put(compartment);
    // The step is given only an id and reads the sub-task from its record, so the changed message
    // has to be on disk before the call.
    ASSERT_TRUE(SaveRecord(RecordKind::kSubTask, IdOf(sub_task.id()), &sub_task).ok());
    if (c.compartment_file) {
      // The step looks at whether the file exists, so no message is needed.
      ASSERT_TRUE(SaveRecord(RecordKind::kCompartment, IdOf(compartment.id()), nullptr).ok());
    }
    if (c.track_file) {
      ASSERT_TRUE(SaveRecord(RecordKind::kTrack, IdOf(compartment.track_id()), nullptr).ok());
    }
    // Makes the two counts below those of this case alone.
    Script().Reset();
    absl::Status asked = RequestCompartmentDownloads(cloud, sub_task.id());
    if (*c.error == '\0') {
      EXPECT_TRUE(asked.ok()) << asked;
    } else {
      EXPECT_THAT(std::string(asked.message()), HasSubstr(c.error));
    }
    EXPECT_EQ(CallsOf(fixtures::kMapTransmissionService, "CreateDownloadTask"), c.downloads);
    EXPECT_EQ(CallsOf(fixtures::kMapTransmissionService, "CreateTrackDownloadTask"), c.tracks);
  }
  // A sub-task without its file ends the pull.
  EXPECT_FALSE(RequestCompartmentDownloads(cloud, fixtures::NewPbId()).ok());
  EXPECT_TRUE(log_.Contains("Read subtask file failed"));
}

// A robot service that does not answer holds the pull no longer than the
// call deadline: the pull's own, which the reads before it must not run out.
TEST_F(PullTest, SilentMapTransmissionEndsThePullAtTheDeadline) {
  const World w = MakeWorld(nullptr);
  FillZoneSource(w);
  // Makes sure that the fixture has not shortened the deadline, so the limit tested is the one
  // that a real pull uses.
  ASSERT_EQ(env_.call_deadline, kPullCallDeadline);
  // The stall lasts six times the deadline, 60 s against 10 s, so the call ends by its deadline
  // and not by a late answer. It is planned for every call, so that a repeated request would find
  // no answer either.
  Script().Plan(peers::MethodPath(fixtures::kMapTransmissionService, "CreateDownloadTask"),
                peers::Fault::Stall(absl::ToChronoMilliseconds(6 * kPullCallDeadline)), peers::RpcScript::kEveryCall);
  absl::Status pulled = PullResource(env_);
  EXPECT_TRUE(absl::IsDeadlineExceeded(pulled)) << pulled;
  EXPECT_TRUE(log_.Contains("create map transmission download task failed"));
  // The task stays unrecorded, which leaves it to be taken up by a later pull.
  EXPECT_FALSE(Has(RecordKind::kTask, w.scheduled.id()));
}

}  // namespace
}  // namespace qv::taskmanager
