#include "support/cleaned_area.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::support {
namespace {

// Cell indices stay within ±2^53: exact as doubles, and their differences
// and brush offsets cannot overflow.
constexpr double kMaxCell = 9007199254740992.0;  // 2^53

// Truncation toward zero, refusing what is no cell index.
std::optional<int64_t> Truncate(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= kMaxCell) return std::nullopt;
  return static_cast<int64_t>(value);
}

Pose CellOf(const Point& point) { return Pose{static_cast<int64_t>(point.x), static_cast<int64_t>(point.y)}; }

int Direction(double from, double to) {
  if (to - from > 0) return 1;
  if (from == to) return 0;
  return -1;
}

// The target still lies ahead on an axis with step d.
bool Ahead(int64_t remaining, int d) { return d != 0 && remaining * d > 0; }

// The scaled action points of a sub-task, or none when one cannot be placed.
std::optional<std::vector<Point>> ScaledPoints(const task_center::ActionData& data, double resolution) {
  std::vector<Point> points;
  points.reserve(data.action_pts_size());
  for (const task_center::ActionPoint& p : data.action_pts()) {
    Point scaled{p.x() / resolution, p.y() / resolution};
    if (!Truncate(scaled.x) || !Truncate(scaled.y)) return std::nullopt;
    points.push_back(scaled);
  }
  return points;
}

}  // namespace

double DistanceToLine(const Pose& cell, const Line& line) {
  const double cx = static_cast<double>(cell.x);
  const double cy = static_cast<double>(cell.y);
  const double x1 = line.start.x, y1 = line.start.y, x2 = line.end.x, y2 = line.end.y;
  const double numerator = std::fabs(cx * (y2 - y1) - cy * (x2 - x1) + y1 * x2 - x1 * y2);
  return numerator / std::sqrt((y2 - y1) * (y2 - y1) + (x2 - x1) * (x2 - x1));
}

Pose GetNextPose(const Pose& current, const Pose& target, const Line& line, int dx, int dy) {
  const bool ahead_x = Ahead(target.x - current.x, dx);
  const bool ahead_y = Ahead(target.y - current.y, dy);
  Pose result = target;
  double best = 100;
  // Ties keep the earlier candidate; a NaN distance never wins.
  auto consider = [&](const Pose& candidate) {
    const double distance = DistanceToLine(candidate, line);
    if (distance < best) {
      result = candidate;
      best = distance;
    }
  };
  if (ahead_x && ahead_y) consider({current.x + dx, current.y + dy});
  if (ahead_x) consider({current.x + dx, current.y});
  if (ahead_y) consider({current.x, current.y + dy});
  return result;
}

void CleanArea::Mark(const Pose& cell) {
  if (visited_.insert(cell).second) ++count_;
}

void CleanArea::CalcArea(const Line& line) {
  const int dx = Direction(line.start.x, line.end.x);
  const int dy = Direction(line.start.y, line.end.y);
  const Pose target = CellOf(line.end);
  const int64_t h = half_width_;
  while (Ahead(target.x - current_.x, dx) || Ahead(target.y - current_.y, dy)) {
    const Pose next = GetNextPose(current_, target, line, dx, dy);
    for (int64_t i = next.x - h; i <= next.x + h; ++i) Mark({i, next.y + dy * h});
    for (int64_t j = next.y - h; j <= next.y + h; ++j) Mark({next.x + dx * h, j});
    current_ = next;
  }
}

absl::StatusOr<std::map<std::string, int64_t>> GetSubTaskCleanArea(const task_center::TaskDesc& task, double width,
                                                                   double resolution, int64_t max_brush_cells) {
  std::map<std::string, int64_t> result;
  const std::optional<int64_t> half_width = Truncate(width / resolution * 0.5);
  if (!half_width) return result;

  // The paths first, with the work they take: each step of the walk marks
  // the brush's leading row and column.
  std::vector<std::pair<const std::string*, std::vector<Point>>> paths;
  const double cells_per_step = 4.0 * static_cast<double>(*half_width) + 2.0;
  double work = 0;
  for (const task_center::SubTaskDesc& sub_task : task.sub_task()) {
    if (sub_task.type() != task_center::SubTaskDescTypeClean) continue;
    if (!sub_task.has_action_zone() || !sub_task.action_zone().has_action_data()) continue;
    const task_center::ActionData& data = sub_task.action_zone().action_data();
    if (data.action_pts_size() == 0) continue;

    std::optional<std::vector<Point>> points = ScaledPoints(data, resolution);
    if (!points) continue;
    for (size_t k = 1; k < points->size(); ++k) {
      const Pose from = CellOf((*points)[k - 1]);
      const Pose to = CellOf((*points)[k]);
      const double steps =
          std::fabs(static_cast<double>(to.x - from.x)) + std::fabs(static_cast<double>(to.y - from.y));
      work += steps * cells_per_step;
    }
    if (work > static_cast<double>(max_brush_cells)) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "clean area: the path up to sub task %s takes more than %d brush cells", sub_task.uuid(), max_brush_cells));
    }
    paths.emplace_back(&sub_task.uuid(), *std::move(points));
  }

  for (const auto& [uuid, points] : paths) {
    CleanArea area(CellOf(points.front()), *half_width);
    for (size_t k = 1; k < points.size(); ++k) area.CalcArea(Line{points[k - 1], points[k]});
    result[*uuid] = area.Count();
  }
  return result;
}

}  // namespace qv::support
