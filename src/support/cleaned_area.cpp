#include "support/cleaned_area.h"

#include <algorithm>
#include <cmath>
#include <optional>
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

Point Scaled(const task_center::ActionPoint& point, double resolution) {
  return Point{point.x() / resolution, point.y() / resolution};
}

// The most steps of a walk along the action points, or none when a point
// cannot be placed on the grid.
std::optional<double> MostSteps(const task_center::ActionData& data, double resolution) {
  double steps = 0;
  std::optional<Pose> previous;
  for (const task_center::ActionPoint& p : data.action_pts()) {
    const Point scaled = Scaled(p, resolution);
    if (!Truncate(scaled.x) || !Truncate(scaled.y)) return std::nullopt;
    const Pose cell = CellOf(scaled);
    if (previous) {
      steps +=
          std::fabs(static_cast<double>(cell.x - previous->x)) + std::fabs(static_cast<double>(cell.y - previous->y));
    }
    previous = cell;
  }
  return steps;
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

bool CleanArea::Mark(const Pose& cell) {
  const CellSet::Added added = visited_.Add(cell.x, cell.y);
  if (added == CellSet::Added::kNew) ++count_;
  return added != CellSet::Added::kRefused;
}

bool CleanArea::CalcArea(const Line& line) {
  const int dx = Direction(line.start.x, line.end.x);
  const int dy = Direction(line.start.y, line.end.y);
  const Pose target = CellOf(line.end);
  const int64_t h = half_width_;
  while (Ahead(target.x - current_.x, dx) || Ahead(target.y - current_.y, dy)) {
    const Pose next = GetNextPose(current_, target, line, dx, dy);
    for (int64_t i = next.x - h; i <= next.x + h; ++i) {
      if (!Mark({i, next.y + dy * h})) return false;
    }
    for (int64_t j = next.y - h; j <= next.y + h; ++j) {
      if (!Mark({next.x + dx * h, j})) return false;
    }
    current_ = next;
  }
  return true;
}

MemoryBudget& CleanAreaBudget() {
  static MemoryBudget* const budget = new MemoryBudget(kVisitedBudgetBytes);
  return *budget;
}

absl::StatusOr<std::map<std::string, int64_t>> GetSubTaskCleanArea(const task_center::TaskDesc& task, double width,
                                                                   double resolution, int64_t max_brush_cells,
                                                                   MemoryBudget& budget) {
  std::map<std::string, int64_t> result;
  const std::optional<int64_t> half_width = Truncate(width / resolution * 0.5);
  if (!half_width) return result;
  // Within this limit a walk stays well inside the reach of its visited
  // cells: at most 2^23 steps, or 2^22 cells of half width.
  max_brush_cells = std::min(max_brush_cells, kMaxBrushCells);

  // The paths first, with the work they take: each step of the walk marks
  // the brush's leading row and column, none when the half width is
  // negative. A path without work counts 0 and is not walked.
  struct Path {
    const std::string* uuid;
    const task_center::ActionData* walked;  // null when it takes no work
  };
  std::vector<Path> paths;
  const double cells_per_step = *half_width < 0 ? 0.0 : 4.0 * static_cast<double>(*half_width) + 2.0;
  double work = 0;
  double most_path_work = 0;
  for (const task_center::SubTaskDesc& sub_task : task.sub_task()) {
    if (sub_task.type() != task_center::SubTaskDescTypeClean) continue;
    if (!sub_task.has_action_zone() || !sub_task.action_zone().has_action_data()) continue;
    const task_center::ActionData& data = sub_task.action_zone().action_data();
    if (data.action_pts_size() == 0) continue;

    const std::optional<double> steps = MostSteps(data, resolution);
    if (!steps) continue;
    const double path_work = *steps * cells_per_step;
    work += path_work;
    if (work > static_cast<double>(max_brush_cells)) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "clean area: the path up to sub task %s takes more than %d brush cells", sub_task.uuid(), max_brush_cells));
    }
    most_path_work = std::max(most_path_work, path_work);
    paths.push_back(Path{&sub_task.uuid(), path_work > 0 ? &data : nullptr});
  }

  // One sub-task is walked at a time, each marking at most its work in cells.
  std::optional<MemoryBudget::Share> share;
  if (most_path_work > 0) {
    share.emplace(budget.Take(std::min(kMaxVisitedBytes, CellSet::MostBytes(static_cast<int64_t>(most_path_work)))));
  }
  for (const auto& [uuid, walked] : paths) {
    if (walked == nullptr) {
      result[*uuid] = 0;
      continue;
    }
    const auto& points = walked->action_pts();
    Point from = Scaled(points[0], resolution);
    CleanArea area(CellOf(from), *half_width, share->bytes());
    for (int k = 1; k < points.size(); ++k) {
      const Point to = Scaled(points[k], resolution);
      if (!area.CalcArea(Line{from, to})) {
        return absl::ResourceExhaustedError(absl::StrFormat(
            "clean area: the cells swept by sub task %s take more than %d bytes", *uuid, share->bytes()));
      }
      from = to;
    }
    result[*uuid] = area.Count();
  }
  return result;
}

}  // namespace qv::support
