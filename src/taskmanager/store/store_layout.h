#pragma once
// The record store: one folder per record kind under the record root, each
// record file named by the record's id text. The layout is the contract
// between the pull, the scheduler items, task launch and the handlers.
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "cloud/operate_task.pb.h"
#include "support/uuid.h"

namespace qv::taskmanager {

inline constexpr char kDefaultRecordRoot[] = "/opt/quorvane/data/resource/";

enum class RecordKind {
  kDevice,            // "device"
  kDiag,              // "diag"
  kTask,              // "task/task"
  kSubTask,           // "task/subtask"
  kTaskRelation,      // "task/task_relation"
  kExecutedTask,      // "task/executed_task"
  kSchedule,          // "task/schedule"
  kTaskReport,        // "task/task_report"
  kSubTaskReport,     // "task/sub_task_report"
  kMap,               // "map/map"
  kZone,              // "map/zone"
  kZoneInfo,          // "map/zone_info"
  kZoneVerification,  // "map/zone_verification"
  kPoi,               // "map/poi"
  kSeg,               // "map/seg"
  kEdit,              // "map/edit"
  kCompartment,       // "map/compartment"
  kTrack,             // "map/track"
  kDownloading,       // "map/downloading"
};

// The record root, ending in "/". The robot's constant unless replaced.
std::string RecordRoot();
// Replaces the record root (tests); a missing closing "/" is added. Only
// before any task uses the store.
void SetRecordRoot(std::string root);

// The folder of a kind: the root, then the folder, without a closing "/".
std::string FolderOf(RecordKind kind);
// The file of the record with that id.
std::string RecordPath(RecordKind kind, const support::UUID& id);

// The two schedule lists in "task/schedule/".
inline constexpr char kValidScheduleList[] = "valid";
inline constexpr char kInvalidScheduleList[] = "invalid";
std::string ScheduleListPath(std::string_view list_name);

// The zone folder "map/" + zone id, holding the installed zone map files.
std::string ZoneFolder(const support::UUID& zone_id);
// The root without its closing "/", the base that map-file installs take.
std::string MapFileBase();

// Record files by kind and id. A null message saves an empty marker file.
absl::Status SaveRecord(RecordKind kind, const support::UUID& id, const google::protobuf::Message* message);
absl::Status ReadRecord(RecordKind kind, const support::UUID& id, google::protobuf::Message* message);
absl::StatusOr<bool> RecordExists(RecordKind kind, const support::UUID& id);

// The id under which a task's own files are kept: `ImmediateTaskSourceId`
// for an immediate task, `Id` otherwise. Errors as ToUUID's.
absl::StatusOr<support::UUID> SourceIdOf(const manage_task_map::Task& task);

}  // namespace qv::taskmanager
