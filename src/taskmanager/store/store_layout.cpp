/*
 * Turns record kinds and ids into file paths under one process-wide record root, and reads, writes
 * and looks up record files through those paths. A path is built anew on each call from a copy of
 * the root taken under its lock, so a replaced root takes effect with the next call. The root ends
 * in "/" at all times, and the path functions rely on that when they append a folder name
 * directly.
 */
#include "taskmanager/store/store_layout.h"

#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "support/path_exists.h"
#include "support/record_files.h"

namespace qv::taskmanager {
namespace {

struct Root {
  absl::Mutex mutex;
  std::string path ABSL_GUARDED_BY(mutex) = kDefaultRecordRoot;
};

// The root is built on first use, and the language makes that initialisation thread-safe.
Root& TheRoot() {
  static Root root;
  return root;
}

// The switch has no default, so compilers can warn when a new kind lacks a folder; "unknown" is
// reached only by a value outside the enum.
const char* FolderName(RecordKind kind) {
  switch (kind) {
    case RecordKind::kDevice: return "device";
    case RecordKind::kDiag: return "diag";
    case RecordKind::kTask: return "task/task";
    case RecordKind::kSubTask: return "task/subtask";
    case RecordKind::kTaskRelation: return "task/task_relation";
    case RecordKind::kExecutedTask: return "task/executed_task";
    case RecordKind::kSchedule: return "task/schedule";
    case RecordKind::kTaskReport: return "task/task_report";
    case RecordKind::kSubTaskReport: return "task/sub_task_report";
    case RecordKind::kMap: return "map/map";
    case RecordKind::kZone: return "map/zone";
    case RecordKind::kZoneInfo: return "map/zone_info";
    case RecordKind::kZoneVerification: return "map/zone_verification";
    case RecordKind::kPoi: return "map/poi";
    case RecordKind::kSeg: return "map/seg";
    case RecordKind::kEdit: return "map/edit";
    case RecordKind::kCompartment: return "map/compartment";
    case RecordKind::kTrack: return "map/track";
    case RecordKind::kDownloading: return "map/downloading";
  }
  return "unknown";
}

}  // namespace

std::string RecordRoot() {
  Root& root = TheRoot();
  absl::MutexLock lock(&root.mutex);
  return root.path;
}

void SetRecordRoot(std::string path) {
  // The empty test comes first because back() on an empty string is undefined. "/tmp/x" becomes
  // "/tmp/x/", and an empty path becomes "/".
  if (path.empty() || path.back() != '/') path.push_back('/');
  Root& root = TheRoot();
  absl::MutexLock lock(&root.mutex);
  root.path = std::move(path);
}

std::string FolderOf(RecordKind kind) { return absl::StrCat(RecordRoot(), FolderName(kind)); }

std::string RecordPath(RecordKind kind, const support::UUID& id) {
  return absl::StrCat(FolderOf(kind), "/", id.ToString());
}

std::string ScheduleListPath(std::string_view list_name) {
  return absl::StrCat(FolderOf(RecordKind::kSchedule), "/", std::string(list_name));
}

std::string ZoneFolder(const support::UUID& zone_id) { return absl::StrCat(RecordRoot(), "map/", zone_id.ToString()); }

std::string MapFileBase() {
  std::string base = RecordRoot();
  // The stored root is never empty, so there is a last character to drop: "/tmp/x/" gives
  // "/tmp/x".
  base.pop_back();
  return base;
}

absl::Status SaveRecord(RecordKind kind, const support::UUID& id, const google::protobuf::Message* message) {
  // Saving passes folder and file name apart, while reading passes the joined path; both must name
  // the same file.
  return support::SaveAsPb(FolderOf(kind), id.ToString(), message);
}

absl::Status ReadRecord(RecordKind kind, const support::UUID& id, google::protobuf::Message* message) {
  return support::ReadAsPb(RecordPath(kind, id), message);
}

absl::StatusOr<bool> RecordExists(RecordKind kind, const support::UUID& id) {
  return support::PathExists(RecordPath(kind, id));
}

absl::StatusOr<support::UUID> SourceIdOf(const manage_task_map::Task& task) {
  const bool immediate = task.scheduletype() == manage_task_map::ScheduleTypeImmediate;
  // An unset id field goes on as null, not as a default message, so that absence stays visible to
  // ToUUID.
  const utils::UUID* id = immediate ? (task.has_immediatetasksourceid() ? &task.immediatetasksourceid() : nullptr)
                                    : (task.has_id() ? &task.id() : nullptr);
  return support::ToUUID(id);
}

}  // namespace qv::taskmanager
