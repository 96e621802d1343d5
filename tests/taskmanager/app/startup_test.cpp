/*
 * Tests the start of the service piece by piece and then as a whole: the trigger queue and its
 * worker, the local gRPC server, the log level, the periodic items CronRun puts on the heap, and
 * Setup and RunService. Clock, pauses and outer parts are passed in as functions, so a test can
 * fix the time, start a server in the middle of a wait or count pulls. CronRun starts background
 * tasks that use the same heap as the test, so StopTasks has to come before the heap is examined.
 * Steps that end the process run as death tests, with status 1 for a busy address and 2 for a
 * failed Setup.
 */
#include "taskmanager/app/startup.h"

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <grpcpp/create_channel.h>
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "cloud/task_manage.grpc.pb.h"
#include "peers/cloud_peer.h"
#include "peers/loopback_port.h"
#include "peers/peer_server.h"
#include "peers/tcp_relay.h"
#include "support/grpc_endpoint.h"
#include "taskmanager/app/local_server.h"
#include "taskmanager/scheduler/runner.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "taskmanager/timed_items/periodic_items.h"
#include "testkit/record_root.h"
#include "testkit/seams.h"

namespace qv::taskmanager {
namespace {

using fixtures::LogCapture;
using fixtures::ScratchDir;
using peers::LoopbackPort;
using peers::TcpRelay;
using ::testing::HasSubstr;
using ::testing::SizeIs;

LoopbackPort Reserved() { return LoopbackPort::Reserve().value(); }

// A full queue refuses a trigger at once instead of blocking, and the refused one leaves the size
// at 10. Taking one brings it to 9 and makes room for exactly the next put.
TEST(PullTriggerQueueTest, HoldsTenTriggers) {
  PullTriggerQueue queue;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(queue.TryPut());
  EXPECT_FALSE(queue.TryPut());
  EXPECT_EQ(queue.Size(), 10u);
  std::stop_source stop;
  EXPECT_TRUE(queue.Take(stop.get_token()));
  EXPECT_EQ(queue.Size(), 9u);
  EXPECT_TRUE(queue.TryPut());
}

TEST(PullTriggerQueueTest, TakeEndsOnStop) {
  PullTriggerQueue queue;
  std::stop_source stop;
  // The stop may arrive before Take begins or while it is waiting; it must return false in both
  // cases, or the test hangs.
  std::thread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(queue.Take(stop.get_token()));
  stopper.join();
}

TEST(PullWorkerTest, PullsOncePerTriggerAndLogsFailures) {
  LogCapture log;
  PullTriggerQueue queue;
  absl::Mutex mutex;
  int pulls = 0;
  PullResourceFn pull = [&]() -> absl::Status {
    absl::MutexLock lock(&mutex);
    ++pulls;
    // The second of three pulls fails, so reaching the third proves that the worker carries on
    // after an error.
    return pulls == 2 ? absl::InternalError("zone download failed") : absl::OkStatus();
  };
  // The triggers are queued before the worker exists, so it must also work off what was already
  // waiting.
  for (int i = 0; i < 3; ++i) queue.TryPut();
  {
    // Leaving the block destroys the lock first and then the jthread, which requests stop and
    // joins. The order matters: a join with the mutex still held could block a worker that is
    // inside `pull`.
    std::jthread worker([&](std::stop_token stop) { RunPullWorker(queue, pull, stop); });
    absl::MutexLock lock(&mutex);
    auto three = [&] { return pulls == 3; };
    // Waiting releases the mutex, which `pull` needs in order to count. The time limit turns a
    // stuck worker into a failure instead of a hang.
    ASSERT_TRUE(mutex.AwaitWithTimeout(absl::Condition(&three), absl::Seconds(10)));
  }
  // Checked after the join, so the worker can no longer be in the middle of writing its line.
  EXPECT_THAT(log.Matching("[ERROR] pull resource err: zone download failed"), SizeIs(1));
}

TEST(LocalServerTest, ListenAddress) {
  // The second column is either the resulting address or the error text. An empty host becomes the
  // IPv6 wildcard, and the port is rewritten as a number, so 050051 comes out as 50051. Unlike a
  // database port, 0 is accepted here.
  const std::pair<const char*, const char*> cases[] = {
      {":50051", "[::]:50051"},
      {"127.0.0.1:50051", "127.0.0.1:50051"},
      {"[::1]:50051", "[::1]:50051"},
      {"localhost:050051", "localhost:50051"},
      {":0", "[::]:0"},
      // gRPC would listen on 99999 - 65536 and on a port of the kernel's.
      {"127.0.0.1:99999", "listen tcp 127.0.0.1:99999: bad port \"99999\": not a number in 0..65535"},
      {":65536", "listen tcp :65536: bad port \"65536\": not a number in 0..65535"},
      {"[::1]:70000", "listen tcp [::1]:70000: bad port \"70000\": not a number in 0..65535"},
      {":+50051", "listen tcp :+50051: bad port \"+50051\": not a number in 0..65535"},
      {": 50051", "listen tcp : 50051: bad port \" 50051\": not a number in 0..65535"},
      {"127.0.0.1:", "listen tcp 127.0.0.1:: bad port \"\": not a number in 0..65535"},
      {"", "listen tcp : missing port"},
  };
  for (const auto& [server_addr, want] : cases) {
    absl::StatusOr<std::string> address = ListenAddress(server_addr);
    EXPECT_EQ(address.ok() ? *address : std::string(address.status().message()), want) << server_addr;
  }
}

TEST(LocalServerTest, PortOutOfRangeIsRefusedAndZeroIsTheKernels) {
  task_manage::TaskManage::Service service;
  for (const std::string address : {"127.0.0.1:99999", ":65536"}) {
    absl::StatusOr<std::unique_ptr<grpc::Server>> server = StartLocalServer(address, service);
    // Taking the text after the first colon is enough here, as both addresses contain just one:
    // ":65536" gives "65536".
    EXPECT_EQ(std::string(server.status().message()), "listen tcp " + address + ": bad port \"" +
                                                          address.substr(address.find(':') + 1) +
                                                          "\": not a number in 0..65535");
    // A server that started against expectation is still shut down, so the failure stays limited
    // to the check above.
    if (server.ok()) (*server)->Shutdown();
  }
  // Port 0 asks the kernel for a free port, so this start cannot collide with another listener.
  absl::StatusOr<std::unique_ptr<grpc::Server>> server = StartLocalServer("127.0.0.1:0", service);
  ASSERT_TRUE(server.ok()) << server.status();
  (*server)->Shutdown();
}

TEST(LocalServerTest, ServesTaskManageWithUnimplementedTexts) {
  task_manage::TaskManage::Service service;
  const LoopbackPort port = Reserved();
  const std::string address = port.Address();
  absl::StatusOr<std::unique_ptr<grpc::Server>> server = StartLocalServer(address, service);
  ASSERT_TRUE(server.ok()) << server.status();
  auto stub = task_manage::TaskManage::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
  grpc::ClientContext context;
  // Without a deadline a server that accepts but does not answer would block the call forever.
  context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  task_manage::SyncCronTaskResp response;
  grpc::Status status = stub->SyncCronTask(&context, {}, &response);
  EXPECT_EQ(status.error_code(), grpc::StatusCode::UNIMPLEMENTED);
  // The generated base service answers with UNIMPLEMENTED and an empty text, so the message has to
  // be added by the server that StartLocalServer builds.
  EXPECT_EQ(status.error_message(), "method SyncCronTask not implemented");
  (*server)->Shutdown();
}

// On Linux gRPC by default lets several servers share one port through SO_REUSEPORT. The second
// start fails only if that is turned off, and otherwise calls would be spread over two servers
// unnoticed.
TEST(LocalServerTest, BusyAddressIsRefused) {
  task_manage::TaskManage::Service first_service, second_service;
  const LoopbackPort port = Reserved();
  const std::string address = port.Address();
  absl::StatusOr<std::unique_ptr<grpc::Server>> first = StartLocalServer(address, first_service);
  ASSERT_TRUE(first.ok());
  absl::StatusOr<std::unique_ptr<grpc::Server>> second = StartLocalServer(address, second_service);
  EXPECT_FALSE(second.ok());
  (*first)->Shutdown();
}

TEST(LocalServerDeathTest, BusyAddressEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  task_manage::TaskManage::Service service;
  TcpRelay holder;  // anything listening makes the address busy
  LoopbackPort port = Reserved();
  // The relay's target is its own port, which does not matter because nothing connects; it is
  // there to listen.
  ASSERT_TRUE(holder.Start(port, port.port()));
  // TcpServer ends the process where StartLocalServer returns a status. The pattern stops before
  // the port number because that differs from run to run.
  EXPECT_EXIT(TcpServer(port.Address(), service), ::testing::ExitedWithCode(1),
              "\\[FATAL\\] ErrorCode: 101300007, net.Listen err: listen tcp 127.0.0.1:");
}

TEST(SetLogLevelTest, DebugInAnyLetterCase) {
  // Debug comes first so that the next call has a level to change back; any text other than
  // "debug" gives info, the empty one included.
  SetLogLevel("DeBuG");
  EXPECT_EQ(support::GetLogger().GetLevel(), support::Level::kDebug);
  SetLogLevel("release");
  EXPECT_EQ(support::GetLogger().GetLevel(), support::Level::kInfo);
  SetLogLevel("");
  EXPECT_EQ(support::GetLogger().GetLevel(), support::Level::kInfo);
}

// A runtime as Setup leaves it, without the database: lazy robot clients
// to an address nothing answers on and a heap of `heap_size` slots.
std::unique_ptr<Runtime> BareRuntime(std::int64_t heap_size, UnixClock clock) {
  auto runtime = std::make_unique<Runtime>();
  runtime->config.run_config.server.heap_size = heap_size;
  runtime->config.run_config.server.sync_task_interval = 30;
  runtime->config.run_config.server.sync_task_map_data_interval = 60;
  runtime->config.run_config.server.ota_cron_interval = 3600;
  runtime->clock = std::move(clock);
  // Dereferencing takes the client out of the result and aborts if there is none. Setup succeeds
  // here although the address refuses connections, because connecting is put off until the first
  // call.
  runtime->clients.robot_proxy = *clients::SetupRobotProxy(peers::RefusingLoopbackAddress());
  runtime->clients.ota = *clients::SetupOta(peers::RefusingLoopbackAddress());
  runtime->cron_heap = std::make_unique<MinHeap>(heap_size);
  return runtime;
}

// Stops the scheduler alone and leaves the pull worker running, which the first-ticks test depends
// on. After the join no background tick can change the heap while a test reads it.
void StopTasks(Runtime& runtime) {
  runtime.runner.request_stop();
  runtime.runner.join();
}

UnixClock FixedClock(std::int64_t now) {
  return [now] { return now; };
}

// Parts that do nothing: every rpc unimplemented, pulls that succeed at
// once, and a tunnel that never ends.
ServiceParts StandInParts() {
  ServiceParts parts;
  parts.task_manage = [](Runtime&) { return std::make_unique<task_manage::TaskManage::Service>(); };
  parts.pull_resource = [](Runtime&) { return absl::OkStatus(); };
  parts.check_downloading_files = [](Runtime&) {};
  parts.tunnel_server = [](Runtime&) {
    // The return after the endless loop is not reached; it gives the lambda the result type the
    // part must have.
    for (;;) absl::SleepFor(absl::Hours(24));
    return absl::OkStatus();
  };
  return parts;
}

// The heap stores items by their base class, so the kind is found by trying each derived type.
// "other" makes an unexpected item show up in a comparison instead of being lost.
std::string KindOf(const HeapVal& val) {
  return dynamic_cast<const TaskMapSyncItem*>(&val) ? "map sync"
         : dynamic_cast<const DateSyncItem*>(&val)  ? "schedule sync"
         : dynamic_cast<const OTACronItem*>(&val)   ? "ota"
                                                    : "other";
}

// A set drops order and repetition: two map-sync items would give one entry. Tests that care about
// order or number look at the top or the total instead.
std::set<std::string> Kinds(const MinHeap& heap) {
  std::set<std::string> kinds;
  heap.ForEach([&](const HeapVal& val, std::int64_t) { kinds.insert(KindOf(val)); });
  return kinds;
}

TEST(CronRunTest, PushesThePeriodicItemsInOrderBeforeTheTasksStart) {
  constexpr std::int64_t kNow = 1'700'000'000;
  std::unique_ptr<Runtime> runtime = BareRuntime(10, FixedClock(kNow));
  bool checked_before_tasks = false;
  ServiceParts parts = StandInParts();
  parts.check_downloading_files = [&](Runtime& r) {
    // The state is recorded at the moment CronRun calls this part: all three items are on the
    // heap, and neither thread is joinable, meaning neither was started. Threads started earlier
    // could run items before the check of downloading files is done.
    checked_before_tasks = !r.runner.joinable() && !r.pull_worker.joinable() && r.cron_heap->Total() == 3;
  };
  CronRun(*runtime, parts);
  EXPECT_TRUE(checked_before_tasks);
  StopTasks(*runtime);
  MinHeap::Top top = *runtime->cron_heap->GetTop();
  // The first item is keyed with the current time, not with the time plus its interval, so it is
  // due immediately.
  EXPECT_EQ(top.key, kNow);
  EXPECT_EQ(KindOf(*top.val), "map sync");
  EXPECT_EQ(Kinds(*runtime->cron_heap), (std::set<std::string>{"map sync", "schedule sync", "ota"}));
}

TEST(CronRunTest, SmallHeapDropsTheLastItems) {
  // Pairs a heap size with the kinds that fit. Items are pushed as map sync, schedule sync, ota,
  // so size 2 loses just the ota item; a push onto a full heap is dropped and CronRun still
  // completes, even with size 0.
  for (auto [size, kinds] : std::vector<std::pair<int, std::set<std::string>>>{
           {0, {}}, {1, {"map sync"}}, {2, {"map sync", "schedule sync"}}}) {
    std::unique_ptr<Runtime> runtime = BareRuntime(size, FixedClock(1'700'000'000));
    CronRun(*runtime, StandInParts());
    StopTasks(*runtime);
    EXPECT_EQ(Kinds(*runtime->cron_heap), kinds) << "HeapSize " << size;
  }
}

// The first ticks run the map-sync item (the pull worker pulls), then the
// schedule sync, then the OTA check.
TEST(CronRunTest, FirstTicksRunThePullTriggerFirst) {
  LogCapture log;
  ScratchDir store;
  // Points the stored records at an empty directory. The schedule sync then logs "read file err",
  // which serves below as the sign that it has run.
  const testkit::ScopedRecordRoot record_root(store.path().string());
  constexpr std::int64_t kStart = 1'700'000'000;
  // Atomic because background threads may read the clock while the test moves it. It is declared
  // before the runtime so that it outlives the clock function stored there.
  std::atomic<std::int64_t> now{kStart};
  UnixClock clock = [&now] { return now.load(); };
  std::unique_ptr<Runtime> runtime = BareRuntime(10, clock);
  // Concerns what the ota item does when it runs, not whether it is pushed: the push test finds
  // the item on the heap without setting this.
  runtime->config.run_config.server.need_call_ota = 1;
  absl::Mutex mutex;
  int pulls = 0;
  ServiceParts parts = StandInParts();
  parts.pull_resource = [&](Runtime&) {
    absl::MutexLock lock(&mutex);
    ++pulls;
    return absl::OkStatus();
  };
  CronRun(*runtime, parts);
  // From here the test's own runner is the one that ticks, so each Tick call below can be tied to
  // one item. The worker started by CronRun still takes the trigger.
  StopTasks(*runtime);
  now = kStart + 1;
  SchedulerRunner runner(*runtime->cron_heap, clock);
  runner.Tick();
  {
    // The tick only queues a trigger and the pull happens on the worker thread, so its effect has
    // to be waited for.
    absl::MutexLock lock(&mutex);
    auto one = [&] { return pulls == 1; };
    ASSERT_TRUE(mutex.AwaitWithTimeout(absl::Condition(&one), absl::Seconds(10)));
  }
  EXPECT_TRUE(log.Contains("cron task map sync"));
  // Each marker is checked as absent just before the tick that should write it. That proves the
  // order of the items, which checking all lines at the end would not.
  EXPECT_FALSE(log.Contains("read file err"));
  runner.Tick();  // the schedule sync, which finds no valid list yet
  EXPECT_TRUE(log.Contains("read file err"));
  EXPECT_FALSE(log.Contains("running ota cron"));
  runner.Tick();
  EXPECT_TRUE(log.Contains("running ota cron"));
}

// A configuration whose database is the test server and whose record
// services are the loopback cloud; the robot services point nowhere.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Services must be registered before the start, because a running gRPC server takes no new
    // ones.
    cloud_.Install(cloud_server_);
    ASSERT_TRUE(cloud_server_.Start().ok());
  }
  void TearDown() override { cloud_server_.Stop(); }

  Config MakeConfig(const DatabaseConfig& database) const {
    Config config;
    config.run_config.database = database;
    ServerConfig& server = config.run_config.server;
    server.heap_size = 10;
    // These clients connect lazily, so refusing addresses do not stop Setup. A test that needs a
    // live peer has to replace the address in the returned configuration.
    server.proxy_addr = server.ota_addr = server.map_transmission_addr = peers::RefusingLoopbackAddress();
    server.server_addr = server_port_.Address();
    config.envs_config.api_server.Url = peers::RefusingLoopbackAddress();
    config.envs_config.gorm_server.Url = cloud_server_.Address();
    return config;
  }

  LoopbackPort server_port_ = Reserved();
  // Declared before the server so that it is destroyed after it: the server refers to the services
  // installed from here.
  peers::CloudPeer cloud_;
  peers::PeerServer cloud_server_;
};

// The database is down for three attempts: no client is made (the cloud sees
// no connection) until it answers.
TEST_F(StartupTest, WaitsForTheDatabaseBeforeAnyClient) {
  QV_REQUIRE_TEST_DATABASE(database);
  LogCapture log;
  LoopbackPort db_port = Reserved();
  TcpRelay db_relay, cloud_relay;
  LoopbackPort cloud_port = Reserved();
  // The relay stands between Setup and the cloud for the sake of its connection counter.
  ASSERT_TRUE(cloud_relay.Start(cloud_port, cloud_server_.Port()));
  Config config = MakeConfig(*database);
  config.run_config.database.host = db_port.Address();
  config.envs_config.gorm_server.Url = cloud_port.Address();

  StartupOptions options;
  int pauses = 0;
  options.database_wait.sleep = [&](absl::Duration) {
    // Runs in each pause, so a client connecting after any of the three failed attempts is caught
    // at that attempt.
    EXPECT_EQ(cloud_relay.Accepted(), 0) << "a client was made before the database answered";
    if (++pauses == 3) {
      ASSERT_TRUE(db_relay.Start(db_port, peers::PortOf(database->host)));
    }
  };
  absl::StatusOr<std::unique_ptr<Runtime>> runtime = taskmanager::Setup(config, options);
  ASSERT_TRUE(runtime.ok()) << runtime.status();
  EXPECT_THAT(log.Matching("Waiting for db ready..., try count: "), SizeIs(3));
  EXPECT_TRUE(log.Contains("Waiting for db ready..., try count: 3"));
  // Shows that Setup does connect through this relay, without which the zero counts during the
  // wait would prove nothing. The exact number of connections is left open.
  EXPECT_GE(cloud_relay.Accepted(), 1);
  // Size is the number of slots, 10 as configured, although no item has been pushed yet; Total
  // counts the items.
  EXPECT_EQ((*runtime)->cron_heap->Size(), 10u);
  EXPECT_NE((*runtime)->clients.operate.retry_task_report, nullptr);
  EXPECT_NE((*runtime)->clients.robot_api, nullptr);
  EXPECT_NE((*runtime)->launcher, nullptr);
}

TEST_F(StartupTest, FailingStepLogsItsLine) {
  QV_REQUIRE_TEST_DATABASE(database);
  LogCapture log;
  ScratchDir dir;
  // The lambda limits the replaced CA bundle to the Setup call. The path names a file that was not
  // created, so the robot API step fails while the database step before it succeeds.
  absl::StatusOr<std::unique_ptr<Runtime>> runtime = [&] {
    const testkit::ScopedCaBundle ca_bundle(dir.Join("no-bundle.pem"));
    return taskmanager::Setup(MakeConfig(*database));
  }();
  ASSERT_FALSE(runtime.ok());
  EXPECT_TRUE(log.Contains("[ERROR] set robot api fail,err is "));
}

TEST_F(StartupTest, HeapSizeOutOfRangeFails) {
  QV_REQUIRE_TEST_DATABASE(database);
  Config config = MakeConfig(*database);
  // Zero is a usable size, as the small-heap test shows, so -1 is the first value below the range.
  config.run_config.server.heap_size = -1;
  absl::StatusOr<std::unique_ptr<Runtime>> runtime = taskmanager::Setup(config);
  ASSERT_FALSE(runtime.ok());
  EXPECT_THAT(std::string(runtime.status().message()), HasSubstr("HeapSize -1 is outside"));
}

TEST_F(StartupTest, PasswordNeverLogged) {
  QV_REQUIRE_TEST_DATABASE(database);
  LogCapture log;
  Config config = MakeConfig(*database);
  config.run_config.database.password = "wrong-pw-4711";
  StartupOptions options;
  int pauses = 0;
  // Two refused logins, then the test ends the endless wait.
  options.database_wait.sleep = [&](absl::Duration) {
    // The exception passes out through Setup and is the way to leave the wait. The first pause
    // returns and allows a second login, the second one throws, which gives exactly two error
    // lines. It also shows that a refused login is retried in waiting mode like an unreachable
    // server.
    if (++pauses >= 2) throw std::runtime_error("stop waiting");
  };
  EXPECT_THROW(taskmanager::Setup(config, options).IgnoreError(), std::runtime_error);
  EXPECT_THAT(log.Matching("models.Setup err: "), SizeIs(2));
  for (const std::string& line : log.Lines()) EXPECT_THAT(line, ::testing::Not(HasSubstr("wrong-pw-4711")));
}

TEST_F(StartupTest, SetupFailureEndsWithStatusTwo) {
  QV_REQUIRE_TEST_DATABASE(database);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Config config = MakeConfig(*database);
  config.run_config.server.heap_size = -5;
  EXPECT_EXIT(RunService(config, StandInParts()), ::testing::ExitedWithCode(2),
              "\\[PANIC\\] ErrorCode: 101300006, HeapSize -5 is outside");
}

TEST_F(StartupTest, BusyServerAddrEndsWithStatusOne) {
  QV_REQUIRE_TEST_DATABASE(database);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Config config = MakeConfig(*database);
  LoopbackPort port = Reserved();
  TcpRelay holder;
  // In the threadsafe style the child process runs this test again from its start, so it reserves
  // a port and occupies it by itself before it reaches RunService.
  ASSERT_TRUE(holder.Start(port, port.port()));
  config.run_config.server.server_addr = port.Address();
  // Setup succeeds with this configuration, so the process gets as far as listening and ends with
  // 1 instead of 2.
  EXPECT_EXIT(RunService(config, StandInParts()), ::testing::ExitedWithCode(1),
              "\\[FATAL\\] ErrorCode: 101300007, net.Listen err: ");
}

}  // namespace
}  // namespace qv::taskmanager
