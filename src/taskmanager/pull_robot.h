#pragma once
// The robot's identity as the pull and the record handlers use it: the
// hardware UUID, and its text kept once it has been read.
#include <functional>
#include <mutex>
#include <string>

#include "absl/status/statusor.h"
#include "support/uuid.h"

namespace qv::taskmanager {

// Reads the robot's UUID; by default from a new hardware-information object.
using RobotUuidReader = std::function<absl::StatusOr<gormtype::UUID>()>;
absl::StatusOr<gormtype::UUID> ReadHardwareUuid();

// The robot id text, cached after its first successful read.
class RobotIdCache {
 public:
  explicit RobotIdCache(RobotUuidReader reader = ReadHardwareUuid) : reader_(std::move(reader)) {}

  // The cached text; on a failed read the empty text, and the next call
  // tries again.
  std::string Get();

 private:
  RobotUuidReader reader_;
  std::mutex mutex_;
  std::string text_;
};

// The process's cache, over the hardware library.
RobotIdCache& ProcessRobotId();

// GetRobotId: the process's robot id text.
inline std::string GetRobotId() { return ProcessRobotId().Get(); }

}  // namespace qv::taskmanager
