#pragma once
// Estimate of the area a clean sub-task sweeps: a square brush of the
// cleaning width walks cell by cell along the sub-task's action points, and
// the grid cells it touches are counted once each.
#include <cstdint>
#include <map>
#include <string>

#include "absl/status/statusor.h"
#include "robot/task_center.pb.h"
#include "support/cell_set.h"
#include "support/memory_budget.h"

namespace qv::support {

// A grid cell: column x, row y.
struct Pose {
  int64_t x = 0;
  int64_t y = 0;

  friend bool operator==(const Pose&, const Pose&) = default;
};

// A position in cells, not rounded.
struct Point {
  double x = 0;
  double y = 0;
};

// One segment of a path, from start to end.
struct Line {
  Point start;
  Point end;
};

// Perpendicular distance from a cell to the line through the segment's ends.
double DistanceToLine(const Pose& cell, const Line& line);

// The next cell of the walk from `current` toward `target` along `line`,
// stepping dx and dy (each -1, 0 or +1) per axis.
Pose GetNextPose(const Pose& current, const Pose& target, const Line& line, int dx, int dy);

// The sweep state of one sub-task.
class CleanArea {
 public:
  // The visited cells may take up to `max_bytes`.
  CleanArea(const Pose& start, int64_t half_width, int64_t max_bytes)
      : visited_(start.x, start.y, max_bytes), current_(start), half_width_(half_width) {}

  // Sweeps the brush from the current cell to the cell of the line's end;
  // false, with the walk stopped, when the visited cells would take more
  // than their bytes.
  bool CalcArea(const Line& line);

  int64_t Count() const { return count_; }
  const Pose& Current() const { return current_; }

 private:
  bool Mark(const Pose& cell);

  CellSet visited_;
  int64_t count_ = 0;
  Pose current_;
  int64_t half_width_;
};

// The most cells the brush may visit (repeats included) for one task: the
// path's length in cells times the brush's cells per step. Far above any
// real floor; it bounds the time and memory of an estimate.
inline constexpr int64_t kMaxBrushCells = int64_t{1} << 24;

// The most bytes the visited cells of one estimate may take, and the most
// that all estimates running at once may take together.
inline constexpr int64_t kMaxVisitedBytes = int64_t{48} << 20;
inline constexpr int64_t kVisitedBudgetBytes = 2 * kMaxVisitedBytes;

// The process-wide budget of kVisitedBudgetBytes for the visited cells.
MemoryBudget& CleanAreaBudget();

// Cells swept per clean sub-task, keyed by the sub-task's uuid text. Width
// and resolution are in metres (resolution per cell). A sub-task whose path
// cannot be placed on the grid (a coordinate that is not finite or too far
// out for a cell index) has no entry; a brush of negative half width touches
// no cell, so every other sub-task counts 0 without a walk. Paths whose
// brush would visit more than `max_brush_cells` (at most kMaxBrushCells) in
// all are refused before any is walked. Before walking, an estimate takes
// from `budget` what its visited cells may need, at most kMaxVisitedBytes,
// waiting while estimates running at once hold the rest; a walk whose
// visited cells would need more is refused.
absl::StatusOr<std::map<std::string, int64_t>> GetSubTaskCleanArea(const task_center::TaskDesc& task, double width,
                                                                   double resolution,
                                                                   int64_t max_brush_cells = kMaxBrushCells,
                                                                   MemoryBudget& budget = CleanAreaBudget());

}  // namespace qv::support
