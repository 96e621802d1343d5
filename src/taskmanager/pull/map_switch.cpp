/*
 * Walks the download markers and finishes the map switch behind each one. A marker's file name
 * leads to the zone verification record of the same name, which gives the source folder to delete
 * and the zone to make current. The folder goes first, then the marker, then the robot is told.
 * Errors travel up through the walk and end it, except for a marker whose record cannot be used,
 * which is logged and passed over.
 */
#include "taskmanager/pull/map_switch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "clients/call.h"
#include "clients/task_lists.h"
#include "cloud/operate_zone.pb.h"
#include "support/context.h"
#include "support/log.h"
#include "support/path_exists.h"
#include "support/record_files.h"
#include "support/status.h"
#include "taskmanager/pull/zone_files_source.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

// Visits the files under `folder` (a symbolic link counts as a file), each
// folder's entries in lexical order, a subfolder's files where the
// subfolder stands. The first error ends the walk.
absl::Status WalkFiles(const std::string& folder, const std::function<absl::Status(const std::string&)>& visit) {
  std::error_code error;
  // The listing is complete before the first visit, because the visitor deletes files from the
  // folder being listed.
  std::vector<std::filesystem::directory_entry> entries;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  if (error) return support::FromErrno("open", folder, error.value());
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
  for (const auto& entry : entries) {
    const std::string path = entry.path().string();
    // The link test comes first because is_directory follows links: a link to a folder would
    // otherwise be walked instead of visited as a file.
    const bool subfolder = !entry.is_symlink(error) && entry.is_directory(error);
    absl::Status visited = subfolder ? WalkFiles(path, visit) : visit(path);
    if (!visited.ok()) return visited;
  }
  return absl::OkStatus();
}

// Finishes the switch of one marker. A marker left for the next start-up
// gives OK after its log line.
absl::Status FinishSwitch(const std::string& marker, clients::RobotProxyClient& robot_proxy) {
  const std::string name = std::filesystem::path(marker).filename().string();
  manage_task_map::ZoneVerification record;
  absl::Status read = support::ReadAsPb(absl::StrCat(FolderOf(RecordKind::kZoneVerification), "/", name), &record);
  // The path comes from a stored record and is about to be deleted, so it must pass the
  // confinement check first. Only the status is used here.
  if (read.ok()) read = ConfineSourceFolder(record.source_zone_file_path()).status();
  if (!read.ok()) {
    support::Errorf("skip download marker %s: %s", marker, support::Text(read));
    return absl::OkStatus();
  }
  const std::string& source = record.source_zone_file_path();
  // The marker outlives the folder on purpose: if this removal fails, the marker is still there
  // and the next start-up tries again.
  if (absl::Status removed = RemoveSourceFolder(source); !removed.ok()) {
    return absl::InternalError(absl::StrFormat("failed to delete source file %s: %s", source, support::Text(removed)));
  }
  support::Infoln("delete file:", marker);
  if (std::remove(marker.c_str()) != 0) {
    const absl::Status removed = support::FromErrno("remove", marker, errno);
    return absl::InternalError(absl::StrFormat("failed to delete file %s: %s", marker, support::Text(removed)));
  }
  absl::StatusOr<support::UUID> zone_data_id =
      support::ToUUID(record.has_zone_data_id() ? &record.zone_data_id() : nullptr);
  if (!zone_data_id.ok()) return zone_data_id.status();
  return clients::Call<clients::RobotProxyClient>(support::Context::Background(), robot_proxy,
                                                  &clients::RobotProxyClient::SetCurMap,
                                                  clients::SetCurMapRequest(*zone_data_id))
      .status();
}

}  // namespace

void CheckDownloadingFiles(clients::RobotProxyClient& robot_proxy) {
  const std::string folder = FolderOf(RecordKind::kDownloading);
  absl::StatusOr<bool> exists = support::PathExists(folder);
  // A folder that is missing or cannot be queried means nothing to finish, and leaves no log line.
  if (!exists.ok() || !*exists) return;
  absl::Status walked =
      WalkFiles(folder, [&robot_proxy](const std::string& marker) { return FinishSwitch(marker, robot_proxy); });
  if (!walked.ok()) support::Errorf("Error walking path: %s", support::Text(walked));
}

}  // namespace qv::taskmanager
