/*
 * Reads the hardware UUID and keeps its text for later callers once a read succeeds.
 */
#include "taskmanager/pull_robot.h"

#include "support/hardware_info.h"

namespace qv::taskmanager {

absl::StatusOr<gormtype::UUID> ReadHardwareUuid() { return hardware_info::NewHardwareInfo().GetUuid(); }

std::string RobotIdCache::Get() {
  // Held across the read, so concurrent first callers wait for one reader.
  std::lock_guard lock(mutex_);
  if (text_.empty()) {
    absl::StatusOr<gormtype::UUID> uuid = reader_();
    if (uuid.ok()) text_ = uuid->ToString();
  }
  return text_;
}

RobotIdCache& ProcessRobotId() {
  static RobotIdCache cache;
  return cache;
}

}  // namespace qv::taskmanager
