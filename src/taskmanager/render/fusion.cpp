/*
 * Flips layout coordinates from a bottom-left origin to image rows and paints the erase layouts
 * into a grayscale map image. The flip must run once before the painting and on the same image,
 * since it takes the height from that image's header and changes the layouts in place. Painting
 * checks the shape of every layout, decodes the image, draws on its samples and encodes them as a
 * raw PGM. The overloads that take the image as text wrap it in a source and share the same steps.
 */
#include "taskmanager/render/fusion.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "taskmanager/pnm/image.h"
#include "taskmanager/render/paint.h"
#include "taskmanager/render/walk.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::EditLayouts;

constexpr unsigned char kEraseGray = 255;

// Rejects NaN and infinity as well as values beyond kMaxCoordinate on either side; the limit
// itself is allowed.
bool IsUsable(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxCoordinate; }
bool IsUsable(const pose::Pose& pose) { return IsUsable(pose.x()) && IsUsable(pose.y()); }
bool IsUsable(const pose::Poses& poses) {
  return std::all_of(poses.poses().begin(), poses.poses().end(), [](const pose::Pose& p) { return IsUsable(p); });
}

bool HasStroke(const EditLayouts& layout) { return layout.has_points() && layout.points().poses_size() >= 2; }

// The shape checks of the rasterisers; they count for layouts of every type.
absl::Status CheckShape(const EditLayouts& layout) {
  bool valid = true;
  switch (layout.desc_type()) {
    case manage_task_map::circle:
      // A stroke of fewer than two points has no walk and no cells.
      if (HasStroke(layout)) {
        valid = layout.radius() > 0 && std::isfinite(layout.radius()) && IsUsable(layout.points());
      }
      break;
    case manage_task_map::block:
      // A block without a rectangle is valid and draws nothing, but a rectangle of two corners is
      // an error.
      if (layout.has_rectangle()) valid = layout.rectangle().poses_size() >= 3 && IsUsable(layout.rectangle());
      break;
    case manage_task_map::virtualWall:
      // A wall has no such empty form: a missing end is an error. Paint relies on this and reads
      // both ends without asking.
      valid = layout.has_start_point() && layout.has_end_point() && IsUsable(layout.start_point()) &&
              IsUsable(layout.end_point());
      break;
    default: break;
  }
  return valid ? absl::OkStatus() : absl::InvalidArgumentError(kInvalidBsPoints);
}

absl::Status Paint(GrayCanvas& canvas, const EditLayouts& layout) {
  switch (layout.desc_type()) {
    case manage_task_map::circle:
      if (!HasStroke(layout)) return absl::OkStatus();
      return PaintCircleStroke(canvas, layout.points(), static_cast<double>(layout.radius()));
    case manage_task_map::block:
      if (!layout.has_rectangle()) return absl::OkStatus();
      return PaintPolygon(canvas, layout.rectangle());
    case manage_task_map::virtualWall: return PaintWall(canvas, layout.start_point(), layout.end_point());
    default: return absl::OkStatus();
  }
}

// With height 100, y 30 becomes 70; a second flip would bring back 30.
void Flip(double height, pose::Pose& pose) { pose.set_y(height - pose.y()); }

void Flip(double height, pose::Poses& poses) {
  for (pose::Pose& pose : *poses.mutable_poses()) Flip(height, pose);
}

}  // namespace

absl::Status ChangeCoordinateFromLeftBottomToUppon(std::string_view image, std::vector<EditLayouts>* layouts) {
  StringPnmSource source(image);
  return ChangeCoordinateFromLeftBottomToUppon(source, layouts);
}

absl::Status ChangeCoordinateFromLeftBottomToUppon(PnmSource& image, std::vector<EditLayouts>* layouts) {
  absl::StatusOr<PnmHeader> header = ReadPnmHeader(image);
  // Comes before the test for a list, so an unreadable header is reported even without one, and
  // before any flip, so a failure leaves the layouts as they were.
  if (!header.ok()) return header.status();
  if (layouts == nullptr) return absl::OkStatus();
  const double height = header->height;
  for (EditLayouts& layout : *layouts) {
    // Only present fields are touched: mutable_ would create an absent end, and a wall missing it
    // would then pass CheckShape.
    if (layout.has_points()) Flip(height, *layout.mutable_points());
    if (layout.has_start_point()) Flip(height, *layout.mutable_start_point());
    if (layout.has_end_point()) Flip(height, *layout.mutable_end_point());
    if (layout.has_rectangle()) Flip(height, *layout.mutable_rectangle());
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> FusionEditLayout(std::string_view image, const std::vector<EditLayouts>* layouts) {
  if (image.empty()) return absl::InvalidArgumentError(kInvalidMapData);
  if (layouts == nullptr) return std::string(image);
  StringPnmSource source(image);
  return FusionEditLayout(source, *layouts);
}

absl::StatusOr<std::string> FusionEditLayout(PnmSource& image, const std::vector<EditLayouts>& layouts) {
  if (image.size() == 0) return absl::InvalidArgumentError(kInvalidMapData);
  // The check covers layouts that are not painted too, so one bad layout of another type still
  // refuses the whole image before it is decoded.
  for (const EditLayouts& layout : layouts) {
    if (absl::Status checked = CheckShape(layout); !checked.ok()) return checked;
  }
  absl::StatusOr<PnmImage> decoded = DecodePnm(image);
  if (!decoded.ok()) return decoded.status();
  if (!decoded->IsGray8()) return absl::InvalidArgumentError(kNotSupportImageType);
  // The canvas draws into decoded's samples, which are encoded below, so decoded must not be moved
  // before the last layout is painted.
  GrayCanvas canvas(decoded->width, decoded->height, decoded->samples, kEraseGray);
  for (const EditLayouts& layout : layouts) {
    if (layout.type() != manage_task_map::erase) continue;
    if (absl::Status painted = Paint(canvas, layout); !painted.ok()) return painted;
  }
  return EncodeRawPgm(*std::move(decoded));
}

}  // namespace qv::taskmanager
