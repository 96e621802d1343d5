#pragma once
// The robot's identity as the handlers stamp it on records: the hardware
// UUID, the boot time of the computer and its host name, each read on first
// use and kept once obtained, and the customer id, read from the device
// record at every use. Safe to use from many tasks at once.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <google/protobuf/timestamp.pb.h>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "support/uuid.h"
#include "utils/uuid.pb.h"

namespace qv::taskmanager {

// Where the identity values come from; tests replace them.
struct IdentitySources {
  // The hardware library's UUID, read afresh.
  std::function<absl::StatusOr<support::UUID>()> hardware_uuid;
  // The boot time in whole Unix seconds.
  std::function<absl::StatusOr<std::int64_t>()> boot_seconds;
  // The host name; empty when it cannot be read.
  std::function<std::string()> host_name;
};

// The hardware library, "/proc/stat" and the operating system's host name.
IdentitySources SystemIdentitySources();

// The boot time from the "btime" line of a /proc/stat text.
absl::StatusOr<std::int64_t> BootSecondsFromProcStat(const std::string& stat_text);

class DeviceIdentity {
 public:
  explicit DeviceIdentity(IdentitySources sources = SystemIdentitySources()) : sources_(std::move(sources)) {}

  // The robot's UUID; a failed read is an error and is tried again next time.
  absl::StatusOr<support::UUID> DeviceId() ABSL_LOCKS_EXCLUDED(mutex_);
  // The boot time (nanoseconds 0); errors are "failed to get boot time: ...".
  absl::StatusOr<google::protobuf::Timestamp> BootTime() ABSL_LOCKS_EXCLUDED(mutex_);
  // The host name; empty until a read gives one.
  std::string DeviceName() ABSL_LOCKS_EXCLUDED(mutex_);
  // `CustomerId` of the device record "device/" + the robot's id text; none
  // without a device id or a readable record.
  std::optional<utils::UUID> CustomerId() ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  const IdentitySources sources_;
  // Held while a source is read, so each value is read by one task at a time.
  absl::Mutex mutex_;
  std::optional<support::UUID> device_id_ ABSL_GUARDED_BY(mutex_);
  std::optional<google::protobuf::Timestamp> boot_time_ ABSL_GUARDED_BY(mutex_);
  std::string host_name_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace qv::taskmanager
