#pragma once
// The compartment step of a new task's sub-task: asks the robot's
// map-transmission service to download the sub-task's compartment map and
// its track, unless they are on the robot already or the sub-task needs none.
#include "absl/status/status.h"
#include "taskmanager/pull/reads.h"
#include "utils/uuid.pb.h"

namespace qv::taskmanager {

// An error ends the pull: a sub-task without its file, a compartment that
// is deleted, not ready or failed, or a request the robot did not take.
absl::Status RequestCompartmentDownloads(const PullCloud& cloud, const utils::UUID& sub_task_id);

}  // namespace qv::taskmanager
