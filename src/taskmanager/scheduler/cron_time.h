#pragma once
// Next run time of a task's cron expression in the task's time zone.
#include <optional>
#include <string_view>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::taskmanager {

// The zone of a task: "" and "UTC" give UTC, "Local" the system's zone, any
// other name is looked up as an IANA zone. Names that look like paths or
// loader prefixes (a leading "/", "..", "file:") and names longer than 64
// bytes are refused; a name of no zone file ($TZDIR, else the system's zone
// folder) is unknown without a look-up.
absl::StatusOr<absl::TimeZone> LoadCronZone(std::string_view name);

// The next match of `cron` strictly after `now`, evaluated in `zone_name`.
// The zone is looked up before the expression is parsed; either error is
// returned. No further match gives no instant and no error.
absl::StatusOr<std::optional<absl::Time>> GetUTCTimeFromNowByCronTime(std::string_view cron, std::string_view zone_name,
                                                                      absl::Time now);

}  // namespace qv::taskmanager
