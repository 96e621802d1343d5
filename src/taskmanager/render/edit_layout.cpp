#include "taskmanager/render/edit_layout.h"

#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>

#include "cloud/operate_zone.pb.h"
#include "support/log.h"
#include "support/map_files.h"
#include "support/status.h"
#include "support/uuid.h"
#include "taskmanager/render/edit_layout_yaml.h"
#include "taskmanager/render/fusion.h"
#include "taskmanager/render/zone_image.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::EditLayouts;

constexpr char kImageFile[] = "map.pgm";
constexpr char kDocumentFile[] = "editlayout.yaml";

// The zone's image file, once its record and the zone information filed
// under its ZoneNativeId have been read into `info`.
absl::StatusOr<std::unique_ptr<ZoneImageFile>> OpenMapImage(const support::UUID& zone_id,
                                                            manage_task_map::ZoneInfo& info) {
  manage_task_map::ZoneData zone_data;
  if (absl::Status read = ReadRecord(RecordKind::kZone, zone_id, &zone_data); !read.ok()) return read;
  absl::StatusOr<support::UUID> native_id =
      support::ToUUID(zone_data.has_zonenativeid() ? &zone_data.zonenativeid() : nullptr);
  if (!native_id.ok()) return native_id.status();
  if (absl::Status read = ReadRecord(RecordKind::kZoneInfo, *native_id, &info); !read.ok()) return read;
  return ZoneImageFile::Open(zone_id);
}

absl::Status MapReadFailed(const support::UUID& zone_id, absl::Status failed) {
  support::Errorf("get map pgm err:%s, zone id is %s", support::Text(failed), zone_id.ToString());
  return failed;
}

absl::StatusOr<std::string> Install(const support::UUID& zone, std::string_view file_name, std::string content) {
  std::istringstream stream(std::move(content));
  return support::SaveMapFile(stream, zone.ToString(), MapFileBase(), file_name);
}

}  // namespace

absl::StatusOr<MapPGM> GetMapPGM(const support::UUID& zone_id) {
  manage_task_map::ZoneInfo info;
  absl::StatusOr<std::unique_ptr<ZoneImageFile>> image = OpenMapImage(zone_id, info);
  if (!image.ok()) return image.status();
  absl::StatusOr<std::string> bytes = (*image)->ReadAll();
  if (!bytes.ok()) return bytes.status();
  if (absl::Status closed = (*image)->Close(); !closed.ok()) return closed;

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

// GetMapPGM's steps, with the image read only as far as each step needs it:
// its header for the flip, its pixel data for the painting, or all of it,
// a piece at a time, when there is no list and it is installed as it is. A
// read that fails on the way is reported as the image's read failure.
absl::Status SaveEditLatoutPGM(const support::UUID& zone_id, std::vector<EditLayouts>* layouts) {
  manage_task_map::ZoneInfo info;
  absl::StatusOr<std::unique_ptr<ZoneImageFile>> opened = OpenMapImage(zone_id, info);
  if (!opened.ok()) return MapReadFailed(zone_id, opened.status());
  ZoneImageFile& image = **opened;
  if (absl::Status flipped = ChangeCoordinateFromLeftBottomToUppon(image, layouts); !flipped.ok()) {
    if (!image.read_failure().ok()) return MapReadFailed(zone_id, image.read_failure());
    support::Errorf("change coordinate err:%s", support::Text(flipped));
    return absl::OkStatus();
  }
  absl::StatusOr<std::string> path;
  if (layouts == nullptr) {
    SourceStreamBuf bytes(image);
    std::istream stream(&bytes);
    path = support::SaveMapFile(stream, zone_id.ToString(), MapFileBase(), kImageFile);
  } else {
    absl::StatusOr<std::string> painted = FusionEditLayout(image, *layouts);
    if (!painted.ok()) {
      if (!image.read_failure().ok()) return MapReadFailed(zone_id, image.read_failure());
      support::Errorf("fusion edit layout err:%s", support::Text(painted.status()));
      return absl::OkStatus();
    }
    path = Install(zone_id, kImageFile, *std::move(painted));
  }
  // The copy of the image as it is reads while it is installed.
  if (!image.read_failure().ok()) return MapReadFailed(zone_id, image.read_failure());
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
