#include "support/cleaned_area.h"

#include <limits>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testkit/waits.h"

namespace qv::support {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr double kResolution = 0.05;

using Path = std::vector<std::pair<double, double>>;

task_center::SubTaskDesc CleanSubTask(const std::string& uuid, const Path& path) {
  task_center::SubTaskDesc sub_task;
  sub_task.set_uuid(uuid);
  sub_task.set_type(task_center::SubTaskDescTypeClean);
  task_center::ActionData* data = sub_task.mutable_action_zone()->mutable_action_data();
  for (const auto& [x, y] : path) {
    task_center::ActionPoint* point = data->add_action_pts();
    point->set_x(x);
    point->set_y(y);
  }
  return sub_task;
}

int64_t CountOf(const Path& path, double width) {
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("s", path);
  auto result = GetSubTaskCleanArea(task, width, kResolution);
  EXPECT_TRUE(result.ok()) << result.status();
  return result.ok() ? result->at("s") : -1;
}

struct SweepCase {
  const char* name;
  double width;
  Path path;
  int64_t cells;
};

class SweepTest : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepTest, CountsEachTouchedCellOnce) {
  EXPECT_EQ(CountOf(GetParam().path, GetParam().width), GetParam().cells);
}

INSTANTIATE_TEST_SUITE_P(WorkedCases, SweepTest,
                         ::testing::Values(SweepCase{"Horizontal", 0.1, {{0, 0}, {0.5, 0}}, 32},
                                           SweepCase{"VerticalDown", 0.1, {{0, 0}, {0, -0.5}}, 32},
                                           SweepCase{"Slanted", 0.1, {{0, 0}, {0.25, 0.1}}, 21},
                                           SweepCase{"Corner", 0.1, {{0, 0}, {0.5, 0}, {0.5, 0.5}}, 62},
                                           SweepCase{"ThereAndBack", 0.1, {{0, 0}, {0.5, 0}, {0, 0}}, 39},
                                           SweepCase{"ZeroHalfWidth", 0.05, {{0, 0}, {0.5, 0}}, 10},
                                           SweepCase{"BothEndsInCellZero", 0.1, {{-0.03, 0}, {0.03, 0}}, 0},
                                           // Half width 5 (4h+1 + 9(2h+1) cells): 0.6 / 0.05 * 0.5 is
                                           // 5.999999999999999, so it must not round up to 6 (142 cells).
                                           SweepCase{"HalfWidthFive", 0.5, {{0, 0}, {0.5, 0}}, 120},
                                           SweepCase{"HalfWidthTruncated", 0.6, {{0, 0}, {0.5, 0}}, 120},
                                           SweepCase{"HalfWidthTwo", 0.3, {{0, 0}, {0.5, 0}}, 54},
                                           // -0.05 / 0.05 * 0.5 is -0.5: truncated toward zero, a one-cell brush.
                                           SweepCase{"SmallNegativeWidth", -0.05, {{0, 0}, {0.5, 0}}, 10}),
                         [](const ::testing::TestParamInfo<SweepCase>& test) { return std::string(test.param.name); });

// Paths long enough to fill many tiles and grow the visited cells several
// times, on both sides of zero and far from it. Along an axis the first
// step adds the leading row and column (4h + 1 cells) and each later step a
// column (2h + 1); on the diagonal every step adds 4h + 1.
struct StripCase {
  const char* name;
  double width;
  std::pair<double, double> from;  // cells
  std::pair<int64_t, int64_t> step;
  int64_t steps;
  int64_t cells;
};

class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, CountsTheSweptStrip) {
  const StripCase& c = GetParam();
  const auto [x, y] = c.from;
  const double to_x = x + static_cast<double>(c.step.first * c.steps);
  const double to_y = y + static_cast<double>(c.step.second * c.steps);
  EXPECT_EQ(CountOf({{x * kResolution, y * kResolution}, {to_x * kResolution, to_y * kResolution}}, c.width), c.cells);
}

INSTANTIATE_TEST_SUITE_P(
    LongPaths, StripTest,
    ::testing::Values(StripCase{"EastHalfWidthFive", 0.5, {0.5, 0.5}, {1, 0}, 200'000, 21 + 199'999 * 11},
                      StripCase{"WestFarOut", 0.3, {-4'000'000.5, 7'000'000.5}, {-1, 0}, 100'000, 9 + 99'999 * 5},
                      // Crossing zero, one step fewer: -0.5 and 0.5 both lie in cell 0.
                      StripCase{"NorthOneCellAcrossZero", 0.05, {0.5, -300'000.5}, {0, 1}, 1'000'000, 999'999},
                      StripCase{"DiagonalHalfWidthOne", 0.1, {0.5, 2.5}, {1, 1}, 300'000, 300'000 * 5},
                      StripCase{"DiagonalDownLeft", 0.3, {10.5, -10.5}, {-1, -1}, 100'000, 100'000 * 9}),
    [](const ::testing::TestParamInfo<StripCase>& test) { return std::string(test.param.name); });

TEST(GetNextPose, HorizontalStepWinsWhereItLiesNearerTheLine) {
  const Line line{{0, 0}, {5, 2}};
  const Pose target{5, 2};
  std::vector<std::pair<int64_t, int64_t>> walk;
  Pose current{0, 0};
  for (int step = 0; step < 10 && !(current == target); ++step) {
    current = GetNextPose(current, target, line, 1, 1);
    walk.emplace_back(current.x, current.y);
  }
  EXPECT_THAT(walk, ElementsAre(Pair(1, 0), Pair(2, 1), Pair(3, 1), Pair(4, 2), Pair(5, 2)));
}

TEST(GetNextPose, JumpsToTargetWhenNoDistanceIsANumber) {
  // A line through one point has no direction: every distance is NaN.
  const Line degenerate{{0, 0}, {0, 0}};
  const Pose target{3, 4};
  const Pose next = GetNextPose({0, 0}, target, degenerate, 1, 1);
  EXPECT_EQ(next, target);
}

TEST(GetSubTaskCleanArea, KeepsOnlyCleanSubTasksWithActionPoints) {
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("single", {{0.2, 0.3}});
  *task.add_sub_task() = CleanSubTask("no-points", {});
  task_center::SubTaskDesc no_data = CleanSubTask("no-data", {});
  no_data.mutable_action_zone()->clear_action_data();
  *task.add_sub_task() = no_data;
  task_center::SubTaskDesc no_zone = CleanSubTask("no-zone", {});
  no_zone.clear_action_zone();
  *task.add_sub_task() = no_zone;
  task_center::SubTaskDesc station = CleanSubTask("station", {{0, 0}, {0.5, 0}});
  station.set_type(task_center::SubTaskDescTypeStation);
  *task.add_sub_task() = station;

  EXPECT_THAT(*GetSubTaskCleanArea(task, 0.1, kResolution), ElementsAre(Pair("single", 0)));
}

TEST(GetSubTaskCleanArea, LaterSubTaskWithSameUuidReplacesEarlier) {
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("same", {{0, 0}, {0.5, 0}});
  *task.add_sub_task() = CleanSubTask("other", {{0, 0}, {0.05, 0}});
  *task.add_sub_task() = CleanSubTask("same", {{0, 0}, {0, -0.5}, {0, 0}});
  // Each sub-task has its own visited set: "other" is not reduced by "same".
  EXPECT_THAT(*GetSubTaskCleanArea(task, 0.1, kResolution), ElementsAre(Pair("other", 5), Pair("same", 39)));
}

TEST(GetSubTaskCleanArea, LaterUnwalkedSubTaskWithSameUuidReplacesEarlier) {
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("same", {{0, 0}, {0.5, 0}});
  *task.add_sub_task() = CleanSubTask("same", {{0.2, 0.3}});
  EXPECT_THAT(*GetSubTaskCleanArea(task, 0.1, kResolution), ElementsAre(Pair("same", 0)));
}

// A brush of negative half width touches no cell: every placeable path
// counts 0 at once, however long, and no memory is taken for a walk.
TEST(GetSubTaskCleanArea, NegativeHalfWidthCountsZeroWithoutWalking) {
  const double inf = std::numeric_limits<double>::infinity();
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("far", {{0, 0}, {1e7, 0}, {1e7, -1e7}, {-1e10, 1e10}});
  *task.add_sub_task() = CleanSubTask("single", {{0.2, 0.3}});
  *task.add_sub_task() = CleanSubTask("off-grid", {{0, 0}, {inf, 0}});
  for (double width : {-0.1, -0.3, -1e9}) {
    SCOPED_TRACE(width);
    MemoryBudget budget(1 << 20);
    auto result = GetSubTaskCleanArea(task, width, kResolution, kMaxBrushCells, budget);
    ASSERT_TRUE(result.ok()) << result.status();
    EXPECT_THAT(*result, ElementsAre(Pair("far", 0), Pair("single", 0)));
    EXPECT_EQ(budget.peak_bytes(), 0);
  }
}

// The visited cells of a walk stay within what the estimate took from the
// budget; a walk that would need more is refused.
TEST(GetSubTaskCleanArea, WalksNeedingMoreThanTheBudgetAreRefused) {
  MemoryBudget small(64 << 10);
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("short", {{0, 0}, {0.5, 0}});
  EXPECT_THAT(*GetSubTaskCleanArea(task, 0.1, kResolution, kMaxBrushCells, small), ElementsAre(Pair("short", 32)));
  *task.add_sub_task() = CleanSubTask("long", {{0, 0}, {5000, 0}});
  auto result = GetSubTaskCleanArea(task, 0.1, kResolution, kMaxBrushCells, small);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(result.status().message(), "clean area: the cells swept by sub task long take more than 65536 bytes");
  EXPECT_LE(small.peak_bytes(), 64 << 10);
}

// Estimates that arrive at once wait for their share of the budget, none
// holding part of it while it waits, and all end with their counts.
TEST(GetSubTaskCleanArea, EstimatesAtOnceShareTheBudget) {
  constexpr int kEstimates = 6;
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("s", {{0, 0}, {0.5, 0}});  // 10 steps of 6 brush cells
  const int64_t share = CellSet::MostBytes(60);
  MemoryBudget budget(2 * share);
  std::optional<MemoryBudget::Share> held(budget.Take(2 * share));
  std::vector<std::optional<absl::StatusOr<std::map<std::string, int64_t>>>> results(kEstimates);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = GetSubTaskCleanArea(task, 0.1, kResolution, kMaxBrushCells, budget); });
  }
  EXPECT_TRUE(testkit::Eventually([&] { return budget.waits() >= kEstimates; }));
  EXPECT_EQ(budget.waits(), kEstimates);
  held.reset();
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value() && result->ok());
    EXPECT_THAT(**result, ElementsAre(Pair("s", 32)));
  }
  EXPECT_LE(budget.peak_bytes(), 2 * share);
}

TEST(GetSubTaskCleanArea, EmptyTaskGivesEmptyMap) {
  EXPECT_THAT(*GetSubTaskCleanArea(task_center::TaskDesc(), 0.5, kResolution), IsEmpty());
}

TEST(GetSubTaskCleanArea, PathOffTheGridHasNoEntry) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("infinite", {{0, 0}, {inf, 0}});
  *task.add_sub_task() = CleanSubTask("nan", {{nan, 0}, {0.5, 0}});
  *task.add_sub_task() = CleanSubTask("huge", {{0, 0}, {0, -1e300}});
  *task.add_sub_task() = CleanSubTask("fine", {{0, 0}, {0.5, 0}});
  EXPECT_THAT(*GetSubTaskCleanArea(task, 0.1, kResolution), ElementsAre(Pair("fine", 32)));
  // A resolution of zero leaves no usable brush.
  EXPECT_THAT(*GetSubTaskCleanArea(task, 0.1, 0), IsEmpty());
}

// The work is bounded per task before any path is walked: the brush's cells
// per step times the path's length in cells, summed over the sub-tasks.
TEST(GetSubTaskCleanArea, PathsBeyondTheWorkLimitAreRefused) {
  task_center::TaskDesc task;
  *task.add_sub_task() = CleanSubTask("first", {{0, 0}, {0.5, 0}});   // 10 steps of 6 cells
  *task.add_sub_task() = CleanSubTask("second", {{0, 0}, {0, 0.5}});  // as many
  struct Case {
    int64_t limit;
    const char* refused;  // the sub-task named, or null
  };
  for (const Case& c : {Case{120, nullptr}, Case{119, "second"}, Case{59, "first"}}) {
    SCOPED_TRACE(c.limit);
    auto result = GetSubTaskCleanArea(task, 0.1, kResolution, c.limit);
    if (c.refused == nullptr) {
      ASSERT_TRUE(result.ok()) << result.status();
      EXPECT_THAT(*result, ElementsAre(Pair("first", 32), Pair("second", 32)));
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.status().code(), absl::StatusCode::kResourceExhausted);
    EXPECT_EQ(result.status().message(), "clean area: the path up to sub task " + std::string(c.refused) +
                                             " takes more than " + std::to_string(c.limit) + " brush cells");
  }
  // A point a thousand kilometres away is refused at once with the default
  // limit, where the walk would need gigabytes.
  task_center::TaskDesc far;
  *far.add_sub_task() = CleanSubTask("far", {{0, 0}, {1e6, 0}});
  EXPECT_EQ(GetSubTaskCleanArea(far, 0.6, kResolution).status().code(), absl::StatusCode::kResourceExhausted);
}

}  // namespace
}  // namespace qv::support
