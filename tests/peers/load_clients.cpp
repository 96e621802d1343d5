/*
 * Puts a running service under concurrent load and checks that no acknowledged update was
 * overwritten. SeedLoadReports comes first and stores each report pair in the cloud and on disk;
 * RunLoad then drives it with two report clients per pair plus the tunnel clients, and LostUpdates
 * compares the stored copies with the result. Each client runs on its own thread, waits on a
 * shared latch so that all begin together, and counts locally until it ends. A mutex-guarded Tally
 * joins those counts, and a separate thread samples the service's memory meanwhile.
 */
#include "peers/load_clients.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>
#include <utility>

#include <google/protobuf/empty.pb.h>
#include <grpcpp/create_channel.h>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "cloud/operate_task_report.pb.h"
#include "cloud/task_manage.grpc.pb.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "messages/json_form.h"
#include "peers/tunnel_peer_call.h"
#include "testkit/content.h"
#include "testkit/ids.h"
#include "testkit/proc_kb.h"

namespace qv::peers {
namespace {

namespace fs = std::filesystem;
using manage_task_map::SubTaskReport;
using manage_task_map::TaskReport;
using testkit::TextOf;
using Clock = std::chrono::steady_clock;

constexpr char kTaskReportFolder[] = "task/task_report";
constexpr char kSubTaskReportFolder[] = "task/sub_task_report";
// Limits the messages kept, not the failures counted.
constexpr std::size_t kErrorsKept = 5;
constexpr absl::Duration kRssEvery = absl::Milliseconds(200);

absl::Status WriteRecord(const fs::path& folder, const utils::UUID& id, const google::protobuf::Message& record) {
  std::error_code error;
  fs::create_directories(folder, error);
  std::ofstream out(folder / TextOf(id), std::ios::binary | std::ios::trunc);
  // The explicit flush brings a write error out here; left to the destructor it would go
  // unnoticed. The folder error is tested here as well, after the attempt to open the file.
  if (error || !(out << record.SerializeAsString()) || !out.flush()) {
    return absl::InternalError(absl::StrCat("cannot write ", (folder / TextOf(id)).string()));
  }
  return absl::OkStatus();
}

// A pid of 0, the default in LoadOptions, means no process to sample and gives 0.
long RssKb(pid_t pid) { return pid > 0 ? testkit::RssKb(pid) : 0; }

// The gRPC and absl codes share their numbers, so the cast keeps the meaning: 12 becomes
// "UNIMPLEMENTED".
std::string CodeName(grpc::StatusCode code) { return absl::StatusCodeToString(static_cast<absl::StatusCode>(code)); }

// Takes the samples by value because it sorts them; no samples leave every figure at zero.
Latencies Summarise(std::vector<double> ms) {
  Latencies summary;
  summary.count = static_cast<std::int64_t>(ms.size());
  if (ms.empty()) return summary;
  std::sort(ms.begin(), ms.end());
  summary.p50_ms = ms[ms.size() / 2];
  // The index rounds down: 200 samples take index 198, while up to 100 samples take the last one,
  // so p99 then equals the maximum.
  summary.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  summary.max_ms = ms.back();
  return summary;
}

// Which field of the shared sub-task report a client changes: kStatus its execution time, kDetail
// its description.
enum class Role { kStatus, kDetail };

// What one report client leaves: its last acknowledged value and its calls.
struct ClientOutcome {
  std::size_t report = 0;  // index into LoadOptions::reports
  Role role = Role::kStatus;
  std::int64_t execution_seconds = 0;
  std::string desc;
  std::int64_t acknowledged = 0;
  std::vector<double> ms;
};

// What every client thread adds to the result, under one lock.
class Tally {
 public:
  // One entry per pair in the order of LoadOptions::reports, so ClientOutcome::report indexes both
  // lists.
  explicit Tally(const std::vector<LoadReports>& reports) {
    for (const LoadReports& pair : reports) {
      LoadResult::Expected expected;
      expected.reports = pair;
      result_.expected.push_back(std::move(expected));
    }
  }
  // Called as each failure happens, unlike Merge and Tunnel, which a client calls once at its end.
  void Failure(const std::string& error) {
    absl::MutexLock lock(&mutex_);
    ++result_.update_failures;
    if (result_.update_errors.size() < kErrorsKept) result_.update_errors.push_back(error);
  }
  // Both clients of a pair merge into the same entry, in either order, so each may write only the
  // field of its own role.
  void Merge(const ClientOutcome& outcome) {
    absl::MutexLock lock(&mutex_);
    LoadResult::Expected& expected = result_.expected[outcome.report];
    std::vector<double>& ms = outcome.role == Role::kStatus ? status_ms_ : detail_ms_;
    ms.insert(ms.end(), outcome.ms.begin(), outcome.ms.end());
    if (outcome.role == Role::kStatus) {
      expected.execution_seconds = outcome.execution_seconds;
      result_.status_updates += outcome.acknowledged;
    } else {
      expected.desc = outcome.desc;
      result_.detail_updates += outcome.acknowledged;
    }
  }
  void Tunnel(const std::map<std::string, std::int64_t>& statuses, std::int64_t unanswered,
              std::vector<double>& tunnel_ms) {
    absl::MutexLock lock(&mutex_);
    for (const auto& [name, count] : statuses) result_.tunnel_statuses[name] += count;
    result_.tunnel_unanswered += unanswered;
    tunnel_ms_.insert(tunnel_ms_.end(), tunnel_ms.begin(), tunnel_ms.end());
  }
  // Moves the totals out, so call it once, after every client thread has been joined.
  LoadResult Take() {
    absl::MutexLock lock(&mutex_);
    result_.status_latency = Summarise(std::move(status_ms_));
    result_.detail_latency = Summarise(std::move(detail_ms_));
    result_.tunnel_latency = Summarise(std::move(tunnel_ms_));
    return std::move(result_);
  }

 private:
  absl::Mutex mutex_;
  LoadResult result_ ABSL_GUARDED_BY(mutex_);
  std::vector<double> status_ms_ ABSL_GUARDED_BY(mutex_);
  std::vector<double> detail_ms_ ABSL_GUARDED_BY(mutex_);
  std::vector<double> tunnel_ms_ ABSL_GUARDED_BY(mutex_);
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The k-th status update of a sub-task report: a new execution time, by
// command 1 and the rpc in turn.
grpc::Status SendStatus(task_manage::TaskManage::Stub& stub, grpc::ClientContext& context, const LoadReports& reports,
                        std::int64_t k) {
  task_manage::UpdateRecordStatusReq update;
  update.set_recordid(TextOf(reports.sub_task_report));
  update.set_recordstatus(task_manage::TaskRecordStatusWorking);
  // Start, end and execution time all move with k, so each call writes new values. LostUpdates
  // compares only the execution time, which is k itself.
  update.mutable_task_start_time()->set_seconds(1'700'000'000 + k);
  update.mutable_task_end_time()->set_seconds(1'700'000'001 + k);
  update.mutable_execution_time()->set_seconds(k);
  // Counting starts at 1, so the first call uses the dedicated rpc and the second the command.
  // Both paths carry the same update and must keep the other client's fields.
  if (k % 2 == 0) {
    task_manage::TaskDataManageReq request;
    request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
    *request.mutable_updaterecordstatusreq() = std::move(update);
    task_manage::TaskDataManageResp response;
    return stub.TaskDataManage(&context, request, &response);
  }
  task_manage::UpdateRecordStatusResp response;
  return stub.UpdateRecordStatus(&context, update, &response);
}

// The k-th detail update of a task: its sub-task with a new path. Fills
// `desc` with the sub-task's JSON form, which its report is to take.
grpc::Status SendDetail(task_manage::TaskManage::Stub& stub, grpc::ClientContext& context, const LoadReports& reports,
                        std::int64_t k, std::string& desc) {
  task_manage::TaskDataManageReq request;
  request.set_cmd(task_manage::CMD_UPLOAD_RECORD_DESC);
  // Two ids are needed: the task is named by its task report, the sub-task inside it by its
  // sub-task report.
  request.mutable_taskdesc()->set_id(TextOf(reports.task_report));
  task_center::SubTaskDesc* sub_task = request.mutable_taskdesc()->add_sub_task();
  sub_task->set_uuid(TextOf(reports.sub_task_report));
  sub_task->set_type(task_center::SubTaskDescTypeClean);
  auto* points = sub_task->mutable_action_zone()->mutable_action_data();
  points->add_action_pts();
  // The second point moves with k while the first keeps its defaults: k = 1 gives x = 0.10, k = 99
  // gives 5.00 and k = 100 starts again at 0.05.
  points->add_action_pts()->set_x(0.05 * static_cast<double>(1 + k % 100));
  // Taken from the very message being sent, so it can be compared as text with the stored
  // description.
  desc = messages::ToJson(*sub_task).value_or("");
  task_manage::TaskDataManageResp response;
  return stub.TaskDataManage(&context, request, &response);
}

// One robot program on a connection of its own, updating one report pair
// with the other program of that pair: status updates of the sub-task report
// (its times) or detail updates of the task (the sub-task report's
// description and cleaned area), so each keeps the other's fields only if
// the service never writes a stale copy over a newer one.
void RunReportClient(const LoadOptions& options, ClientOutcome outcome, Clock::time_point end, std::latch& start,
                     Tally& tally) {
  grpc::ChannelArguments args;
  // Channels with the same target and arguments otherwise share one connection from the global
  // pool; this keeps each client on its own.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto stub = task_manage::TaskManage::NewStub(
      grpc::CreateCustomChannel(options.service_addr, grpc::InsecureChannelCredentials(), args));
  const LoadReports& reports = options.reports[outcome.report];
  // The stub is ready before the wait, so client setup is not part of the simultaneous start.
  start.arrive_and_wait();
  // Goes on until both the minimum is made and the time is up. Failed calls advance k too and
  // count towards the minimum.
  for (std::int64_t k = 1; k <= options.min_calls_each || Clock::now() < end; ++k) {
    grpc::ClientContext context;
    // A ClientContext serves a single call, so each round makes a new one with its own deadline.
    context.set_deadline(absl::ToChronoTime(absl::Now() + options.call_deadline));
    const auto sent = Clock::now();
    std::string desc;
    const grpc::Status status = outcome.role == Role::kStatus ? SendStatus(*stub, context, reports, k)
                                                              : SendDetail(*stub, context, reports, k, desc);
    if (!status.ok()) {
      tally.Failure(absl::StrCat(TextOf(reports.sub_task_report), " call ", k, ": ", CodeName(status.error_code()), " ",
                                 status.error_message()));
      // The outcome stays as it was, so the expected value remains that of the last acknowledged
      // call and failures add no latency sample.
      continue;
    }
    outcome.ms.push_back(MsSince(sent));
    ++outcome.acknowledged;
    // Set for both roles, but Merge reads it for status clients only; likewise `desc` stays empty
    // for them.
    outcome.execution_seconds = k;
    outcome.desc = std::move(desc);
  }
  tally.Merge(outcome);
}

// One cloud caller through the tunnel, a call at a time: a pull trigger
// (answered, or refused while a pull waits), GetVersion (refused as
// unimplemented) and a reflection listing (answered), in turn.
void RunTunnelClient(const LoadOptions& options, int index, Clock::time_point end, std::latch& start, Tally& tally) {
  std::map<std::string, std::int64_t> statuses;
  std::int64_t unanswered = 0;
  std::vector<double> took;
  const google::protobuf::Empty empty;
  grpc::reflection::v1::ServerReflectionRequest listing;
  listing.set_list_services("");
  start.arrive_and_wait();
  // Starting k at the client's index spreads the kinds: clients 0, 1 and 2 begin with the trigger,
  // GetVersion and the listing. `made` counts the calls apart from that offset.
  for (int k = index, made = 0; made < options.min_calls_each || Clock::now() < end; ++k, ++made) {
    static constexpr const char* kMethods[] = {
        "/robot_trigger.RobotTriggerService/TriggerScheduleUpdate",
        "/robot_trigger.RobotTriggerService/GetVersion",
        "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo",
    };
    const int kind = k % 3;
    const auto sent = Clock::now();
    PeerCall call(options.tunnel, kMethods[kind]);
    bool answered = call.Send(kind == 2 ? static_cast<const google::protobuf::Message&>(listing) : empty);
    // Reflection is a streaming rpc, so its reply is read before the sending side closes; the
    // other kinds go straight to Finish.
    if (answered && kind == 2) answered = call.Receive(options.call_deadline).has_value();
    call.HalfClose();
    std::optional<PeerCallResult> ended = answered ? call.Finish(options.call_deadline) : std::nullopt;
    // Covers a failed send, a missing listing and a call that did not finish in time. It is
    // cancelled and kept out of the latencies.
    if (!ended) {
      ++unanswered;
      call.Cancel();
      continue;
    }
    took.push_back(MsSince(sent));
    // A refusal is an ended call too and is counted under its status name, not as a failure.
    ++statuses[CodeName(ended->status.error_code())];
  }
  tally.Tunnel(statuses, unanswered, took);
}

// Samples the service's resident size until stopped.
class RssSampler {
 public:
  // The first size is read before the thread exists, and it seeds the maximum. start_kb_ has to
  // stay declared before max_kb_, since members are initialised in declaration order.
  explicit RssSampler(pid_t pid) : pid_(pid), start_kb_(RssKb(pid)), max_kb_(start_kb_) {
    thread_ = std::thread([this] {
      // AwaitWithTimeout gives up the lock while it waits. It returns false after each interval,
      // which takes a sample, and true once stop_ is set, so stopping need not wait out the
      // interval.
      absl::MutexLock lock(&mutex_);
      while (!mutex_.AwaitWithTimeout(absl::Condition(&stop_), kRssEvery)) max_kb_ = std::max(max_kb_, RssKb(pid_));
    });
  }
  // Stops sampling and fills the result's figures.
  void Finish(LoadResult& result) {
    {
      // The inner scope frees the lock before the join; holding it would deadlock, as the sampling
      // thread needs it to see stop_ and return.
      absl::MutexLock lock(&mutex_);
      stop_ = true;
    }
    // Finish must run once before the sampler is destroyed, because destroying a joinable
    // std::thread ends the program.
    thread_.join();
    result.rss_start_kb = start_kb_;
    result.rss_end_kb = RssKb(pid_);
    absl::MutexLock lock(&mutex_);
    // Includes the closing sample, so the maximum is never below the end figure.
    result.rss_max_kb = std::max(max_kb_, result.rss_end_kb);
  }

 private:
  const pid_t pid_;
  const long start_kb_;
  absl::Mutex mutex_;
  bool stop_ ABSL_GUARDED_BY(mutex_) = false;
  long max_kb_ ABSL_GUARDED_BY(mutex_);
  std::thread thread_;
};

}  // namespace

// Stops at the first file that cannot be written; pairs stored before that stay in the cloud and
// on disk.
absl::StatusOr<std::vector<LoadReports>> SeedLoadReports(RecordStore& cloud, const std::string& record_root,
                                                         int count) {
  std::vector<LoadReports> seeded;
  for (int i = 0; i < count; ++i) {
    TaskReport task;
    *task.mutable_id() = testkit::NewPbId();
    task.set_status(manage_task_map::TaskReportStatusDone);
    SubTaskReport sub_task;
    *sub_task.mutable_id() = testkit::NewPbId();
    *sub_task.mutable_task_report_id() = task.id();
    sub_task.set_type(task_center::SubTaskDescTypeClean);
    // The cloud and the local file get the same record, without execution time or description,
    // which matches the zero and empty values expected when no update is acknowledged.
    cloud.Put(task);
    cloud.Put(sub_task);
    if (absl::Status written = WriteRecord(fs::path(record_root) / kTaskReportFolder, task.id(), task); !written.ok()) {
      return written;
    }
    if (absl::Status written = WriteRecord(fs::path(record_root) / kSubTaskReportFolder, sub_task.id(), sub_task);
        !written.ok()) {
      return written;
    }
    seeded.push_back({task.id(), sub_task.id()});
  }
  return seeded;
}

LoadResult RunLoad(const LoadOptions& options) {
  const int tunnel_calls = options.tunnel ? options.tunnel_calls : 0;
  const auto clients = 2 * static_cast<std::ptrdiff_t>(options.reports.size()) + tunnel_calls;
  // One place per client and one for this thread: 10 pairs with 100 tunnel clients make 120
  // clients and a count of 121. A count that differs from the threads started would leave waiters
  // stuck or overrun the latch.
  std::latch start(clients + 1);
  Tally tally(options.reports);
  // Fixed before the threads start, so the time spent creating them comes out of the duration.
  const auto end = Clock::now() + absl::ToChronoNanoseconds(options.duration);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < options.reports.size(); ++i) {
    for (Role role : {Role::kStatus, Role::kDetail}) {
      ClientOutcome outcome;
      outcome.report = i;
      outcome.role = role;
      // The outcome is copied because it dies with this loop round; the things captured by
      // reference outlive the joins below.
      threads.emplace_back([&, outcome] { RunReportClient(options, outcome, end, start, tally); });
    }
  }
  for (int i = 0; i < tunnel_calls; ++i) {
    threads.emplace_back([&, i] { RunTunnelClient(options, i, end, start, tally); });
  }
  // Made before the latch opens, so the start figure is the size before the load.
  RssSampler rss(options.service_pid);
  start.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  LoadResult result = tally.Take();
  rss.Finish(result);
  return result;
}

std::vector<std::string> LostUpdates(const LoadResult& result, const RecordStore& cloud,
                                     const std::string& record_root) {
  std::vector<std::string> lost;
  for (const LoadResult::Expected& expected : result.expected) {
    const std::string id = TextOf(expected.reports.sub_task_report);
    SubTaskReport local;
    // An unreadable local record gives one entry and skips the cloud comparison for that report.
    if (!local.ParseFromString(testkit::FileText(fs::path(record_root) / kSubTaskReportFolder / id))) {
      lost.push_back(absl::StrCat(id, ": local record unreadable"));
      continue;
    }
    std::optional<SubTaskReport> remote = cloud.Get<SubTaskReport>(expected.reports.sub_task_report);
    if (!remote) {
      lost.push_back(absl::StrCat(id, ": gone from the cloud"));
      continue;
    }
    // Both copies go through the same two checks, so one report can add up to four entries.
    for (const auto& [where, stored] : {std::pair{"local", &local}, std::pair{"cloud", &*remote}}) {
      if (stored->execution_time().seconds() != expected.execution_seconds) {
        lost.push_back(absl::StrCat(id, " ", where, ": execution time ", stored->execution_time().seconds(),
                                    ", last acknowledged ", expected.execution_seconds));
      }
      if (stored->desc() != expected.desc) {
        lost.push_back(absl::StrCat(id, " ", where, ": desc ", stored->desc(), ", last acknowledged ", expected.desc));
      }
    }
  }
  return lost;
}

}  // namespace qv::peers
