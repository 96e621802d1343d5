#include "taskmanager/render/edit_layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "cloud/operate_zone.pb.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/map_files.h"
#include "support/status.h"
#include "support/uuid.h"
#include "taskmanager/render/edit_layout_yaml.h"
#include "taskmanager/render/fusion.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::EditLayouts;

constexpr char kImageFile[] = "map.pgm";
constexpr char kUsedImageFile[] = "usemap.pgm";
constexpr char kDocumentFile[] = "editlayout.yaml";

// The whole file `name` of the zone folder, read up to the size it has when
// opened. `opened` tells whether it could be opened at all.
absl::StatusOr<std::string> ReadZoneFile(const support::UUID& zone, std::string_view name, bool& opened) {
  const std::string path = absl::StrCat(ZoneFolder(zone), "/", support::AbslView(name));
  support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  opened = file.valid();
  if (!opened) return support::FromErrno("open", path, errno);
  struct stat info;
  if (::fstat(file.get(), &info) != 0) {
    const absl::Status failed = support::FromErrno("stat", path, errno);
    return absl::Status(failed.code(), absl::StrFormat("get file stat fail,err is %s", support::Text(failed)));
  }
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return support::FromErrno("read", path, errno);
    if (got == 0) return absl::DataLossError(absl::StrCat("read ", path, ": file ended early"));
    done += static_cast<std::size_t>(got);
  }
  if (absl::Status closed = file.Close(path); !closed.ok()) return closed;
  return bytes;
}

absl::StatusOr<std::string> Install(const support::UUID& zone, std::string_view file_name, std::string content) {
  std::istringstream stream(std::move(content));
  return support::SaveMapFile(stream, zone.ToString(), MapFileBase(), file_name);
}

}  // namespace

absl::StatusOr<MapPGM> GetMapPGM(const support::UUID& zone_id) {
  manage_task_map::ZoneData zone_data;
  if (absl::Status read = ReadRecord(RecordKind::kZone, zone_id, &zone_data); !read.ok()) return read;
  absl::StatusOr<support::UUID> native_id =
      support::ToUUID(zone_data.has_zonenativeid() ? &zone_data.zonenativeid() : nullptr);
  if (!native_id.ok()) return native_id.status();
  manage_task_map::ZoneInfo info;
  if (absl::Status read = ReadRecord(RecordKind::kZoneInfo, *native_id, &info); !read.ok()) return read;

  bool opened = false;
  absl::StatusOr<std::string> bytes = ReadZoneFile(zone_id, kUsedImageFile, opened);
  if (!opened) bytes = ReadZoneFile(zone_id, kImageFile, opened);
  if (!bytes.ok()) return bytes.status();

  MapPGM map;
  map.map_data = *std::move(bytes);
  map.resolution = info.resolution();
  map.occupied_thresh = info.occupiedthresh();
  map.free_thresh = info.freethresh();
  map.building = info.building();
  map.name = info.name();
  map.floor = info.floor();
  map.rotation = info.rotation();
  return map;
}

absl::Status SaveEditLatoutPGM(const support::UUID& zone_id, std::vector<EditLayouts>* layouts) {
  absl::StatusOr<MapPGM> map = GetMapPGM(zone_id);
  if (!map.ok()) {
    support::Errorf("get map pgm err:%s, zone id is %s", support::Text(map.status()), zone_id.ToString());
    return map.status();
  }
  if (absl::Status flipped = ChangeCoordinateFromLeftBottomToUppon(map->map_data, layouts); !flipped.ok()) {
    support::Errorf("change coordinate err:%s", support::Text(flipped));
    return absl::OkStatus();
  }
  absl::StatusOr<std::string> image = FusionEditLayout(map->map_data, layouts);
  if (!image.ok()) {
    support::Errorf("fusion edit layout err:%s", support::Text(image.status()));
    return absl::OkStatus();
  }
  absl::StatusOr<std::string> path = Install(zone_id, kImageFile, *std::move(image));
  if (!path.ok()) return path.status();
  support::Infof("save edit layout pgm in %s", *path);
  return absl::OkStatus();
}

absl::Status SaveEditLatoutYaml(const support::UUID& zone_id, const std::vector<EditLayouts>& layouts) {
  std::vector<robot_api_server::EditLayout> records;
  for (const EditLayouts& layout : layouts) {
    absl::StatusOr<std::optional<robot_api_server::EditLayout>> record = ToEditLayout(layout);
    if (!record.ok()) return record.status();
    if (*record) records.push_back(**std::move(record));
  }
  absl::StatusOr<std::string> path = Install(zone_id, kDocumentFile, EditDocumentYaml(records));
  if (!path.ok()) return path.status();
  support::Infof("save edit layout yaml in %s", *path);
  return absl::OkStatus();
}

void RenderZoneEditLayouts(const support::UUID& zone_id, std::vector<EditLayouts>& layouts) {
  // The layouts are collected one by one; with none there is no list.
  if (absl::Status saved = SaveEditLatoutPGM(zone_id, layouts.empty() ? nullptr : &layouts); !saved.ok()) {
    support::Errorf("save edit layout pgm error: %s, zone id is %s", support::Text(saved), zone_id.ToString());
  }
  if (absl::Status saved = SaveEditLatoutYaml(zone_id, layouts); !saved.ok()) {
    support::Errorf("save edit layout yaml error: %s", support::Text(saved));
  }
}

}  // namespace qv::taskmanager
