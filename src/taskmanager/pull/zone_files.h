#pragma once
// The zone-files job of a new sub-task: keeps the zone's verification
// record, downloads the zone's map files into the source folder it names
// when that folder is not there yet, checks two digests, and copies three of
// the files into the zone folder.
#include "absl/status/status.h"
#include "cloud/operate_zone.pb.h"
#include "support/uuid.h"
#include "taskmanager/pull/reads.h"
#include "taskmanager/pull/zone_files_download.h"

namespace qv::taskmanager {

// The five object keys of the zone information.
MapFileKeys MapFileKeysOf(const manage_task_map::ZoneInfo& info);

// `zone_id` names the zone folder, `info_id` the verification record and
// the download marker. A source folder outside the data root (or reached
// through a symbolic link) is refused before anything is written.
absl::Status InstallZoneFiles(const PullCloud& cloud, const support::UUID& zone_id, const support::UUID& info_id,
                              const manage_task_map::ZoneData& zone, const manage_task_map::ZoneInfo& info);

}  // namespace qv::taskmanager
