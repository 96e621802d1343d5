#include "taskmanager/render/walk.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::taskmanager {
namespace {

__extension__ typedef __int128 Int128;

// Widening of a computed index range, for the rounding of its bounds.
constexpr double kRangeMargin = 4;

// The steps s from `origin` in direction `sign` with origin + sign·s in
// [lo, hi].
std::pair<double, double> StepsBetween(double origin, double sign, double lo, double hi) {
  const double from = (lo - origin) * sign;
  const double to = (hi - origin) * sign;
  return {std::min(from, to), std::max(from, to)};
}

}  // namespace

// The walk of the error-term form (err = dx - dy; e2 = 2·err; a step in X
// when e2 > -dy, in Y when e2 < dx) steps along its major axis every time
// and along the minor axis at point n exactly
// ceil((2·minor·n - major) / (2·major)) times in all.
LineWalk::LineWalk(WalkPoint a, WalkPoint b) : a_(a) {
  const auto dx = static_cast<std::int64_t>(std::fabs(b.x - a.x));
  const auto dy = static_cast<std::int64_t>(std::fabs(b.y - a.y));
  const double sx = a.x > b.x ? -1 : 1;
  const double sy = a.y > b.y ? -1 : 1;
  x_major_ = dx >= dy;
  major_steps_ = x_major_ ? dx : dy;
  minor_steps_ = x_major_ ? dy : dx;
  major_sign_ = x_major_ ? sx : sy;
  minor_sign_ = x_major_ ? sy : sx;
}

std::int64_t LineWalk::MinorSteps(std::int64_t n) const {
  if (major_steps_ == 0) return 0;
  const Int128 numerator = Int128{2} * minor_steps_ * n - major_steps_;
  const Int128 denominator = Int128{2} * major_steps_;
  const Int128 steps = numerator >= 0 ? (numerator + denominator - 1) / denominator : -(-numerator / denominator);
  return static_cast<std::int64_t>(steps);
}

WalkPoint LineWalk::At(std::int64_t n) const {
  const double major = static_cast<double>(n) * major_sign_;
  const double minor = static_cast<double>(MinorSteps(n)) * minor_sign_;
  if (x_major_) return {a_.x + major, a_.y + minor};
  return {a_.x + minor, a_.y + major};
}

WalkRange LineWalk::Within(double x_lo, double x_hi, double y_lo, double y_hi) const {
  const double major_origin = x_major_ ? a_.x : a_.y;
  const double minor_origin = x_major_ ? a_.y : a_.x;
  auto [n_lo, n_hi] = x_major_ ? StepsBetween(major_origin, major_sign_, x_lo, x_hi)
                               : StepsBetween(major_origin, major_sign_, y_lo, y_hi);
  const auto [j_lo, j_hi] = x_major_ ? StepsBetween(minor_origin, minor_sign_, y_lo, y_hi)
                                     : StepsBetween(minor_origin, minor_sign_, x_lo, x_hi);
  if (minor_steps_ == 0) {
    if (j_lo > 0 || j_hi < 0) return {};
  } else {
    // The minor steps of point n lie within 1/2 of n·minor/major.
    const double slope = static_cast<double>(minor_steps_) / static_cast<double>(major_steps_);
    n_lo = std::max(n_lo, (j_lo - 0.5) / slope);
    n_hi = std::min(n_hi, (j_hi + 0.5) / slope);
  }
  n_lo = std::max(std::floor(n_lo) - kRangeMargin, 0.0);
  n_hi = std::min(std::ceil(n_hi) + kRangeMargin, static_cast<double>(Last()));
  if (!(n_lo <= n_hi)) return {};
  return {static_cast<std::int64_t>(n_lo), static_cast<std::int64_t>(n_hi)};
}

}  // namespace qv::taskmanager
