#pragma once
// Painting a zone's erase layouts into its map image. Layout coordinates are
// pixels counted from the image's bottom-left corner; the flip turns them
// into rows counted from the top.
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "cloud/operate_edit_layout.pb.h"
#include "taskmanager/pnm/source.h"

namespace qv::taskmanager {

inline constexpr char kInvalidBsPoints[] = "invalid bs points";
inline constexpr char kNotSupportImageType[] = "not support image type";
inline constexpr char kInvalidMapData[] = "invalid map data";

// Replaces Y by H - Y (H the image height from its PNM header) in every pose
// of the layouts, in place. An unreadable header is returned as an error
// and nothing changes.
absl::Status ChangeCoordinateFromLeftBottomToUppon(std::string_view image,
                                                   std::vector<manage_task_map::EditLayouts>* layouts);
absl::Status ChangeCoordinateFromLeftBottomToUppon(PnmSource& image,
                                                   std::vector<manage_task_map::EditLayouts>* layouts);

// The image with the cells of every erase layout set to 255, as a raw PGM
// (maximum value 255, comments dropped). The shapes of all layouts are
// checked first: a missing point, a radius of 0 or less, fewer than 3
// corners, or a coordinate or radius that is not finite or lies beyond
// kMaxCoordinate fails with "invalid bs points". Only 8-bit gray images are
// painted ("not support image type"). No image bytes: "invalid map data";
// no layout list: the bytes unchanged.
absl::StatusOr<std::string> FusionEditLayout(std::string_view image,
                                             const std::vector<manage_task_map::EditLayouts>* layouts);
// The same for a list, with the image read from `image` as far as its
// pixel data goes.
absl::StatusOr<std::string> FusionEditLayout(PnmSource& image,
                                             const std::vector<manage_task_map::EditLayouts>& layouts);

}  // namespace qv::taskmanager
