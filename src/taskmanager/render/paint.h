#pragma once
// Painting of edit-layout shapes into an 8-bit gray image. Every loop runs
// over the part of a shape that lies in the image only, and all of them
// together take at most a fixed number of steps, so no layout can write
// outside the pixels or keep the renderer busy for ever. The shapes'
// coordinates must be finite and within kMaxCoordinate.
#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "robot/pose.pb.h"

namespace qv::taskmanager {

inline constexpr char kLayoutTooLarge[] = "edit layout too large to render";

// Steps of one rendering: walk points, rows of discs, polygon edges per row
// and wall cells. Far more than any real layout needs.
inline constexpr std::int64_t kPaintBudget = std::int64_t{1} << 27;

// The pixels of a gray image (one byte each, rows from the top) and the
// value painted into them.
class GrayCanvas {
 public:
  GrayCanvas(int width, int height, std::string& pixels, unsigned char value, std::int64_t budget = kPaintBudget);

  int width() const { return width_; }
  int height() const { return height_; }

  // Sets the pixel of the cell; cells outside the image are passed over.
  void Set(double x, double y);
  // Sets the pixels x0 to x1 of row y, both within the image.
  void FillRow(std::int64_t y, std::int64_t x0, std::int64_t x1);
  void FillAll();

  // Takes `steps` from the work budget; false once it is spent.
  bool Spend(std::int64_t steps);

 private:
  int width_;
  int height_;
  std::string& pixels_;
  unsigned char value_;
  std::int64_t budget_;
};

// Discs of `radius` (> 0) around every point of the walks from each point
// to the next (the walks joined); a cell belongs to a disc when its squared
// distance from the centre is at most radius².
absl::Status PaintCircleStroke(GrayCanvas& canvas, const pose::Poses& points, double radius);

// The cells of the polygon's rounded bounding box that lie inside it by the
// even-odd rule (a cell on a left edge is in, on a right edge out). At
// least 3 corners.
absl::Status PaintPolygon(GrayCanvas& canvas, const pose::Poses& corners);

// The cells of the wall from `start` to `end`, thickened to up to three
// cells across within the wall's bounding box.
absl::Status PaintWall(GrayCanvas& canvas, const pose::Pose& start, const pose::Pose& end);

}  // namespace qv::taskmanager
