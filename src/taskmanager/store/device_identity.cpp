/*
 * Answers what this device is called, when it booted and whom it belongs to, drawing on
 * replaceable source functions. Id, boot time and host name are fetched on first use and then kept
 * under one mutex, while a failed fetch is not kept, so the next call tries again. The customer is
 * looked up from the device record on each call, using the id as key.
 */
#include "taskmanager/store/device_identity.h"

#include <unistd.h>

#include <charconv>
#include <climits>

#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "cloud/robot_api_server.pb.h"
#include "support/file_io.h"
#include "support/hardware_info.h"
#include "support/status.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

constexpr char kProcStat[] = "/proc/stat";

// An empty result means failure. The zeroed buffer and the length one short of it keep the name
// terminated even when it is cut.
std::string SystemHostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace

absl::StatusOr<std::int64_t> BootSecondsFromProcStat(const std::string& stat_text) {
  for (absl::string_view line : absl::StrSplit(stat_text, '\n')) {
    if (!absl::ConsumePrefix(&line, "btime ")) continue;
    line = absl::StripAsciiWhitespace(line);
    std::int64_t seconds = 0;
    auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    // The number must fill the rest of the line and be positive: "btime 1700000000" gives
    // 1700000000, while "btime 17x" stops at the x and is refused, as is a value too large for 64
    // bits.
    if (error != std::errc() || end != line.data() + line.size() || seconds <= 0) {
      return absl::InvalidArgumentError("malformed btime line in /proc/stat");
    }
    return seconds;
  }
  return absl::NotFoundError("no btime line in /proc/stat");
}

IdentitySources SystemIdentitySources() {
  IdentitySources sources;
  sources.hardware_uuid = [] { return support::NewHardwareInfo().GetUuid(); };
  sources.boot_seconds = []() -> absl::StatusOr<std::int64_t> {
    absl::StatusOr<std::string> stat = support::ReadWhole(kProcStat);
    if (!stat.ok()) return stat.status();
    return BootSecondsFromProcStat(*stat);
  };
  sources.host_name = SystemHostName;
  return sources;
}

absl::StatusOr<support::UUID> DeviceIdentity::DeviceId() {
  absl::MutexLock lock(&mutex_);
  if (device_id_) return *device_id_;
  // Called with the mutex held, so concurrent first callers wait for one read; a source must not
  // call back into this object.
  absl::StatusOr<support::UUID> id = sources_.hardware_uuid();
  if (id.ok()) device_id_ = *id;
  return id;
}

absl::StatusOr<google::protobuf::Timestamp> DeviceIdentity::BootTime() {
  absl::MutexLock lock(&mutex_);
  if (boot_time_) return *boot_time_;
  absl::StatusOr<std::int64_t> seconds = sources_.boot_seconds();
  if (!seconds.ok()) return support::Wrap(seconds.status(), "failed to get boot time");
  google::protobuf::Timestamp boot;
  boot.set_seconds(*seconds);
  boot_time_ = boot;
  return boot;
}

std::string DeviceIdentity::DeviceName() {
  absl::MutexLock lock(&mutex_);
  // An empty name doubles as "not read yet".
  if (host_name_.empty()) host_name_ = sources_.host_name();
  return host_name_;
}

// Takes no lock itself, since DeviceId locks the same mutex. A missing id, an unreadable record
// and a record without a customer all give none.
std::optional<utils::UUID> DeviceIdentity::CustomerId() {
  absl::StatusOr<support::UUID> id = DeviceId();
  if (!id.ok()) return std::nullopt;
  robot_api_server::RobotInfo device;
  if (!ReadRecord(RecordKind::kDevice, *id, &device).ok() || !device.has_customerid()) return std::nullopt;
  return device.customerid();
}

}  // namespace qv::taskmanager
