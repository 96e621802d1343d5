#pragma once
// The resource pull: brings the robot record, the robot's tasks and the
// data tree of every task the store does not hold yet from the cloud into
// the record store, installs new zones' map files and edit layouts, asks
// the robot for compartment maps and tracks, writes the schedule lists and
// launches each new immediate task. An immediate task's executed marker is
// written when its launch has ended: a process that dies during a launch
// launches the task again at the next pull, and never loses it.
//
// Write order, on which resumption rests: a sub-task's file comes last in
// its processing (after its zone record and the zone's images), a new
// task's file after all its sub-tasks and the compartment step, the
// schedule lists after the whole task list. A pull that ends early leaves
// the task and sub-task it was working on unrecorded, and the next pull
// takes them up again, skipping every record file that exists.
#include <functional>
#include <memory>
#include <string>

#include "absl/status/status.h"
#include "absl/time/time.h"
#include "cloud/operate_task.pb.h"
#include "support/uuid.h"
#include "taskmanager/launch/launches_in_flight.h"
#include "taskmanager/pull/reads.h"
#include "taskmanager/store/device_identity.h"

namespace qv::taskmanager {

class TaskLauncher;

// Starts the launch of an immediate task in a task of its own, given the
// task record and the text of its own id, and calls `ended` there once the
// launch has ended, whatever its result; the pull does not wait for it.
// False when the launch could not be started (`ended` is then never called).
using StartLaunch =
    std::function<bool(const manage_task_map::Task& task, const std::string& id_text, std::function<void()> ended)>;

struct PullEnv {
  PullClients clients;
  // The hardware UUID, read afresh for the task lists.
  std::function<absl::StatusOr<support::UUID>()> robot_uuid = SystemIdentitySources().hardware_uuid;
  // The robot's UUID as first read and kept; its text names the robot
  // record (empty while it cannot be read).
  std::shared_ptr<DeviceIdentity> identity;
  StartLaunch start_launch;
  // The launches started by earlier pulls of this process that have not ended.
  std::shared_ptr<LaunchesInFlight> launching = std::make_shared<LaunchesInFlight>();
  absl::Duration call_deadline = kPullCallDeadline;
};

// One pull. The error is the one that ended it; none when it ran to its end.
absl::Status PullResource(const PullEnv& env);

// RunTaskNow of `launcher` in a detached task.
StartLaunch DetachedLaunch(std::shared_ptr<const TaskLauncher> launcher);

}  // namespace qv::taskmanager
