#pragma once
// The robot program of the local run: it takes the cleaning task that
// `DoTask` hands the ROS proxy peer and then reports its progress to the
// service's TaskManage server, as the robot's own programs do: the task and
// each sub-task working, then, after `work_time`, done.
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "cloud/task_manage.pb.h"
#include "peers/peer_server.h"
#include "robot/wc_clean_task.pb.h"

namespace qv::peers {

struct LocalRobotOptions {
  std::string service_addr;  // the service's TaskManage server
  absl::Duration work_time = absl::Seconds(5);
  bool log = true;  // a line per task taken and per report sent
};

class LocalRobot {
 public:
  // Answers `DoTask` on `ros_proxy` from now on.
  LocalRobot(PeerServer& ros_proxy, LocalRobotOptions options);
  ~LocalRobot();
  LocalRobot(const LocalRobot&) = delete;
  LocalRobot& operator=(const LocalRobot&) = delete;

  struct TakenTask {
    wc_clean_task::WcCleanTaskDesc desc;
    absl::Time at;
  };
  // Tasks taken through DoTask so far, in order.
  std::vector<TakenTask> Taken() const;

 private:
  void Run();
  void Work(const wc_clean_task::WcCleanTaskDesc& task);
  // Sends one update of every report of `task`; false when stopping.
  bool ReportAll(const wc_clean_task::WcCleanTaskDesc& task, task_manage::TaskRecordStatus status);
  bool Report(const task_manage::TaskDataManageReq& request);
  // Waits `pause` unless stopping; false when stopping.
  bool Pause(absl::Duration pause);

  const LocalRobotOptions options_;
  class Channel;
  std::unique_ptr<Channel> channel_;
  mutable absl::Mutex mutex_;
  std::deque<wc_clean_task::WcCleanTaskDesc> queue_ ABSL_GUARDED_BY(mutex_);
  std::vector<TakenTask> taken_ ABSL_GUARDED_BY(mutex_);
  bool stopping_ ABSL_GUARDED_BY(mutex_) = false;
  std::thread worker_;
};

}  // namespace qv::peers
