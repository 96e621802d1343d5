// History and current failure uploads through the loopback cloud.
#include "taskmanager/handlers/failure_upload.h"

#include <future>

#include <gmock/gmock.h>
#include <google/protobuf/util/time_util.h>
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "cloud/robot_api_server.pb.h"
#include "support/status.h"
#include "taskmanager/handlers/handlers_fixture.h"
#include "testkit/waits.h"

namespace qv::taskmanager {
namespace {

using fixtures::DiagMethod;
using fixtures::FilesIn;
using fixtures::kBootSeconds;
using fixtures::kRobotIdText;
using fixtures::Local;
using fixtures::NewPbId;
using fixtures::PbId;
using fixtures::TextOf;
using google::protobuf::util::TimeUtil;
using manage_task_map::DiagEventInfo;
using manage_task_map::DiagEventInfoList;
using manage_task_map::LastDiagEventTime;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Each helper goes through the served rpc, so a test sees the status a client would get. The
// effects are then read back from the cloud peer's records and from the files of the local store,
// which history uploads write and current ones don't.
class FailureUploadTest : public fixtures::HandlersFixture {
 protected:
  grpc::Status History(const DiagEventInfo& event) {
    return Invoke(&task_manage::TaskManage::Stub::UploadHistoryFailure, event);
  }
  grpc::Status Current(const DiagEventInfoList& events) {
    return Invoke(&task_manage::TaskManage::Stub::UploadCurrentFailures, events);
  }

  // The device record the pull keeps, with the robot's customer.
  utils::UUID StoreDeviceRecord() {
    robot_api_server::RobotInfo device;
    device.set_robotid(kRobotIdText);
    *device.mutable_customerid() = NewPbId();
    // Saved only in the local store, under the UUID that FixedIdentity answers. A handler that
    // can't read the hardware UUID can't find this file, which is why the customer is missing in
    // UnreadableRobotIdUploadsWithoutDeviceId although the record is stored there too.
    EXPECT_TRUE(SaveRecord(RecordKind::kDevice, *support::UUID::Parse(kRobotIdText), &device).ok());
    return device.customerid();
  }

  // No id is set here; a test that cares whether the id is kept or replaced adds its own.
  static DiagEventInfo Event(int event_id) {
    DiagEventInfo event;
    event.set_event_id(event_id);
    event.set_level(manage_task_map::LEVEL_IMPORTANT);
    event.set_event_desc("left brush stuck");
    *event.mutable_occur_time() = TimeUtil::SecondsToTimestamp(1'700'000'500);
    // For a current upload this value is also the expected one, so the overwriting of the type
    // shows only in history uploads. The spoofed device name shows it in both.
    event.set_failure_type(manage_task_map::CURRENT);  // overwritten
    event.set_device_name("spoofed");                  // overwritten
    return event;
  }

  // Puts the record straight into the cloud's store without an rpc, so it adds nothing to the call
  // counts. Each call makes a new id, so two calls with one type leave two records.
  LastDiagEventTime TimeRecord(manage_task_map::FailureType type, std::int64_t seconds) {
    LastDiagEventTime record;
    *record.mutable_id() = NewPbId();
    *record.mutable_device_id() = PbId(kRobotIdText);
    record.set_type(type);
    *record.mutable_last_diag_event_time() = TimeUtil::SecondsToTimestamp(seconds);
    cloud_.Records().Put(record);
    return record;
  }

  // A time the service stamped with its clock while the test ran.
  void ExpectStampedDuringTheTest(const google::protobuf::Timestamp& time) const {
    // Both bounds are whole seconds, so a stamp made within the second the test started still
    // passes: a start at 100.9 counts as 100, and so does a stamp at 100.95.
    EXPECT_GE(time.seconds(), started_seconds_);
    EXPECT_LE(time.seconds(), TimeUtil::GetCurrentTime().seconds());
  }

  // The stamped fields every uploaded record carries.
  void ExpectStamped(const DiagEventInfo& event, manage_task_map::FailureType type,
                     const std::optional<utils::UUID>& customer) const {
    EXPECT_EQ(TextOf(event.device_id()), kRobotIdText);
    EXPECT_EQ(event.device_name(), "robot-host");
    EXPECT_EQ(event.failure_type(), type);
    ExpectStampedDuringTheTest(event.create_time());
    // With no customer given, the field must be absent, not merely empty.
    EXPECT_EQ(event.has_customerid(), customer.has_value());
    if (customer) {
      EXPECT_EQ(event.customerid().uuid(), customer->uuid());
    }
    EXPECT_EQ(event.event_desc(), "left brush stuck");  // kept as sent
  }

  // Read while the fixture is constructed, before SetUp starts any server, so no stamp of the
  // service can be earlier.
  const std::int64_t started_seconds_ = TimeUtil::GetCurrentTime().seconds();
};

TEST_F(FailureUploadTest, HistoryUploadStampsSavesAndKeepsTheBootTime) {
  Serve();
  const utils::UUID customer = StoreDeviceRecord();
  // This event gets an id and the second one gets none; both must end up under ids the service
  // made.
  DiagEventInfo sent = Event(7);
  *sent.mutable_id() = NewPbId();
  ASSERT_TRUE(History(sent).ok());
  ASSERT_TRUE(History(Event(8)).ok());

  // The first upload created the time record at the boot time; the second
  // found it equal and left it.
  std::vector<LastDiagEventTime> times = cloud_.Records().All<LastDiagEventTime>();
  ASSERT_THAT(times, SizeIs(1));
  EXPECT_EQ(times[0].last_diag_event_time().seconds(), kBootSeconds);
  EXPECT_EQ(times[0].last_diag_event_time().nanos(), 0);
  EXPECT_EQ(times[0].type(), manage_task_map::HISTORY);
  EXPECT_EQ(TextOf(times[0].device_id()), kRobotIdText);
  EXPECT_EQ(Script().CountOf(DiagMethod("UpdateLastDiagEventTime")), 0u);
  auto lists =
      peers::RequestsOf<manage_task_map::ListLastDiagEventTimeReq>(Script(), DiagMethod("ListLastDiagEventTime"));
  // One listing per upload: the second upload asks the cloud again and does not rely on what the
  // first one created.
  ASSERT_THAT(lists, SizeIs(2));
  EXPECT_EQ(lists[0].filter().failure_type(), manage_task_map::HISTORY);
  // The request asks for no order, page or limit, so which record comes first is decided by the
  // cloud's answer alone.
  EXPECT_FALSE(lists[0].has_order_by() || lists[0].has_paging() || lists[0].filter().limit() != 0);

  std::vector<DiagEventInfo> events = cloud_.Records().All<DiagEventInfo>();
  ASSERT_THAT(events, SizeIs(2));
  EXPECT_NE(events[0].id().uuid(), sent.id().uuid());  // a new id
  EXPECT_EQ(support::ToUUID(&events[0].id())->Version(), 4);
  // Confirms that index 0 is the first upload, which the id comparison above and the file
  // comparison below take for granted.
  EXPECT_EQ(events[0].event_id(), 7);
  ExpectStamped(events[0], manage_task_map::HISTORY, customer);
  EXPECT_THAT(FilesIn(RecordKind::kDiag),
              ::testing::UnorderedElementsAre(TextOf(events[0].id()), TextOf(events[1].id())));
  // Equal bytes mean the local file was written with the stamps and the new id in place, not with
  // the event as it was sent.
  EXPECT_EQ(Local<DiagEventInfo>(RecordKind::kDiag, events[0].id()).SerializeAsString(), events[0].SerializeAsString());
}

TEST_F(FailureUploadTest, HistoryTimeIsMovedToTheBootTimeOnTheFirstRecordOnly) {
  Serve();
  LastDiagEventTime first = TimeRecord(manage_task_map::HISTORY, 1'600'000'000);
  // This time differs from the boot time as well, so an upload that went through the whole list
  // would move it too. That it keeps 1'500'000'000 shows that just one record is touched.
  LastDiagEventTime second = TimeRecord(manage_task_map::HISTORY, 1'500'000'000);
  ASSERT_TRUE(History(Event(1)).ok());
  EXPECT_EQ(cloud_.Records().Get<LastDiagEventTime>(first.id())->last_diag_event_time().seconds(), kBootSeconds);
  EXPECT_EQ(cloud_.Records().Get<LastDiagEventTime>(second.id())->last_diag_event_time().seconds(), 1'500'000'000);
  // Without a device record there is no customer.
  ExpectStamped(cloud_.Records().All<DiagEventInfo>().at(0), manage_task_map::HISTORY, std::nullopt);
}

TEST_F(FailureUploadTest, CurrentUploadKeepsIdsAndRefreshesTheTimeEveryTime) {
  Serve();
  const utils::UUID customer = StoreDeviceRecord();
  DiagEventInfoList list;
  // Every event gets an id of its own, because a current upload keeps the ids and the loop further
  // down finds each stored record by the id that was sent.
  for (int i = 0; i < 3; ++i) {
    *list.add_diag_event_infos() = Event(i);
    *list.mutable_diag_event_infos(i)->mutable_id() = NewPbId();
  }
  ASSERT_TRUE(Current(list).ok());
  std::vector<LastDiagEventTime> times = cloud_.Records().All<LastDiagEventTime>();
  ASSERT_THAT(times, SizeIs(1));
  EXPECT_EQ(times[0].type(), manage_task_map::CURRENT);
  // A current upload takes the service's clock where a history upload takes the boot time;
  // kBootSeconds would fall below the lower bound here.
  ExpectStampedDuringTheTest(times[0].last_diag_event_time());

  for (const DiagEventInfo& sent : list.diag_event_infos()) {
    std::optional<DiagEventInfo> stored = cloud_.Records().Get<DiagEventInfo>(sent.id());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->event_id(), sent.event_id());
    ExpectStamped(*stored, manage_task_map::CURRENT, customer);
  }
  EXPECT_THAT(FilesIn(RecordKind::kDiag), IsEmpty());

  // An empty list still refreshes the time record, by an update this time.
  cloud_.Records().Put([&] {
    // The copy keeps its id, so Put replaces the record. Setting the time back to second 1 makes
    // the refresh visible: without it, both uploads could fall into the same second and an
    // unchanged record would look refreshed.
    LastDiagEventTime old = times[0];
    *old.mutable_last_diag_event_time() = TimeUtil::SecondsToTimestamp(1);
    return old;
  }());
  ASSERT_TRUE(Current(DiagEventInfoList()).ok());
  // Exactly one update in the whole test: the first upload found no record and created it, and
  // only the second had one to change.
  EXPECT_EQ(Script().CountOf(DiagMethod("UpdateLastDiagEventTime")), 1u);
  EXPECT_GT(cloud_.Records().Get<LastDiagEventTime>(times[0].id())->last_diag_event_time().seconds(), 1);
}

TEST_F(FailureUploadTest, UncreatedRecordsMakeTheCallUnavailable) {
  Serve();
  // The fault holds for every call, so the retries fail as well and the handler has to give up on
  // each record.
  Script().Plan(DiagMethod("CreateDiagEventInfo"), peers::Fault::Fail(grpc::StatusCode::INTERNAL, "db down"),
                peers::RpcScript::kEveryCall);
  grpc::Status history = History(Event(1));
  EXPECT_EQ(history.error_code(), grpc::StatusCode::UNAVAILABLE);
  EXPECT_THAT(history.error_message(), HasSubstr("db down"));
  EXPECT_THAT(FilesIn(RecordKind::kDiag), SizeIs(1));  // still kept locally
  // One line although the create was tried three times: the failure is logged per record, not per
  // try.
  EXPECT_THAT(log_.Matching("create history failure err: "), SizeIs(1));

  DiagEventInfoList list;
  for (int i = 0; i < 3; ++i) *list.add_diag_event_infos() = Event(i);
  grpc::Status current = Current(list);
  EXPECT_EQ(current.error_code(), grpc::StatusCode::UNAVAILABLE);
  // The message counts the failed records against all that were sent, so one failing record does
  // not keep the others from being tried.
  EXPECT_THAT(current.error_message(), HasSubstr("3 of 3 current failures not uploaded"));
  // Every record was tried three times.
  EXPECT_EQ(Script().CountOf(DiagMethod("CreateDiagEventInfo")), 3u + 9u);
  EXPECT_THAT(log_.Matching("create current failure err: "), SizeIs(3));
}

// Without the hardware UUID the uploads go on: `device_id` stays absent in
// the filters and the records, and so does the customer.
TEST_F(FailureUploadTest, UnreadableRobotIdUploadsWithoutDeviceId) {
  // Has to come before Serve, which copies the flag into the identity sources; set later, it would
  // change nothing.
  identity_.hardware_fails = true;
  Serve();
  // The device record is there on purpose: the customer then is missing because the robot's id
  // can't be read, not because there is no file.
  StoreDeviceRecord();
  DiagEventInfo history = Event(1);
  *history.mutable_device_id() = NewPbId();  // the robot's own is not kept
  DiagEventInfoList list;
  *list.add_diag_event_infos() = Event(2);
  *list.mutable_diag_event_infos(0)->mutable_id() = NewPbId();
  ASSERT_TRUE(History(history).ok());
  ASSERT_TRUE(Current(list).ok());

  for (const auto& listed :
       peers::RequestsOf<manage_task_map::ListLastDiagEventTimeReq>(Script(), DiagMethod("ListLastDiagEventTime"))) {
    EXPECT_FALSE(listed.filter().has_device_id());
  }
  std::vector<LastDiagEventTime> times = cloud_.Records().All<LastDiagEventTime>();
  // One time record per failure type: the current upload does not take over the record that the
  // history upload has just created.
  ASSERT_THAT(times, SizeIs(2));
  for (const LastDiagEventTime& time : times) EXPECT_FALSE(time.has_device_id());
  std::vector<DiagEventInfo> events = cloud_.Records().All<DiagEventInfo>();
  ASSERT_THAT(events, SizeIs(2));
  for (const DiagEventInfo& event : events) {
    EXPECT_FALSE(event.has_device_id());
    EXPECT_FALSE(event.has_customerid());
    EXPECT_EQ(event.device_name(), "robot-host");
  }
  // The one file belongs to the history event; the current event went to the cloud only.
  EXPECT_THAT(FilesIn(RecordKind::kDiag), SizeIs(1));
}

TEST_F(FailureUploadTest, TimeRecordFailuresStopTheUpload) {
  Serve();
  struct Case {
    const char* rpc;
    // An update is reached only if the cloud already holds a time record; without one the upload
    // would take the create path.
    bool existing;
    const char* history_line;
    const char* current_line;
  };
  for (Case c : {Case{"ListLastDiagEventTime", false,
                      "[UploadHistoryFailure] list last diag time err: ", "list last diag time err: "},
                 Case{"CreateLastDiagEventTime", false,
                      "[UploadHistoryFailure] create last diag time err: ", "create last diag time err: "},
                 Case{"UpdateLastDiagEventTime", true,
                      "[UploadHistoryFailure] update last diag time err: ", "update last diag time err: "}}) {
    SCOPED_TRACE(c.rpc);
    // Each round starts with an empty cloud and a fresh script, so the zero count at the end of
    // the loop speaks for that round alone. The log is kept, which does no harm, since every case
    // looks for its own text.
    cloud_.Records().Clear();
    Script().Reset();
    if (c.existing) {
      // Second 1 differs from the boot time, so the history upload really has to send the update;
      // a record that was already equal would be left alone.
      TimeRecord(manage_task_map::HISTORY, 1);
      TimeRecord(manage_task_map::CURRENT, 1);
    }
    // Tried once each: the cloud's status comes back unchanged.
    Script().Plan(DiagMethod(c.rpc), peers::Fault::Fail(grpc::StatusCode::PERMISSION_DENIED, "denied"), 2);
    DiagEventInfoList list;
    *list.add_diag_event_infos() = Event(1);
    // Both uploads run while this list is built, history first, and each uses up one of the two
    // planned faults. If the call were retried, the first upload would use up both and the second
    // would get through.
    for (grpc::Status failed : {History(Event(1)), Current(list)}) {
      EXPECT_EQ(failed.error_code(), grpc::StatusCode::PERMISSION_DENIED);
      EXPECT_EQ(failed.error_message(), "denied");
    }
    EXPECT_TRUE(log_.Contains(c.history_line));
    // The current line is the tail of the history line, so searching for it alone would also match
    // the history upload's entry. With "[ERROR] " directly in front it matches only the entry that
    // has no "[UploadHistoryFailure]" between the two.
    EXPECT_TRUE(log_.Contains(std::string("[ERROR] ") + c.current_line));
    // The time record is settled before any event is created, so its failure leaves the cloud
    // without new events.
    EXPECT_EQ(Script().CountOf(DiagMethod("CreateDiagEventInfo")), 0u);
  }
}

TEST_F(FailureUploadTest, UnreadableBootTimeFailsTheHistoryUpload) {
  Serve();
  IdentitySources sources = identity_.Sources();
  // Only the boot time is replaced; the other sources keep answering. Serve has no way to put in
  // such a source, so the test builds its own FailureUpload and calls it directly, without an rpc.
  sources.boot_seconds = []() -> absl::StatusOr<std::int64_t> { return absl::NotFoundError("no btime"); };
  RecordHandlerEnv env;
  env.diag = clients_.retry_diag_event_info;
  env.identity = std::make_shared<DeviceIdentity>(sources);
  FailureUpload upload(env);
  absl::Status failed = upload.UploadHistoryFailure(support::Context::Background(), Event(1));
  // The cause stays at the end of the message, behind the prefix that names the failed step.
  EXPECT_EQ(support::Text(failed), "failed to get boot time: no btime");
  EXPECT_TRUE(log_.Contains("get boot time err: failed to get boot time: no btime"));
  EXPECT_THAT(cloud_.Records().All<DiagEventInfo>(), IsEmpty());
}

// The records of one current upload are created a few at a time.
TEST_F(FailureUploadTest, CurrentRecordsAreCreatedWithBoundedConcurrency) {
  // Read by Serve when it copies the options, so it must be set before that call.
  options_.failure_upload_concurrency = 2;
  absl::Mutex mutex;
  int in_flight = 0;
  int most = 0;
  bool released = false;
  cloud_server_.On<manage_task_map::CreateDiagEventInfoReq, manage_task_map::CreateDiagEventInfoResp>(
      DiagMethod("CreateDiagEventInfo"), [&](const auto& request, auto& response) {
        absl::MutexLock lock(&mutex);
        most = std::max(most, ++in_flight);
        // The wait gives up the mutex, so other handlers can enter and be counted while this one
        // is held. The timeout lets the handlers finish even if the test never sets the flag.
        mutex.AwaitWithTimeout(absl::Condition(&released), testkit::kConditionWait);
        --in_flight;
        *response.mutable_result() = request.payload();
        return grpc::Status::OK;
      });
  Serve();
  DiagEventInfoList list;
  for (int i = 0; i < 6; ++i) *list.add_diag_event_infos() = Event(i);
  // The upload blocks until the held handlers answer, so it needs a thread of its own while this
  // one watches the counters.
  std::future<grpc::Status> upload = std::async(std::launch::async, [&] { return Current(list); });
  {
    absl::MutexLock lock(&mutex);
    auto two_held = [&] { return in_flight == 2; };
    EXPECT_TRUE(mutex.AwaitWithTimeout(absl::Condition(&two_held), testkit::kConditionWait));
    // No third record comes while two are held.
    auto third = [&] { return in_flight > 2; };
    // This wait is meant to run out: for 300 ms a third handler has the chance to show up, and
    // none may.
    EXPECT_FALSE(mutex.AwaitWithTimeout(absl::Condition(&third), absl::Milliseconds(300)));
    // Stays true from here on, so the two held handlers go on and the remaining four pass without
    // being held.
    released = true;
  }
  EXPECT_TRUE(upload.get().ok());
  // The maximum covers the whole upload, including the four records that came after the release,
  // which the waits above did not watch.
  EXPECT_EQ(most, 2);
  EXPECT_EQ(Script().CountOf(DiagMethod("CreateDiagEventInfo")), 6u);
}

TEST(BootTimeTest, ReadsTheBtimeLine) {
  EXPECT_EQ(*BootSecondsFromProcStat("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1'700'000'000);
  // No such line, no number, a letter after the digits and a negative number: each is an error, so
  // "12x" is not read as 12 and a missing line does not give 0.
  for (const char* text : {"cpu 1\n", "btime \n", "btime 12x\n", "btime -5\n"}) {
    EXPECT_FALSE(BootSecondsFromProcStat(text).ok()) << text;
  }
  // This machine's own.
  absl::StatusOr<std::int64_t> own = SystemIdentitySources().boot_seconds();
  ASSERT_TRUE(own.ok()) << own.status();
  EXPECT_LT(*own, TimeUtil::GetCurrentTime().seconds());
}

}  // namespace
}  // namespace qv::taskmanager
