#include "taskmanager/render/paint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "taskmanager/render/walk.h"

namespace qv::taskmanager {
namespace {

absl::Status TooLarge() { return absl::ResourceExhaustedError(kLayoutTooLarge); }

// The first index of [lo, hi] where `holds` is true, for a predicate that is
// false and then true over the range; hi + 1 when it never is.
template <typename Predicate>
std::int64_t FirstTrue(std::int64_t lo, std::int64_t hi, Predicate holds) {
  while (lo <= hi) {
    const std::int64_t mid = lo + (hi - lo) / 2;
    if (holds(mid)) {
      hi = mid - 1;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

// Whole-number bounds [lo, hi] of a clip range in double, as indices.
std::pair<std::int64_t, std::int64_t> Clip(double lo, double hi, double min, double max) {
  lo = std::max(lo, min);
  hi = std::min(hi, max);
  if (!(lo <= hi)) return {0, -1};
  return {static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi)};
}

struct Disc {
  double cx;
  double cy;
  double r2;

  // getDistancePower(centre, cell) <= radius².
  bool Holds(double x, double y) const {
    const double dx = x - cx;
    const double dy = y - cy;
    return dx * dx + dy * dy <= r2;
  }
};

// Paints one disc; true when it covers the whole image, which makes the
// rest of its stroke paint nothing new.
absl::StatusOr<bool> PaintDisc(GrayCanvas& canvas, double cx, double cy, double radius) {
  const double x0 = std::round(cx - radius), x1 = std::round(cx + radius);
  const double y0 = std::round(cy - radius), y1 = std::round(cy + radius);
  const double right = canvas.width() - 1, bottom = canvas.height() - 1;
  if (x1 < 0 || x0 > right || y1 < 0 || y0 > bottom) return false;
  const Disc disc{cx, cy, radius * radius};
  // The squared distance grows with the distance along each axis, so a disc
  // that holds the four corner cells holds every cell between them.
  if (x0 <= 0 && x1 >= right && y0 <= 0 && y1 >= bottom && disc.Holds(0, 0) && disc.Holds(right, 0) &&
      disc.Holds(0, bottom) && disc.Holds(right, bottom)) {
    canvas.FillAll();
    return true;
  }
  const auto [xa, xb] = Clip(x0, x1, 0, right);
  const auto [row_first, row_last] = Clip(y0, y1, 0, bottom);
  if (!canvas.Spend(row_last - row_first + 1)) return TooLarge();
  // Left of the centre a row's cells hold from some column on, right of it
  // up to some column.
  const auto split =
      static_cast<std::int64_t>(std::clamp(std::floor(cx), static_cast<double>(xa) - 1, static_cast<double>(xb)));
  for (std::int64_t y = row_first; y <= row_last; ++y) {
    const auto holds = [&](std::int64_t x) { return disc.Holds(static_cast<double>(x), static_cast<double>(y)); };
    const std::int64_t first = FirstTrue(xa, split, holds);
    const std::int64_t last = FirstTrue(split + 1, xb, [&](std::int64_t x) { return !holds(x); }) - 1;
    const bool has_left = first <= split;
    const bool has_right = last > split;
    if (has_left || has_right) canvas.FillRow(y, has_left ? first : split + 1, has_right ? last : split);
  }
  return false;
}

}  // namespace

GrayCanvas::GrayCanvas(int width, int height, std::string& pixels, unsigned char value, std::int64_t budget)
    : width_(width), height_(height), pixels_(pixels), value_(value), budget_(budget) {}

void GrayCanvas::Set(double x, double y) {
  const double column = std::trunc(x), row = std::trunc(y);
  if (column < 0 || column >= width_ || row < 0 || row >= height_) return;
  pixels_[static_cast<std::size_t>(row) * width_ + static_cast<std::size_t>(column)] = static_cast<char>(value_);
}

void GrayCanvas::FillRow(std::int64_t y, std::int64_t x0, std::int64_t x1) {
  std::memset(pixels_.data() + static_cast<std::size_t>(y) * width_ + x0, value_,
              static_cast<std::size_t>(x1 - x0 + 1));
}

void GrayCanvas::FillAll() { std::memset(pixels_.data(), value_, pixels_.size()); }

bool GrayCanvas::Spend(std::int64_t steps) {
  if (steps > budget_) {
    budget_ = 0;
    return false;
  }
  budget_ -= steps;
  return true;
}

absl::Status PaintCircleStroke(GrayCanvas& canvas, const pose::Poses& points, double radius) {
  for (int i = 0; i + 1 < points.poses_size(); ++i) {
    const pose::Pose& from = points.poses(i);
    const pose::Pose& to = points.poses(i + 1);
    const LineWalk walk({from.x(), from.y()}, {to.x(), to.y()});
    // Only centres whose disc can reach the image.
    const WalkRange range = walk.Within(-radius - 1, canvas.width() + radius, -radius - 1, canvas.height() + radius);
    for (std::int64_t n = range.first; n <= range.last; ++n) {
      if (!canvas.Spend(1)) return TooLarge();
      const WalkPoint centre = walk.At(n);
      absl::StatusOr<bool> covers = PaintDisc(canvas, centre.x, centre.y, radius);
      if (!covers.ok()) return covers.status();
      if (*covers) return absl::OkStatus();
    }
  }
  return absl::OkStatus();
}

absl::Status PaintPolygon(GrayCanvas& canvas, const pose::Poses& corners) {
  const int n = corners.poses_size();
  double min_x = corners.poses(0).x(), max_x = min_x;
  double min_y = corners.poses(0).y(), max_y = min_y;
  for (const pose::Pose& corner : corners.poses()) {
    min_x = std::min(min_x, corner.x()), max_x = std::max(max_x, corner.x());
    min_y = std::min(min_y, corner.y()), max_y = std::max(max_y, corner.y());
  }
  const auto [col_first, col_last] = Clip(std::round(min_x), std::round(max_x), 0, canvas.width() - 1);
  const auto [row_first, row_last] = Clip(std::round(min_y), std::round(max_y), 0, canvas.height() - 1);
  if (col_first > col_last || row_first > row_last) return absl::OkStatus();
  if (!canvas.Spend((row_last - row_first + 1) * n)) return TooLarge();
  std::vector<double> crossings;
  crossings.reserve(n);
  for (std::int64_t row = row_first; row <= row_last; ++row) {
    const double y = static_cast<double>(row);
    // The edges that cross the row, each where a point left of it flips the
    // even-odd test.
    crossings.clear();
    for (int i = 0; i < n; ++i) {
      const pose::Pose& a = corners.poses(i);
      const pose::Pose& b = corners.poses((i + 1) % n);
      if ((a.y() <= y && b.y() > y) || (b.y() <= y && a.y() > y)) {
        crossings.push_back(a.x() + (b.x() - a.x()) * (y - a.y()) / (b.y() - a.y()));
      }
    }
    std::sort(crossings.begin(), crossings.end());
    // Cell x is inside when an odd number of crossings lie right of it; the
    // cells between crossings k-1 and k have m - k of them there.
    const std::size_t m = crossings.size();
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < m; ++k) {
      if ((m - k) % 2 == 0) continue;
      const double from = k == 0 ? -kInfinity : std::ceil(crossings[k - 1]);
      const double to = std::ceil(crossings[k]) - 1;
      const auto [first, last] = Clip(from, to, static_cast<double>(col_first), static_cast<double>(col_last));
      if (first <= last) canvas.FillRow(row, first, last);
    }
  }
  return absl::OkStatus();
}

absl::Status PaintWall(GrayCanvas& canvas, const pose::Pose& start, const pose::Pose& end) {
  const double floor_x = std::floor(std::min(start.x(), end.x())), ceil_x = std::ceil(std::max(start.x(), end.x()));
  const double floor_y = std::floor(std::min(start.y(), end.y())), ceil_y = std::ceil(std::max(start.y(), end.y()));
  const bool start_left = start.x() <= end.x();
  const pose::Pose& left = start_left ? start : end;
  const pose::Pose& right = start_left ? end : start;
  const double dyr = std::round(right.y() - left.y());
  const double dxr = std::round(right.x() - left.x());
  const double width = canvas.width(), height = canvas.height();

  if (dxr == 0) {
    // One cell wide, from the left point's row toward the right point's,
    // downwards too.
    const double x = std::round(left.x());
    if (x < 0 || x >= width) return absl::OkStatus();
    const double direction = dyr < 0 ? -1 : 1;
    const double k_lo = std::min((-1 - left.y()) * direction, (height - left.y()) * direction);
    const double k_hi = std::max((-1 - left.y()) * direction, (height - left.y()) * direction);
    const auto [first, last] = Clip(std::floor(k_lo) - 1, std::ceil(k_hi) + 1, 0, std::fabs(dyr));
    if (!canvas.Spend(last - first + 1)) return TooLarge();
    for (std::int64_t k = first; k <= last; ++k)
      canvas.Set(x, std::round(left.y() + direction * static_cast<double>(k)));
    return absl::OkStatus();
  }

  const double step = dyr == 0 ? 1 : std::min(std::fabs(dxr / dyr), 1.0);
  // Offsets s along X whose cell, or a neighbour of it, can be in the image.
  double s_lo = -1.5 - left.x(), s_hi = width + 0.5 - left.x();
  const double slope = dyr / dxr;
  if (slope == 0) {
    const double row = std::round(left.y());
    if (row < -1 || row > height) return absl::OkStatus();
  } else {
    const double a = (-1.5 - left.y()) / slope, b = (height + 0.5 - left.y()) / slope;
    s_lo = std::max(s_lo, std::min(a, b));
    s_hi = std::min(s_hi, std::max(a, b));
  }
  const auto [first, last] = Clip(std::floor(s_lo / step) - 2, std::ceil(s_hi / step) + 2, 0, std::ceil(dxr / step));
  if (!canvas.Spend((last - first + 1) * 3)) return TooLarge();
  for (std::int64_t t = first; t <= last; ++t) {
    const double s = static_cast<double>(t) * step;
    if (s > dxr) break;
    const double xs = left.x() + s;
    const double x = std::round(xs);
    const double y = std::round((xs - left.x()) * dyr / dxr + left.y());
    canvas.Set(x, y);
    if (step < 1) {
      if (floor_x <= x - 1) canvas.Set(x - 1, y);
      if (ceil_x >= x + 1) canvas.Set(x + 1, y);
    } else {
      if (floor_y <= y - 1) canvas.Set(x, y - 1);
      if (ceil_y >= y + 1) canvas.Set(x, y + 1);
    }
  }
  return absl::OkStatus();
}

}  // namespace qv::taskmanager
