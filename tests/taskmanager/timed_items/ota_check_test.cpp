/*
 * Runs the OTA item against peers on an in-process gRPC server and checks what it decides. The
 * check asks for the robot's state, its power and the update status, looks for clean tasks in the
 * heap, and sends the WhetherOTA request if nothing stands in the way. The decision shows in how
 * far the item's due time moves: the full interval after an accepted request or when switched off,
 * 1800 after a refusal or an error. The server's script holds the planned faults and the recorded
 * calls, so tests set it up before the run and read it afterwards.
 */
#include "taskmanager/timed_items/ota_check.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "peers/peer_server.h"
#include "peers/robot_peers.h"
#include "taskmanager/timed_items/clean_task_item.h"
#include "taskmanager/timed_items/periodic_items.h"
#include "taskmanager/test_env.h"

namespace qv::taskmanager {
namespace {

using peers::Fault;
using peers::MethodPath;
using std::chrono::milliseconds;

// Full method paths are the keys under which the server's script plans faults and counts calls.
const std::string kFsm = MethodPath("rosproxy.RobotProxy", "GetFSMStatus");
const std::string kInfo = MethodPath("rosproxy.RobotProxy", "GetRobotInfoLevelZero");
const std::string kStatus = MethodPath("robot_ota_server.RobotOtaServer", "GetOTAStatus");
const std::string kWhether = MethodPath("robot_ota_server.RobotOtaServer", "WhetherOTA");

// Both the check and the item read this fixed time as their clock, so due times compare exactly.
// The gRPC deadlines run on the real system clock instead.
constexpr std::int64_t kNow = 1'700'000'000;
// Must differ from the 1800 of a retry, or the two outcomes would look the same.
constexpr std::int64_t kInterval = 7200;

// Deadlines that no call runs out on a busy machine, each of its own length
// so that a deadline seen names its budget (the defaults are checked apart).
constexpr OtaDeadlines kRoomy{
    .robot_state = milliseconds(30'000), .ota_status = milliseconds(40'000), .whether_ota = milliseconds(50'000)};

class OtaCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_.Install(server_);
    ota_.Install(server_);
    ASSERT_TRUE(server_.Start().ok());
    // The channel needs the server's address, so the server is started first.
    auto channel = grpc::CreateChannel(server_.Address(), grpc::InsecureChannelCredentials());
    proxy_client_ = clients::NewClient<rosproxy::RobotProxy>(channel);
    ota_client_ = clients::NewClient<robot_ota_server::RobotOtaServer>(channel);
  }

  // Builds a new check around the shared clients at each call, so a test varies the heap and the
  // deadlines alone.
  std::shared_ptr<OtaCheck> Check(const MinHeap& heap, OtaDeadlines deadlines = kRoomy) {
    return std::make_shared<OtaCheck>(
        proxy_client_, ota_client_, heap, [] { return kNow; }, deadlines);
  }
  static void AddCleanTaskDueIn(MinHeap& heap, std::int64_t seconds) {
    // An empty task and a default environment will do, since what matters to the check is that the
    // item is a clean task and when it is due.
    heap.Push(
        std::make_shared<CleanTaskItem>(std::make_shared<CleanTaskEnv>(), manage_task_map::Task(), kNow + seconds));
  }
  // Runs the OTA item once and gives how far its due time moved.
  std::int64_t RunItem(std::int64_t need_call_ota, const MinHeap& heap, OtaDeadlines deadlines = kRoomy) {
    // The item starts out due at kNow, so its time after the run minus kNow is the distance it
    // moved. A need_call_ota of 0 switches the check off.
    OTACronItem item(kInterval, kNow, need_call_ota, Check(heap, deadlines), [] { return kNow; });
    item.Run();
    return item.GetV() - kNow;
  }

  fixtures::LogCapture log_;
  peers::PeerServer server_;
  peers::RosProxyPeer proxy_;
  peers::OtaPeer ota_;
  std::shared_ptr<clients::RobotProxyClient> proxy_client_;
  std::shared_ptr<clients::RobotOtaServerClient> ota_client_;
  MinHeap heap_{8};
};

// What the robot and the heap look like for one check.
struct Conditions {
  // The defaults describe a robot that is ready for the update, so a row of the table changes only
  // what it is about.
  task_center::EnumFsmStatus fsm = task_center::FSM_IDLE;
  int power = 100;
  // Seconds from kNow until a clean task is due; empty leaves the heap without one.
  std::optional<std::int64_t> clean_task_in;
  robot_ota_server::OTAStatus ota_status = robot_ota_server::NOT_IN_OTA;
  robot_ota_server::WhetherOTACode whether = robot_ota_server::OK;
  // The method path and the fault to plan for it.
  std::optional<std::pair<std::string, Fault>> fault;
};

struct OtaRow {
  const char* name;
  std::function<void(Conditions&)> arrange;
  const char* line;       // a log line that must appear
  std::int64_t moved_by;  // the item's due time afterwards, minus before
  bool asks_whether_ota;  // whether the update request was sent
};

// Rows that stop early expect no WhetherOTA call, while a refused or failed request counts as sent
// and still moves the item by just 1800. The power limit lies between 24, which stops the check,
// and 25, which lets it go on.
TEST_F(OtaCheckTest, DecisionTable) {
  // Rows that use this capture it by reference, so it has to live as long as the table.
  const Fault down = Fault::Fail(grpc::StatusCode::UNAVAILABLE, "robot down");
  const OtaRow rows[] = {
      {"idle, full power, nothing due", [](Conditions&) {}, "OTA has began", kInterval, true},
      {"charging", [](Conditions& c) { c.fsm = task_center::FSM_CHARGING; }, "OTA has began", kInterval, true},
      {"emergency, update refused",
       [](Conditions& c) {
         // An emergency does not stop the check by itself: the request still goes out, and the
         // 1800 comes from its refusal.
         c.fsm = task_center::FSM_EMERGENCY;
         c.whether = robot_ota_server::NOT_OK;
       },
       "OTA not ready", 1800, true},
      {"working", [](Conditions& c) { c.fsm = task_center::FSM_WORKING; }, "robot not available, status is FSM_WORKING",
       1800, false},
      {"power 24", [](Conditions& c) { c.power = 24; }, "power too low", 1800, false},
      {"power 25", [](Conditions& c) { c.power = 25; }, "OTA has began", kInterval, true},
      {"clean task in 10 min", [](Conditions& c) { c.clean_task_in = 600; }, "clean task will start soon", 1800, false},
      {"clean task in 31 min", [](Conditions& c) { c.clean_task_in = 1860; }, "OTA has began", kInterval, true},
      {"update in progress", [](Conditions& c) { c.ota_status = robot_ota_server::IN_OTA; }, "in ota", 1800, false},
      {"fsm query fails",
       [&](Conditions& c) {
         c.fault = {{kFsm, down}};
       },
       "get fsm status fail", 1800, false},
      {"fsm status missing",
       [](Conditions& c) {
         // The call itself succeeds but its reply lacks the field. The check must report that with
         // a line of its own and not read an absent status.
         c.fault = {{kFsm, Fault::OmitResult("FsmStatus")}};
       },
       "fsm status is nil", 1800, false},
      {"info query fails",
       [&](Conditions& c) {
         c.fault = {{kInfo, down}};
       },
       "get robot info fail", 1800, false},
      {"info missing",
       [](Conditions& c) {
         c.fault = {{kInfo, Fault::OmitResult("robotInfoLevelZero")}};
       },
       "robot info is nil", 1800, false},
      {"status query fails",
       [&](Conditions& c) {
         c.fault = {{kStatus, down}};
       },
       "check ota err: rpc error: code = Unavailable desc = robot down", 1800, false},
      {"update request fails",
       [&](Conditions& c) {
         c.fault = {{kWhether, down}};
       },
       "whether ota err is rpc error: code = Unavailable desc = robot down", 1800, true},
  };
  for (const OtaRow& row : rows) {
    SCOPED_TRACE(row.name);
    Conditions c;
    row.arrange(c);
    // All rows share one server: without the reset, the fault and the recorded calls of one row
    // would spill into the next.
    server_.Script().Reset();
    // A heap for each row, so that the clean task of one row cannot block the rows after it.
    MinHeap heap(8);
    proxy_.SetFsmStatus(c.fsm);
    proxy_.SetPower(c.power);
    ota_.SetOtaStatus(c.ota_status);
    ota_.SetWhetherOta(c.whether);
    if (c.clean_task_in) AddCleanTaskDueIn(heap, *c.clean_task_in);
    if (c.fault) server_.Script().Plan(c.fault->first, c.fault->second);
    // The log is captured over the whole table and lines such as "OTA has began" recur, so each
    // row checks that its line was added once, not merely that it is there.
    const std::size_t lines_before = log_.Matching(row.line).size();

    EXPECT_EQ(RunItem(1, heap), row.moved_by);
    EXPECT_EQ(log_.Matching(row.line).size(), lines_before + 1);
    EXPECT_EQ(server_.Script().CountOf(kWhether), row.asks_whether_ota ? 1u : 0u);
  }
}

TEST_F(OtaCheckTest, SwitchedOffCallsNothing) {
  // Being switched off is not a failed attempt: the item waits the full interval, not the shorter
  // retry.
  EXPECT_EQ(RunItem(0, heap_), kInterval);
  EXPECT_TRUE(server_.Script().Calls().empty());
}

TEST_F(OtaCheckTest, PeriodicItemsDoNotBlockTheUpdate) {
  // Due in 60 seconds, well inside the time in which a clean task would block, so the check must
  // go by the kind of item and not by the top key alone.
  heap_.Push(std::make_shared<DateSyncItem>(60, nullptr, kNow + 60));
  EXPECT_TRUE(Check(heap_)->CheckCleanTask());
  AddCleanTaskDueIn(heap_, 1799);
  EXPECT_FALSE(Check(heap_)->CheckCleanTask());
}

TEST(OtaDeadlinesTest, RobotStateTenSecondsStatusOneUpdateRequestTen) {
  const OtaDeadlines defaults;
  // The other tests pass their own deadlines, so a changed default shows only here.
  EXPECT_EQ(defaults.robot_state, milliseconds(10'000));
  EXPECT_EQ(defaults.ota_status, milliseconds(1'000));
  EXPECT_EQ(defaults.whether_ota, milliseconds(10'000));
}

// Each call carries its budget from the moment it is made. The peer counts
// what is left from its receipt, rounded up: the deadline it saw lies
// between the start plus the budget and the end plus the budget.
TEST_F(OtaCheckTest, CallsCarryTheirDeadlines) {
  ota_.SetWhetherOta(robot_ota_server::OK);
  const auto start = std::chrono::system_clock::now();
  EXPECT_EQ(RunItem(1, heap_), kInterval);
  const auto end = std::chrono::system_clock::now();
  for (const auto& [method, budget] : {std::pair{kFsm, kRoomy.robot_state},
                                       {kInfo, kRoomy.robot_state},
                                       {kStatus, kRoomy.ota_status},
                                       {kWhether, kRoomy.whether_ota}}) {
    SCOPED_TRACE(method);
    const std::vector<peers::RecordedCall> calls = server_.Script().Calls(method);
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_TRUE(calls[0].deadline.has_value());
    // For the 30 s budget the deadline must lie after start + 29 s and before end + 31 s. The
    // budgets are 10 s apart, so on a run of a few seconds a call that carries another call's
    // budget fails.
    EXPECT_GT(absl::FromChrono(*calls[0].deadline - start), absl::FromChrono(budget) - absl::Seconds(1));
    EXPECT_LT(absl::FromChrono(*calls[0].deadline - end), absl::FromChrono(budget) + absl::Seconds(1));
  }
}

// The peer holds the first robot-state query: the second goes out at least
// that much later and carries only what is left of the shared deadline, not
// the whole budget counted from its own start.
TEST_F(OtaCheckTest, RobotStateQueriesShareOneDeadline) {
  constexpr milliseconds kHold{2'000};
  absl::Mutex mutex;
  std::optional<std::chrono::system_clock::time_point> info_arrived;
  server_.Script().Plan(kFsm, Fault::Stall(kHold));
  // Called while the server handles the query, on another thread than the test's, so the mutex
  // guards info_arrived.
  auto note_arrival = [&] {
    absl::MutexLock lock(&mutex);
    info_arrived = std::chrono::system_clock::now();
  };
  server_.Script().Plan(kInfo, Fault::ActFirst(note_arrival));
  ota_.SetWhetherOta(robot_ota_server::OK);
  EXPECT_EQ(RunItem(1, heap_), kInterval);
  const std::vector<peers::RecordedCall> info = server_.Script().Calls(kInfo);
  ASSERT_EQ(info.size(), 1u);
  ASSERT_TRUE(info[0].deadline.has_value());
  absl::MutexLock lock(&mutex);
  ASSERT_TRUE(info_arrived.has_value());
  // Half the hold is left for the peer's rounding.
  EXPECT_LT(absl::FromChrono(*info[0].deadline - *info_arrived), absl::FromChrono(kRoomy.robot_state - kHold / 2));
}

TEST_F(OtaCheckTest, StalledUpdateRequestEndsAtItsDeadline) {
  server_.Script().Plan(kWhether, Fault::Stall(milliseconds(60'000)));
  OtaDeadlines deadlines = kRoomy;
  // Far shorter than the stall, so the call can end in time only through its deadline. The other
  // budgets stay roomy, so no earlier call times out in its place.
  deadlines.whether_ota = milliseconds(300);
  EXPECT_EQ(RunItem(1, heap_, deadlines), 1800);
  EXPECT_TRUE(log_.Contains("whether ota err is rpc error: code = DeadlineExceeded"));
}

}  // namespace
}  // namespace qv::taskmanager
