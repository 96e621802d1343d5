#pragma once
// Edit-layout rendering of a zone: its erase layouts are painted into the
// zone's map image, installed as "map.pgm", and all its layouts but the lift
// areas are written to "editlayout.yaml", both in the zone folder.
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "cloud/operate_edit_layout.pb.h"
#include "support/uuid.h"

namespace qv::taskmanager {

// The zone's map image with its zone information's values.
struct MapPGM {
  std::string map_data;  // the whole PNM file
  double resolution = 0;
  double occupied_thresh = 0;
  double free_thresh = 0;
  std::string building;
  std::string name;
  std::string floor;
  double rotation = 0;
};

// Reads the zone's record ("map/zone"), the zone information filed under
// its ZoneNativeId ("map/zone_info") and the image "usemap.pgm" of the zone
// folder, or "map.pgm" when there is no "usemap.pgm".
absl::StatusOr<MapPGM> GetMapPGM(const support::UUID& zone_id);

// Flips the layouts to image rows in place, paints the erase layouts into
// the zone's image and installs the result as "map.pgm". A failure to read
// the zone's records or image, or to install the file, is returned. An
// unreadable image header or a layout that cannot be drawn is logged, and
// nothing is written (the layouts stay unflipped when the header is
// unreadable). With no layout list the image is installed as it is. The
// image is read only as far as its header and pixel data go, or copied a
// piece at a time when it is installed as it is.
absl::Status SaveEditLatoutPGM(const support::UUID& zone_id, std::vector<manage_task_map::EditLayouts>* layouts);

// Writes the layouts as they are now to "editlayout.yaml". A layout id that
// is not a valid UUID fails before anything is written.
absl::Status SaveEditLatoutYaml(const support::UUID& zone_id,
                                const std::vector<manage_task_map::EditLayouts>& layouts);

// The rendering of a new sub-task's zone: SaveEditLatoutPGM, then
// SaveEditLatoutYaml on the same layouts, so the document holds image rows
// whenever the image step got as far as the flip. Failures are logged; the
// caller goes on. `layouts` are the zone's layouts in the order of its
// EditLayoutIds; none collected stands for no list, which leaves the image
// as it is.
void RenderZoneEditLayouts(const support::UUID& zone_id, std::vector<manage_task_map::EditLayouts>& layouts);

}  // namespace qv::taskmanager
