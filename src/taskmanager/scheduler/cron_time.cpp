#include "taskmanager/scheduler/cron_time.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "taskmanager/scheduler/cron_expr.h"
#include "taskmanager/scheduler/cron_next.h"

namespace qv::taskmanager {
namespace {

// Above the longest IANA name (about 30 bytes). The zone loader keeps every
// name it was asked for, found or not, for the life of the process, so
// longer names never reach it.
constexpr std::size_t kMaxZoneNameBytes = 64;

// The one name the loader gives without a file of that name: the system's
// zone.
constexpr std::string_view kLoaderLocalName = "localtime";

// IANA names are made of letters, digits, "_", "-" and "+" in components
// joined by "/". Anything else (an absolute path, "." or "..", a "file:" or
// "libc:" loader prefix) could make the loader read an arbitrary file.
bool IsZoneName(std::string_view name) {
  bool component_start = true;
  for (char c : name) {
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
    if (c == '/') {
      if (component_start) return false;
      component_start = true;
    } else if (plain) {
      component_start = false;
    } else {
      return false;
    }
  }
  return !component_start;
}

// Whether `name` is a zone file where the loader looks for it: in $TZDIR when
// set, else in the system's zone folder. A name of no such file would stay
// in the loader's memory for good, so such names never reach it; the zone
// files themselves are few.
bool IsZoneFile(std::string_view name) {
  const char* folder = std::getenv("TZDIR");
  if (folder == nullptr || *folder == '\0') folder = "/usr/share/zoneinfo";
  const std::string path = std::string(folder) + "/" + std::string(name);
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

absl::StatusOr<absl::TimeZone> LoadCronZone(std::string_view name) {
  if (name.empty() || name == "UTC") return absl::UTCTimeZone();
  if (name == "Local") return absl::LocalTimeZone();
  if (name.size() > kMaxZoneNameBytes) {
    return absl::InvalidArgumentError(absl::StrFormat("time zone name longer than %d bytes", kMaxZoneNameBytes));
  }
  if (!IsZoneName(name)) {
    return absl::InvalidArgumentError(absl::StrFormat("invalid time zone name %s", std::string(name)));
  }
  absl::TimeZone zone;
  if ((name != kLoaderLocalName && !IsZoneFile(name)) || !absl::LoadTimeZone(std::string(name), &zone)) {
    return absl::NotFoundError(absl::StrFormat("unknown time zone %s", std::string(name)));
  }
  return zone;
}

absl::StatusOr<std::optional<absl::Time>> GetUTCTimeFromNowByCronTime(std::string_view cron, std::string_view zone_name,
                                                                      absl::Time now) {
  absl::StatusOr<absl::TimeZone> zone = LoadCronZone(zone_name);
  if (!zone.ok()) return zone.status();
  absl::StatusOr<CronExpr> expr = ParseCronExpr(cron);
  if (!expr.ok()) return expr.status();
  return NextCronTime(*expr, *zone, now);
}

}  // namespace qv::taskmanager
