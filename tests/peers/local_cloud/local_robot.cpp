/*
 * Plays a robot that takes cleaning tasks and reports on them to a TaskManage server. The `DoTask`
 * handler records each task under `mutex_`, queues it and answers at once; a single worker thread
 * takes the queue in order, so a second task waits until the first is finished. For each task the
 * worker sends the working reports, pauses for `work_time`, then sends the done reports.
 * `stopping_`, set by the destructor, ends the pauses early, and the false results passed back up
 * from `Pause` bring the worker out.
 */
#include "peers/local_cloud/local_robot.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>

#include "absl/strings/str_cat.h"
#include "cloud/rosproxy.pb.h"
#include "cloud/task_manage.grpc.pb.h"
#include "support/uuid.h"

namespace qv::peers {
namespace {

using task_manage::TaskRecordStatus;

// With the service down, one report takes about 30 seconds before it is given up: 5 tries, each of
// up to 5 seconds and followed by a 1 second pause.
constexpr int kReportTries = 5;
constexpr absl::Duration kReportDeadline = absl::Seconds(5);
constexpr absl::Duration kRetryPause = absl::Seconds(1);

// An id that does not convert gives an empty text, and the report is still sent with it.
std::string TextOf(const utils::UUID& id) {
  absl::StatusOr<support::UUID> uuid = support::ToUUID(&id);
  return uuid.ok() ? uuid->ToString() : std::string();
}

void Say(bool enabled, const std::string& line) {
  if (enabled) std::fprintf(stderr, "[local robot] %s\n", line.c_str());
}

google::protobuf::Timestamp NowStamp() {
  google::protobuf::Timestamp stamp;
  stamp.set_seconds(absl::ToUnixSeconds(absl::Now()));
  return stamp;
}

}  // namespace

// Holds the gRPC stub behind a class that the header only declares, so users of the header need no
// gRPC client headers for it.
class LocalRobot::Channel {
 public:
  explicit Channel(const std::string& address)
      : stub_(task_manage::TaskManage::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()))) {}
  grpc::Status Send(const task_manage::TaskDataManageReq& request) {
    // A ClientContext serves one call only, so each try makes its own, and with it a fresh
    // deadline.
    grpc::ClientContext context;
    context.set_deadline(absl::ToChronoTime(absl::Now() + kReportDeadline));
    // A service that is restarting (the crash test's) is waited for within
    // the deadline: the tries then outlast a restart however slow the
    // machine, while an answer of the service still comes at once.
    context.set_wait_for_ready(true);
    task_manage::TaskDataManageResp response;
    return stub_->TaskDataManage(&context, request, &response);
  }

 private:
  std::unique_ptr<task_manage::TaskManage::Stub> stub_;
};

// The channel reads the address from `options_`, not from `options`, which has been moved from by
// then; this relies on `options_` being declared before `channel_`. The worker starts last, when
// all that it uses is in place.
LocalRobot::LocalRobot(PeerServer& ros_proxy, LocalRobotOptions options)
    : options_(std::move(options)), channel_(std::make_unique<Channel>(options_.service_addr)) {
  ros_proxy.On<rosproxy::TaskReq, rosproxy::TaskResp>(MethodPath("rosproxy.RobotProxy", "DoTask"),
                                                      [this](const rosproxy::TaskReq& request, rosproxy::TaskResp&) {
                                                        // One lock covers both lists, so `taken_` and
                                                        // `queue_` get tasks in the same order. `taken_`
                                                        // keeps its copy after the worker has removed the
                                                        // task from the queue.
                                                        absl::MutexLock lock(&mutex_);
                                                        taken_.push_back({request.wccleantaskdesc(), absl::Now()});
                                                        queue_.push_back(request.wccleantaskdesc());
                                                        return grpc::Status::OK;
                                                      });
  worker_ = std::thread([this] { Run(); });
}

// The flag is set under the lock so that a waiting worker sees it, and the lock is released before
// the join, since the worker needs `mutex_` to wake. A call already in flight is not cancelled, so
// the join can last until that call's deadline.
LocalRobot::~LocalRobot() {
  {
    absl::MutexLock lock(&mutex_);
    stopping_ = true;
  }
  worker_.join();
}

std::vector<LocalRobot::TakenTask> LocalRobot::Taken() const {
  absl::MutexLock lock(&mutex_);
  return taken_;
}

void LocalRobot::Run() {
  for (;;) {
    // Declared outside the locked block because `Work` must run without the lock: `Pause` takes
    // `mutex_` itself, and an absl::Mutex cannot be locked twice by one thread.
    wc_clean_task::WcCleanTaskDesc task;
    {
      absl::MutexLock lock(&mutex_);
      auto woken = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return stopping_ || !queue_.empty(); };
      // Await releases the mutex while it waits and checks the condition again as others unlock
      // it, so neither the handler nor the destructor has to signal.
      mutex_.Await(absl::Condition(&woken));
      // Stopping comes before the queue: tasks still waiting there are dropped without a report.
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    Work(task);
  }
}

void LocalRobot::Work(const wc_clean_task::WcCleanTaskDesc& task) {
  Say(options_.log, absl::StrCat("DoTask \"", task.name(), "\" report ", TextOf(task.id()), " with ",
                                 task.sub_task_desc_size(), " sub-tasks: working"));
  // False here means stopping, not a failed report, so a task whose working reports were given up
  // still goes on to its done reports.
  if (!ReportAll(task, task_manage::TaskRecordStatusWorking)) return;
  if (!Pause(options_.work_time)) return;
  Say(options_.log, absl::StrCat("task \"", task.name(), "\" report ", TextOf(task.id()), ": done"));
  ReportAll(task, task_manage::TaskRecordStatusDone);
}

// Sends one request per id: a task with two sub-tasks makes three, first sub-task, second
// sub-task, task. Working reports carry a start time, the others an end time and the configured
// `work_time` in whole seconds, not a measured duration.
bool LocalRobot::ReportAll(const wc_clean_task::WcCleanTaskDesc& task, TaskRecordStatus status) {
  std::vector<std::string> ids;
  for (const auto& sub_task : task.sub_task_desc()) ids.push_back(TextOf(sub_task.id()));
  ids.push_back(TextOf(task.id()));  // the task's own report after its sub-tasks'
  for (const std::string& id : ids) {
    task_manage::TaskDataManageReq request;
    request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
    task_manage::UpdateRecordStatusReq* update = request.mutable_updaterecordstatusreq();
    update->set_recordid(id);
    update->set_recordstatus(status);
    if (status == task_manage::TaskRecordStatusWorking) {
      *update->mutable_task_start_time() = NowStamp();
    } else {
      *update->mutable_task_end_time() = NowStamp();
      update->mutable_execution_time()->set_seconds(absl::ToInt64Seconds(options_.work_time));
    }
    if (!Report(request)) return false;
  }
  return true;
}

bool LocalRobot::Report(const task_manage::TaskDataManageReq& request) {
  const std::string& id = request.updaterecordstatusreq().recordid();
  for (int attempt = 1; attempt <= kReportTries; ++attempt) {
    grpc::Status sent = channel_->Send(request);
    if (sent.ok()) return true;
    Say(options_.log, absl::StrCat("report ", id, " attempt ", attempt, " failed: ", sent.error_message()));
    if (!Pause(kRetryPause)) return false;
  }
  return true;  // given up on this one; the next goes on
}

bool LocalRobot::Pause(absl::Duration pause) {
  absl::MutexLock lock(&mutex_);
  // AwaitWithTimeout returns whether the condition held at the end, so the result is turned round:
  // true after a full pause, false as soon as `stopping_` is set.
  return !mutex_.AwaitWithTimeout(absl::Condition(&stopping_), pause);
}

}  // namespace qv::peers
