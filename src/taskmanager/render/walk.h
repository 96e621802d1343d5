#pragma once
// The walk along a circle layout's stroke: a step-by-step line from a toward
// b in the manner of Bresenham's algorithm. Its points are a + (i·sx, j·sy)
// with whole steps i and j (so they keep a's fraction); it ends within one
// unit of b. Any point is computed directly from its index, so a caller
// visits only the part of a long walk that matters to it, and the walk
// always ends.
#include <cstdint>

namespace qv::taskmanager {

// Coordinates up to this size still hold a one-pixel step exactly.
inline constexpr double kMaxCoordinate = 4503599627370496.0;  // 2^52

struct WalkPoint {
  double x = 0;
  double y = 0;
};

// Index range, both ends included; empty when first > last.
struct WalkRange {
  std::int64_t first = 0;
  std::int64_t last = -1;
};

class LineWalk {
 public:
  // The coordinates must be finite and within kMaxCoordinate.
  LineWalk(WalkPoint a, WalkPoint b);

  // The walk has the points 0 to Last().
  std::int64_t Last() const { return major_steps_; }
  WalkPoint At(std::int64_t n) const;

  // The points that may lie within the box [x_lo, x_hi] x [y_lo, y_hi]: a
  // range that holds every such point, and a few more.
  WalkRange Within(double x_lo, double x_hi, double y_lo, double y_hi) const;

 private:
  // Steps taken along the minor axis by point n.
  std::int64_t MinorSteps(std::int64_t n) const;

  WalkPoint a_;
  bool x_major_ = true;
  double major_sign_ = 1;
  double minor_sign_ = 1;
  std::int64_t major_steps_ = 0;
  std::int64_t minor_steps_ = 0;
};

}  // namespace qv::taskmanager
