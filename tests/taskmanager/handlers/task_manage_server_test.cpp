// The TaskManage report handlers through the loopback cloud: status updates
// (command 1 and the rpc), the detail update (command 2), base-station
// records (command 3) and the schedule sync.
#include "taskmanager/handlers/task_manage_server.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <google/protobuf/util/time_util.h>
#include <gtest/gtest.h>

#include "absl/strings/ascii.h"
#include "absl/strings/str_format.h"
#include "messages/json_form.h"
#include "support/cleaned_area.h"
#include "taskmanager/handlers/handlers_fixture.h"
#include "testkit/waits.h"

namespace qv::taskmanager {
namespace {

using fixtures::FilesIn;
using fixtures::kRobotIdText;
using fixtures::Local;
using fixtures::LocationMethod;
using fixtures::NewPbId;
using fixtures::PbId;
using fixtures::ReportMethod;
using fixtures::TextOf;
using google::protobuf::util::TimeUtil;
using manage_task_map::RobotLocation;
using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;
using task_manage::UpdateRecordStatusReq;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

google::protobuf::Timestamp At(std::int64_t seconds) { return TimeUtil::SecondsToTimestamp(seconds); }

// The status is a plain number so that tests can loop over values; the times are left out unless a
// test adds them.
UpdateRecordStatusReq StatusUpdate(const utils::UUID& id, int status) {
  UpdateRecordStatusReq update;
  update.set_recordid(TextOf(id));
  update.set_recordstatus(static_cast<task_manage::TaskRecordStatus>(status));
  return update;
}

// Reports are stored as files only, so a report that turns up in the cloud during a test was put
// there by the handler, except where a test stores it in the cloud itself.
class RecordHandlersTest : public fixtures::HandlersFixture {
 protected:
  // A task report as task launch leaves it: locally only (its creation in
  // the cloud failed), waiting.
  TaskReport StoreTaskReport(int status = manage_task_map::TaskReportStatusWait) {
    TaskReport report;
    *report.mutable_id() = NewPbId();
    report.set_status(static_cast<manage_task_map::TaskReportStatus>(status));
    report.set_type(manage_task_map::CronTaskTypeCycle);
    StoreLocal(RecordKind::kTaskReport, report);
    return report;
  }

  SubTaskReport StoreSubTaskReport(const TaskReport& parent, int status = manage_task_map::TaskReportStatusWait) {
    SubTaskReport report;
    *report.mutable_id() = NewPbId();
    *report.mutable_task_report_id() = parent.id();
    report.set_status(static_cast<manage_task_map::TaskReportStatus>(status));
    // A description that no robot message in these tests produces, so a detail update that
    // replaces it can be told from one that left it alone.
    report.set_desc("{\"urinal_stay_seconds\":3}");
    StoreLocal(RecordKind::kSubTaskReport, report);
    return report;
  }

  std::optional<RobotLocation> Location() const { return cloud_.Records().Get<RobotLocation>(PbId(kRobotIdText)); }
};

TEST_F(RecordHandlersTest, ProgressMovesTheReportAndTheRobotLocation) {
  Serve();
  TaskReport report = StoreTaskReport();
  UpdateRecordStatusReq working = StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking);
  *working.mutable_task_start_time() = At(100);
  ASSERT_TRUE(StatusCommand(working).ok());

  std::optional<TaskReport> cloud = cloud_.Records().Get<TaskReport>(report.id());
  ASSERT_TRUE(cloud);  // re-created from the file, then updated
  EXPECT_EQ(cloud->status(), manage_task_map::TaskReportStatusWorking);
  EXPECT_EQ(cloud->start_time().seconds(), 100);
  // Equal bytes: the file and the cloud get the same updated report.
  EXPECT_EQ(Local<TaskReport>(RecordKind::kTaskReport, report.id()).SerializeAsString(), cloud->SerializeAsString());
  // No location yet: one is created naming the report.
  std::optional<RobotLocation> location = Location();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->curtask().uuid(), report.id().uuid());

  // Done for another report leaves the location alone.
  TaskReport other = StoreTaskReport();
  // A finished report clears the location's current task only if it is the one named there;
  // otherwise a late Done for an old task would wipe out the running one.
  ASSERT_TRUE(StatusCommand(StatusUpdate(other.id(), task_manage::TaskRecordStatusDone)).ok());
  EXPECT_EQ(Location()->curtask().uuid(), report.id().uuid());

  UpdateRecordStatusReq done = StatusUpdate(report.id(), task_manage::TaskRecordStatusDone);
  *done.mutable_task_end_time() = At(900);
  *done.mutable_execution_time() = TimeUtil::SecondsToDuration(800);
  ASSERT_TRUE(StatusCommand(done).ok());
  cloud = cloud_.Records().Get<TaskReport>(report.id());
  EXPECT_EQ(cloud->status(), manage_task_map::TaskReportStatusDone);
  // The Done update carries no start time, and the one from the Working update survives: a time
  // that isn't sent does not erase a stored one.
  EXPECT_EQ(cloud->start_time().seconds(), 100);
  EXPECT_EQ(cloud->finish_time().seconds(), 900);
  EXPECT_EQ(cloud->execution_time().seconds(), 800);
  EXPECT_FALSE(Location()->has_curtask());
  // The same location record was changed both times; finishing takes the current task out of it
  // but neither deletes it nor adds a second one.
  EXPECT_THAT(cloud_.Records().All<RobotLocation>(), SizeIs(1));
}

TEST_F(RecordHandlersTest, FinishedStatusStaysWhateverComesIn) {
  Serve();
  struct Kind {
    const char* name;
    bool sub_task;
  };
  // All 7 stored values are paired with all 6 incoming ones, for both kinds of report, which makes
  // 84 updates.
  const std::vector<int> stored_statuses = {0, 1, 2, 3, 4, 5, 6};
  const std::vector<int> incoming_statuses = {0, 1, 2, 3, 4, 5};
  TaskReport parent = StoreTaskReport();
  for (Kind kind : {Kind{"task report", false}, Kind{"sub-task report", true}}) {
    for (int stored : stored_statuses) {
      for (int incoming : incoming_statuses) {
        SCOPED_TRACE(absl::StrFormat("%s stored %d incoming %d", kind.name, stored, incoming));
        // A new report for every pair, so no pair sees the effect of an earlier one.
        const utils::UUID id = kind.sub_task ? StoreSubTaskReport(parent, stored).id() : StoreTaskReport(stored).id();
        UpdateRecordStatusReq update = StatusUpdate(id, incoming);
        *update.mutable_task_start_time() = At(10 + incoming);
        // An update whose status is not taken over still succeeds; the caller is not told.
        ASSERT_TRUE(StatusRpc(update).ok());
        const bool finished = stored == 3 || stored == 4 || stored == 5;
        // Stored 4 with incoming 1 stays 4, while stored 6 or 2 with incoming 1 becomes 1. Only 3,
        // 4 and 5 are final, and they don't give way even to each other: stored 3 with incoming 5
        // stays 3.
        const int expected = finished ? stored : incoming;
        if (kind.sub_task) {
          SubTaskReport local = Local<SubTaskReport>(RecordKind::kSubTaskReport, id);
          EXPECT_EQ(local.status(), expected);
          EXPECT_EQ(local.start_time().seconds(), 10 + incoming);  // times are taken either way
          EXPECT_EQ(cloud_.Records().Get<SubTaskReport>(id)->status(), expected);
        } else {
          TaskReport local = Local<TaskReport>(RecordKind::kTaskReport, id);
          EXPECT_EQ(local.status(), expected);
          EXPECT_EQ(local.start_time().seconds(), 10 + incoming);
          EXPECT_EQ(cloud_.Records().Get<TaskReport>(id)->status(), expected);
        }
      }
    }
  }
  // The rpc never touches the robot location.
  EXPECT_EQ(Script().CountOf(LocationMethod("ReadRobotLocationById")), 0u);
}

TEST_F(RecordHandlersTest, SubTaskCoverPointsAreReplacedByWhatIsSent) {
  Serve();
  SubTaskReport report = StoreSubTaskReport(StoreTaskReport());
  UpdateRecordStatusReq update = StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking);
  // Each call adds a new point, so these are two points, one with only x set and one with only y,
  // and two poses are expected.
  update.add_cover_points()->set_x(1.5);
  update.add_cover_points()->set_y(-2);
  ASSERT_TRUE(StatusCommand(update).ok());
  EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, report.id()).cover_points().poses_size(), 2);

  ASSERT_TRUE(StatusCommand(StatusUpdate(report.id(), task_manage::TaskRecordStatusPause)).ok());
  SubTaskReport local = Local<SubTaskReport>(RecordKind::kSubTaskReport, report.id());
  // An update without points empties the list but keeps the message present. Cover points thus
  // behave differently from the times, which stay when an update leaves them out.
  EXPECT_TRUE(local.has_cover_points());
  EXPECT_EQ(local.cover_points().poses_size(), 0);
  EXPECT_EQ(Script().CountOf(LocationMethod("ReadRobotLocationById")), 0u);  // sub-task reports leave it
}

TEST_F(RecordHandlersTest, EmptyUnknownAndMalformedIds) {
  Serve();
  // Command 1 accepts an empty id, and a command without its part; the rpc refuses an empty id.
  EXPECT_TRUE(StatusCommand(UpdateRecordStatusReq()).ok());
  task_manage::TaskDataManageReq bare;
  bare.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
  EXPECT_TRUE(Command(bare).ok());
  grpc::Status refused = StatusRpc(UpdateRecordStatusReq());
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNKNOWN);

  UpdateRecordStatusReq malformed;
  malformed.set_recordid("not-a-uuid");
  // Errors that arise in the handler itself reach the client as UNKNOWN; a status that came from
  // the cloud keeps its code.
  EXPECT_EQ(StatusCommand(malformed).error_code(), grpc::StatusCode::UNKNOWN);
  // An id without a report file changes nothing.
  EXPECT_TRUE(StatusCommand(StatusUpdate(NewPbId(), task_manage::TaskRecordStatusWorking)).ok());
  // Covers everything sent so far: neither an empty, a malformed nor an unknown id leads to a
  // cloud call, so a report is not looked up in the cloud when its file is missing.
  EXPECT_THAT(Script().Calls(), IsEmpty());
  EXPECT_TRUE(log_.Contains("[TaskDataManage] fail with cmd :1,err is "));

  // Commands the handler doesn't know are accepted and do nothing; proto3 carries an enum number
  // without a name, such as 7, unchanged.
  for (int cmd : {0, 7}) {
    task_manage::TaskDataManageReq request;
    request.set_cmd(static_cast<task_manage::TaskDataManageCmd>(cmd));
    EXPECT_TRUE(Command(request).ok()) << cmd;
  }
  EXPECT_THAT(Script().Calls(), IsEmpty());
}

TEST_F(RecordHandlersTest, UndecodableReportFileFailsTheUpdate) {
  Serve();
  const utils::UUID id = NewPbId();
  // Bytes that don't parse as a message, written where the report's file belongs. A file that
  // exists but can't be decoded is an error, whereas a missing file lets the update succeed
  // without doing anything.
  store_.Write("task/task_report/" + TextOf(id), "\xff\xff\xff");
  EXPECT_EQ(StatusRpc(StatusUpdate(id, 1)).error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_THAT(Script().Calls(), IsEmpty());
}

TEST_F(RecordHandlersTest, FailedCloudUpdateKeepsItsStatusAndTheFileIsStillWritten) {
  Serve();
  TaskReport report = StoreTaskReport();
  // Planned for three calls, so retries can't get past the fault and turn the failure into a
  // success.
  Script().Plan(ReportMethod("UpdateTaskReport"), peers::Fault::Fail(grpc::StatusCode::PERMISSION_DENIED, "no"), 3);
  grpc::Status failed = StatusRpc(StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking));
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::PERMISSION_DENIED);
  EXPECT_EQ(failed.error_message(), "no");
  // The file has the new status although the cloud refused it, so after such a failure the local
  // copy is ahead of the cloud.
  EXPECT_EQ(Local<TaskReport>(RecordKind::kTaskReport, report.id()).status(), manage_task_map::TaskReportStatusWorking);
  EXPECT_TRUE(log_.Contains("update record fail,err is rpc error: code = PermissionDenied desc = no, record is " +
                            TextOf(report.id())));
}

// A location that cannot be read for another reason than its absence is not
// created again, and the report is still updated.
TEST_F(RecordHandlersTest, LocationIsCreatedOnlyWhenTheReadSaysNotFound) {
  Serve();
  RobotLocation existing;
  *existing.mutable_id() = PbId(kRobotIdText);
  // Serves as a mark: a location created anew would not have this progress, so finding 0.5 later
  // proves the record was left as it was.
  existing.set_taskprogress(0.5f);
  cloud_.Records().Put(existing);
  // Three faults cover the retries of a single read. They are used up after the first command, so
  // the second command's read reaches the store and gets a true "not found".
  Script().Plan(LocationMethod("ReadRobotLocationById"), peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "down"), 3);
  TaskReport report = StoreTaskReport();
  ASSERT_TRUE(StatusCommand(StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking)).ok());
  EXPECT_EQ(Script().CountOf(LocationMethod("CreateRobotLocation")), 0u);
  EXPECT_EQ(Location()->taskprogress(), 0.5f);
  // With the read failed, the location is not updated either, so the running task isn't named in
  // it; the report's own update does not depend on that.
  EXPECT_FALSE(Location()->has_curtask());
  EXPECT_EQ(cloud_.Records().Get<TaskReport>(report.id())->status(), manage_task_map::TaskReportStatusWorking);
  EXPECT_TRUE(log_.Contains("[updateRecordStatus] read robot location err: "));

  // Finished while the robot has no location: one holding only the id.
  cloud_.Records().Clear();
  // Clearing the cloud has removed the task report as well; the handler brings it back from its
  // file, so the command still succeeds. The failed status counts as finished, so the new location
  // names no task.
  ASSERT_TRUE(StatusCommand(StatusUpdate(report.id(), task_manage::TaskRecordStatusCFail)).ok());
  RobotLocation only_id;
  *only_id.mutable_id() = PbId(kRobotIdText);
  ASSERT_TRUE(Location());
  EXPECT_EQ(Location()->SerializeAsString(), only_id.SerializeAsString());
}

TEST_F(RecordHandlersTest, UnreadableRobotIdFailsTheTaskReportUpdate) {
  // Set before Serve, which copies the flag.
  identity_.hardware_fails = true;
  Serve();
  TaskReport report = StoreTaskReport();
  grpc::Status failed = StatusCommand(StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking));
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_THAT(failed.error_message(), HasSubstr("load hardware library"));
  // The robot's id is needed before anything is written, so the file keeps its old status. This
  // differs from a failed cloud update, after which the file already holds the new one.
  EXPECT_EQ(Local<TaskReport>(RecordKind::kTaskReport, report.id()).status(), manage_task_map::TaskReportStatusWait);
  EXPECT_EQ(Script().CountOf(ReportMethod("UpdateTaskReport")), 0u);
}

TEST_F(RecordHandlersTest, CloudCallsUnderTheLockCarryADeadline) {
  Serve();
  // Taken before the first call and again after the last, so the two times enclose the start of
  // every cloud call checked below.
  const auto before = std::chrono::system_clock::now();
  TaskReport report = StoreTaskReport();
  SubTaskReport sub_report = StoreSubTaskReport(report);
  ASSERT_TRUE(StatusCommand(StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking)).ok());
  ASSERT_TRUE(StatusRpc(StatusUpdate(sub_report.id(), task_manage::TaskRecordStatusWorking)).ok());
  task_manage::TaskDataManageReq detail;
  detail.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  detail.mutable_taskdesc()->set_id(TextOf(report.id()));
  detail.mutable_taskdesc()->add_sub_task()->set_uuid(TextOf(sub_report.id()));
  ASSERT_TRUE(Command(detail).ok());
  const auto after = std::chrono::system_clock::now();

  std::vector<peers::RecordedCall> calls = Script().Calls();
  // Keeps the loop from passing on an empty or short list, which would prove nothing about the
  // deadlines.
  ASSERT_THAT(calls, SizeIs(::testing::Ge(8u)));
  for (const peers::RecordedCall& call : calls) {
    ASSERT_TRUE(call.deadline) << call.method;
    // About 10 s from the call; the peer's view of it is rounded.
    EXPECT_GT(*call.deadline, before + std::chrono::seconds(9)) << call.method;
    // Allows one second either way around 10 s. The 20 s deadline that Invoke sets would lie
    // beyond this bound in a quick run, so a deadline merely handed on from the caller would not
    // pass.
    EXPECT_LT(*call.deadline, after + std::chrono::seconds(11)) << call.method;
  }
}

// The rpc and command 1 on one report are serialised: the rpc's Done, sent
// while command 1's cloud update is held, is neither lost nor undone.
TEST_F(RecordHandlersTest, ConcurrentUpdatesOfOneReportAreSerialised) {
  Serve();
  TaskReport report = StoreTaskReport();
  // Holds one update for 500 ms, long enough for the second request to arrive while the first is
  // still in progress.
  Script().Plan(ReportMethod("UpdateTaskReport"), peers::Fault::Stall(std::chrono::milliseconds(500)));
  UpdateRecordStatusReq working = StatusUpdate(report.id(), task_manage::TaskRecordStatusWorking);
  *working.mutable_task_start_time() = At(100);
  std::future<grpc::Status> first = std::async(std::launch::async, [&] { return StatusCommand(working); });
  // Waits until the first update has reached the cloud, so it is certain that command 1 is in the
  // middle of its work when Done is sent. Without this, Done could run first and nothing would
  // overlap.
  ASSERT_TRUE(
      Script().WaitForCalls(ReportMethod("UpdateTaskReport"), 1, absl::ToChronoMilliseconds(testkit::kConditionWait)));

  UpdateRecordStatusReq done = StatusUpdate(report.id(), task_manage::TaskRecordStatusDone);
  *done.mutable_task_end_time() = At(200);
  ASSERT_TRUE(StatusRpc(done).ok());
  ASSERT_TRUE(first.get().ok());

  TaskReport local = Local<TaskReport>(RecordKind::kTaskReport, report.id());
  // If the two ran at once, each would start from the same old file and the later write would drop
  // the other's change: either Done would fall back to Working, or the start time 100 would be
  // lost. Both being present shows that the second read what the first had written.
  EXPECT_EQ(local.status(), manage_task_map::TaskReportStatusDone);
  EXPECT_EQ(local.start_time().seconds(), 100);
  EXPECT_EQ(local.finish_time().seconds(), 200);
  EXPECT_EQ(cloud_.Records().Get<TaskReport>(report.id())->SerializeAsString(), local.SerializeAsString());
}

// Sends the detail update, command 2, which works out the cleaned area per sub-task and stores it
// with the robot's description. The area depends on the configured width, so a test that needs
// another one changes it before Serve.
class DetailUpdateTest : public RecordHandlersTest {
 protected:
  // A clean sub-task description whose path sweeps 400 cells with the
  // fixture's width (a one-cell brush): 10 m east, then 10 m north.
  static task_center::SubTaskDesc CleanPath(const utils::UUID& report_id, std::string uuid_text = {}) {
    task_center::SubTaskDesc sub_task;
    // The given text goes out exactly as it is, which lets a test send an id in another spelling
    // than the canonical one.
    sub_task.set_uuid(uuid_text.empty() ? TextOf(report_id) : uuid_text);
    sub_task.set_type(task_center::SubTaskDescTypeClean);
    auto* points = sub_task.mutable_action_zone()->mutable_action_data();
    // Two legs of 10 m make 20 m; at 0.05 m per cell that is 20 / 0.05 = 400 cells.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}}) {
      auto* point = points->add_action_pts();
      point->set_x(x);
      point->set_y(y);
    }
    return sub_task;
  }

  static task_manage::TaskDataManageReq DetailOf(const task_center::TaskDesc& desc) {
    task_manage::TaskDataManageReq request;
    request.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
    *request.mutable_taskdesc() = desc;
    return request;
  }
};

TEST_F(DetailUpdateTest, StoresTheCleanedAreaAndTheRobotsDescription) {
  Serve();
  TaskReport report = StoreTaskReport(manage_task_map::TaskReportStatusDone);
  SubTaskReport clean = StoreSubTaskReport(report, manage_task_map::TaskReportStatusDone);
  SubTaskReport station = StoreSubTaskReport(report, manage_task_map::TaskReportStatusDone);
  task_center::TaskDesc desc;
  desc.set_id(TextOf(report.id()));
  *desc.add_sub_task() = CleanPath(clean.id());
  task_center::SubTaskDesc* station_desc = desc.add_sub_task();
  station_desc->set_uuid(TextOf(station.id()));
  station_desc->set_type(task_center::SubTaskDescTypeStation);
  // Checks the premise first: the function counts cells, not square metres, and the 400 is what
  // the stored area below is derived from.
  ASSERT_EQ(support::GetSubTaskCleanArea(desc, width_, 0.05)->at(TextOf(clean.id())), 400);

  ASSERT_TRUE(Command(DetailOf(desc)).ok());
  // The task report goes to the cloud unchanged.
  EXPECT_EQ(cloud_.Records().Get<TaskReport>(report.id())->SerializeAsString(), report.SerializeAsString());
  SubTaskReport cleaned = Local<SubTaskReport>(RecordKind::kSubTaskReport, clean.id());
  // 400 cells of 0.05 m by 0.05 m are 400 * 0.0025 = 1 square metre.
  EXPECT_EQ(cleaned.clean_area(), 1.0f);
  EXPECT_EQ(cleaned.desc(), *messages::ToJson(desc.sub_task(0)));
  EXPECT_EQ(cloud_.Records().Get<SubTaskReport>(clean.id())->SerializeAsString(), cleaned.SerializeAsString());
  SubTaskReport stationed = Local<SubTaskReport>(RecordKind::kSubTaskReport, station.id());
  // A station sub-task sweeps nothing, so its area is 0, but its description is replaced all the
  // same.
  EXPECT_EQ(stationed.clean_area(), 0.0f);
  EXPECT_EQ(stationed.desc(), *messages::ToJson(*station_desc));
}

// A negative configured width sweeps no cell: a path ten million kilometres
// long is stored with an area of 0 at once, not walked cell by cell.
TEST_F(DetailUpdateTest, NegativeWidthStoresNoAreaWithoutWalkingThePath) {
  // Has to be set before Serve, which hands the width to the handlers.
  width_ = -0.5;
  Serve();
  TaskReport report = StoreTaskReport(manage_task_map::TaskReportStatusDone);
  SubTaskReport clean = StoreSubTaskReport(report, manage_task_map::TaskReportStatusDone);
  task_center::TaskDesc desc;
  desc.set_id(TextOf(report.id()));
  task_center::SubTaskDesc* far = desc.add_sub_task();
  *far = CleanPath(clean.id());
  // The last leg now runs 1e10 m north, which at 0.05 m would be 2e11 cells; walking them would
  // keep the command far beyond Invoke's 20 s deadline.
  far->mutable_action_zone()->mutable_action_data()->mutable_action_pts(2)->set_y(1e10);

  ASSERT_TRUE(Command(DetailOf(desc)).ok());
  SubTaskReport stored = Local<SubTaskReport>(RecordKind::kSubTaskReport, clean.id());
  EXPECT_EQ(stored.clean_area(), 0.0f);
  EXPECT_EQ(stored.desc(), *messages::ToJson(*far));
}

// Ids sent in upper case name the files by their canonical text, and the
// area is still found under the text the robot sent.
TEST_F(DetailUpdateTest, UpperCaseIdsFindTheirFilesAndKeepTheirArea) {
  Serve();
  TaskReport report = StoreTaskReport(manage_task_map::TaskReportStatusDone);
  SubTaskReport clean = StoreSubTaskReport(report, manage_task_map::TaskReportStatusDone);
  task_center::TaskDesc desc;
  // Both the report's id and the sub-task's id are sent in upper case, while the files were stored
  // under lower-case names.
  desc.set_id(absl::AsciiStrToUpper(TextOf(report.id())));
  *desc.add_sub_task() = CleanPath(clean.id(), absl::AsciiStrToUpper(TextOf(clean.id())));
  ASSERT_TRUE(Command(DetailOf(desc)).ok());
  // Exactly one file: had the sent text been used as the name, a second one in upper case would
  // appear here, or the report would not have been found.
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), ::testing::ElementsAre(TextOf(report.id())));
  EXPECT_THAT(FilesIn(RecordKind::kSubTaskReport), ::testing::ElementsAre(TextOf(clean.id())));
  EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, clean.id()).clean_area(), 1.0f);
  // The local file was found at once; a lookup under the wrong name would have had to ask the
  // cloud.
  EXPECT_EQ(Script().CountOf(ReportMethod("ReadTaskReportById")), 0u);
}

// While the detail update waits for a half-timed sub-task report it does not
// hold the record lock, so the status update that brings the finish time
// gets through and ends the wait.
TEST_F(DetailUpdateTest, StatusUpdateDeliversTheTimeTheWaitNeeds) {
  std::promise<grpc::Status> delivered;
  int pauses = 0;
  // Declared ahead of the sleep hook, which captures them by reference, and filled after Serve but
  // before the command that runs the hook.
  TaskReport report;
  SubTaskReport half_timed;
  options_.sleep = [&](absl::Duration pause) {
    EXPECT_EQ(pause, absl::Seconds(10));
    // Delivers only on the first pause. A later pause must not send again, because a promise
    // accepts just one value; it is still counted, so the check for one pause would notice it.
    if (pauses++ > 0) return;
    UpdateRecordStatusReq finished = StatusUpdate(half_timed.id(), task_manage::TaskRecordStatusDone);
    *finished.mutable_task_end_time() = At(500);
    // Its own deadline: under a held lock it would run out.
    grpc::ClientContext context;
    context.set_deadline(absl::ToChronoTime(absl::Now() + testkit::kConditionWait));
    task_manage::TaskDataManageReq request;
    request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
    *request.mutable_updaterecordstatusreq() = finished;
    task_manage::TaskDataManageResp response;
    delivered.set_value(stub_->TaskDataManage(&context, request, &response));
  };
  Serve();
  report = StoreTaskReport(manage_task_map::TaskReportStatusWorking);
  half_timed = StoreSubTaskReport(report, manage_task_map::TaskReportStatusWorking);
  *half_timed.mutable_start_time() = At(100);
  // Stored again with a start time but no finish time. Having only one of the two is what makes
  // the detail update wait; a report with neither is used at once.
  StoreLocal(RecordKind::kSubTaskReport, half_timed);

  task_center::TaskDesc desc;
  desc.set_id(TextOf(report.id()));
  *desc.add_sub_task() = CleanPath(half_timed.id());
  ASSERT_TRUE(Command(DetailOf(desc)).ok());
  EXPECT_TRUE(delivered.get_future().get().ok());
  // One pause is enough: the second attempt reads the file again and finds both times in it.
  EXPECT_EQ(pauses, 1);
  EXPECT_THAT(log_.Matching("wait for sub task report update"), SizeIs(1));
  SubTaskReport local = Local<SubTaskReport>(RecordKind::kSubTaskReport, half_timed.id());
  EXPECT_EQ(local.start_time().seconds(), 100);
  EXPECT_EQ(local.finish_time().seconds(), 500);
  // The area was added to the report as the status update left it. Had the handler written back
  // the copy it read before the wait, the finish time and the Done status would be gone.
  EXPECT_EQ(local.status(), manage_task_map::TaskReportStatusDone);
  EXPECT_EQ(local.clean_area(), 1.0f);
}

TEST_F(DetailUpdateTest, ReportThatStaysHalfTimedIsUsedAfterTheLastAttempt) {
  int pauses = 0;
  // Counts instead of sleeping; with the real pauses of 10 s, the nine of them would take 90 s.
  options_.sleep = [&](absl::Duration) { ++pauses; };
  Serve();
  TaskReport report = StoreTaskReport();
  // The other half from the test above: this report gets a finish time and no start time, which
  // has to cause the wait as well.
  SubTaskReport half_timed = StoreSubTaskReport(report);
  *half_timed.mutable_finish_time() = At(300);
  StoreLocal(RecordKind::kSubTaskReport, half_timed);
  task_center::TaskDesc desc;
  desc.set_id(TextOf(report.id()));
  *desc.add_sub_task() = CleanPath(half_timed.id());
  ASSERT_TRUE(Command(DetailOf(desc)).ok());
  // Every one of the ten attempts finds the report half-timed and logs it; the pauses lie between
  // the attempts, so there are nine.
  EXPECT_THAT(log_.Matching("wait for sub task report update"), SizeIs(10));
  EXPECT_EQ(pauses, 9);  // none after the last attempt
  // Running out of attempts is not an error: the report is used as it stands and still gets its
  // area.
  EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, half_timed.id()).clean_area(), 1.0f);
}

// A sub-task whose report cannot be read ends the command with the last
// error, and one whose report the cloud answers without content ends it
// with success; either way the later sub-tasks stay untouched.
TEST_F(DetailUpdateTest, SubTaskWithoutReportEndsTheCommandBeforeTheLaterOnes) {
  struct Case {
    const char* name;
    bool cloud_has_the_report;  // answered without content, else not found
    grpc::StatusCode code;
    std::size_t reads;  // ReadSubTaskReportById calls
  };
  Serve();
  // In this order: the log line is looked for only in the second.
  for (const Case& c : {Case{"unreadable", false, grpc::StatusCode::NOT_FOUND, 30},
                        Case{"without content", true, grpc::StatusCode::OK, 1}}) {
    SCOPED_TRACE(c.name);
    TaskReport report = StoreTaskReport();
    cloud_.Records().Put(report);
    // With the file gone, the task report can only come from the cloud, where it was just stored;
    // the last check of the loop shows that the handler then writes the file again.
    std::filesystem::remove(RecordPath(RecordKind::kTaskReport, *support::ToUUID(&report.id())));
    SubTaskReport missing;
    *missing.mutable_id() = NewPbId();
    if (c.cloud_has_the_report) {
      cloud_.Records().Put(missing);
      // The call succeeds but its answer holds no report, which is treated differently from a
      // failed call: it is not tried again, hence the single read.
      Script().Plan(ReportMethod("ReadSubTaskReportById"), peers::Fault::OmitResult());
    }
    SubTaskReport later = StoreSubTaskReport(report);
    // The script keeps its calls from one case to the next, so the reads of this case are counted
    // as a difference.
    const std::size_t reads_before = Script().CountOf(ReportMethod("ReadSubTaskReportById"));

    task_center::TaskDesc desc;
    desc.set_id(TextOf(report.id()));
    // The sub-task without a report comes first; the sub-tasks are handled in order, so everything
    // after it must stay as it was.
    desc.add_sub_task()->set_uuid(TextOf(missing.id()));
    *desc.add_sub_task() = CleanPath(later.id());
    EXPECT_EQ(Command(DetailOf(desc)).error_code(), c.code);
    // Ten attempts of three tries each for the report no store has.
    EXPECT_EQ(Script().CountOf(ReportMethod("ReadSubTaskReportById")) - reads_before, c.reads);
    EXPECT_EQ(log_.Contains("sub task report is nil"), c.cloud_has_the_report);
    EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, later.id()).SerializeAsString(),
              later.SerializeAsString());
    // The later report was never sent to the cloud either, so the command stopped before it and
    // did not just skip the one that was missing.
    EXPECT_FALSE(cloud_.Records().Get<SubTaskReport>(later.id()).has_value());
    // The task report came from the cloud and is now kept locally.
    EXPECT_EQ(Local<TaskReport>(RecordKind::kTaskReport, report.id()).SerializeAsString(), report.SerializeAsString());
  }
}

// The cleaned-area estimate is bounded: a path too long for it fails the
// command before anything changes.
TEST_F(DetailUpdateTest, PathBeyondTheEstimateLimitFailsBeforeAnyChange) {
  Serve();
  TaskReport report = StoreTaskReport();
  SubTaskReport clean = StoreSubTaskReport(report);
  task_center::TaskDesc desc;
  desc.set_id(TextOf(report.id()));
  task_center::SubTaskDesc far = CleanPath(clean.id());
  // The last leg now ends 1e6 m to the east, which is about 1e6 / 0.05 = 20 million cells at the
  // fixture's width.
  far.mutable_action_zone()->mutable_action_data()->mutable_action_pts(2)->set_x(1e6);
  *desc.add_sub_task() = far;
  grpc::Status failed = Command(DetailOf(desc));
  EXPECT_EQ(failed.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_THAT(failed.error_message(), HasSubstr("brush cells"));
  EXPECT_EQ(Local<SubTaskReport>(RecordKind::kSubTaskReport, clean.id()).SerializeAsString(),
            clean.SerializeAsString());
  // The estimate for the whole description comes before the first write, so not even the task
  // report, which is otherwise sent to the cloud, has been updated.
  EXPECT_EQ(Script().CountOf(ReportMethod("UpdateTaskReport")), 0u);
}

TEST_F(DetailUpdateTest, UnknownTaskReportFailsBeforeAnyChange) {
  Serve();
  task_center::TaskDesc desc;
  desc.set_id(TextOf(NewPbId()));
  // No file has this id, so the handler asks the cloud, whose code is passed on unchanged; the
  // missing description below is the handler's own error and comes back as UNKNOWN.
  EXPECT_EQ(Command(DetailOf(desc)).error_code(), grpc::StatusCode::NOT_FOUND);  // the cloud's status
  task_manage::TaskDataManageReq bare;
  bare.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  grpc::Status missing = Command(bare);
  EXPECT_EQ(missing.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(missing.error_message(), "task desc is missing");
  // The failed lookup leaves no file behind, so a later command would not mistake an empty report
  // for a stored one.
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), IsEmpty());
}

TEST_F(RecordHandlersTest, BaseStationRecordsBecomeCloudReports) {
  Serve();
  struct Case {
    int tag;
    int outcome;
    manage_task_map::TaskType type;
    manage_task_map::TaskReportStatus status;
  };
  // The tag alone decides the type: 0 and 1 give a supply report, 2 and 3 a self-clean one. The
  // status alone decides the outcome: 0 is done, 1 is failed, and 7, which is neither, leaves the
  // report waiting.
  for (Case c : {Case{0, 0, manage_task_map::BsTaskTypeSupply, manage_task_map::TaskReportStatusDone},
                 Case{1, 7, manage_task_map::BsTaskTypeSupply, manage_task_map::TaskReportStatusWait},
                 Case{2, 1, manage_task_map::BsTaskTypeSelfClean, manage_task_map::TaskReportStatusFail},
                 Case{3, 0, manage_task_map::BsTaskTypeSelfClean, manage_task_map::TaskReportStatusDone}}) {
    SCOPED_TRACE(absl::StrFormat("tag %d status %d", c.tag, c.outcome));
    cloud_.Records().Clear();
    task_manage::TaskDataManageReq request;
    request.set_cmd(task_manage::CMD_UPLOAD_BS_RECORD);
    request.mutable_bsrecorddata()->set_tag(static_cast<task_center::SupplyTag>(c.tag));
    request.mutable_bsrecorddata()->set_status(c.outcome);
    request.mutable_bsrecorddata()->set_failmsg("tank empty");
    request.mutable_bsrecorddata()->set_watercost(12);
    ASSERT_TRUE(Command(request).ok());
    std::vector<TaskReport> created = cloud_.Records().All<TaskReport>();
    ASSERT_THAT(created, SizeIs(1));
    EXPECT_EQ(created[0].type(), c.type);
    EXPECT_EQ(created[0].status(), c.status);
    EXPECT_EQ(created[0].fail_message(), "tank empty");
    EXPECT_EQ(support::ToUUID(&created[0].id())->Version(), 4);
    // The handler leaves these fields absent and does not stamp the device or a time, unlike the
    // failure uploads.
    EXPECT_FALSE(created[0].has_device_id() || created[0].has_created_at() || created[0].has_start_time());
  }
  // These reports are created in the cloud only, so no local copy exists after any of the four
  // cases.
  EXPECT_THAT(FilesIn(RecordKind::kTaskReport), IsEmpty());

  // Empties the cloud so that the last check proves that neither refused record was created.
  cloud_.Records().Clear();
  task_manage::TaskDataManageReq pure_charge;
  pure_charge.set_cmd(task_manage::CMD_UPLOAD_BS_RECORD);
  // A tag the enum does name, but which has no report type, so the command is refused and not
  // filed under a default.
  pure_charge.mutable_bsrecorddata()->set_tag(task_center::SUPPLY_PURE_CHARGE);
  grpc::Status refused = Command(pure_charge);
  EXPECT_EQ(refused.error_code(), grpc::StatusCode::UNKNOWN);
  EXPECT_EQ(refused.error_message(), "unknown bs tag");
  EXPECT_TRUE(log_.Contains("[TaskDataManage] fail with cmd :3,err is unknown bs tag"));
  task_manage::TaskDataManageReq bare;
  bare.set_cmd(task_manage::CMD_UPLOAD_BS_RECORD);
  EXPECT_EQ(Command(bare).error_message(), "bs record data is missing");
  EXPECT_THAT(cloud_.Records().All<TaskReport>(), IsEmpty());
}

TEST_F(RecordHandlersTest, SyncCronTaskRunsTheScheduleSync) {
  Serve();
  ASSERT_TRUE(Invoke(&task_manage::TaskManage::Stub::SyncCronTask, task_manage::SyncCronTaskReq()).ok());
  // The counter is raised by the callback that Serve installs. It is already 1 when the rpc
  // returns, so the sync is started before the answer is sent.
  EXPECT_EQ(syncs_.load(), 1);
  EXPECT_TRUE(log_.Contains("do sync task"));
}

}  // namespace
}  // namespace qv::taskmanager
