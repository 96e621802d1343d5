/*
 * Checks how cloud edit layouts become painted map pixels and a YAML document. Small builders make
 * layouts, one function call or a zone render paints them, and the result is decoded back into a
 * set of the cells that hold 255, which is compared with cells stated by hand or computed by a
 * slow rasteriser kept here. Layouts start with y counted from the bottom edge; the flip rewrites
 * them in place to image rows, so tests that skip the flip give image rows directly. The zone
 * tests run on record files under a scratch root, where the image step comes first and the
 * document step then writes whatever rows it left in the shared layouts.
 */
#include "taskmanager/render/edit_layout.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "cloud/operate_zone.pb.h"
#include "support/uuid.h"
#include "taskmanager/pnm/image.h"
#include "taskmanager/render/edit_layout_yaml.h"
#include "taskmanager/render/fusion.h"
#include "taskmanager/render/paint.h"
#include "taskmanager/render/walk.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/content.h"
#include "testkit/proc_kb.h"
#include "testkit/record_root.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::EditLayouts;
using ::testing::HasSubstr;
using Cell = std::pair<int, int>;  // column, row
using Cells = std::set<Cell>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

pose::Pose P(double x, double y, double yaw = 0) {
  pose::Pose pose;
  pose.set_x(x);
  pose.set_y(y);
  pose.set_yaw(yaw);
  return pose;
}

pose::Poses Ps(std::initializer_list<pose::Pose> poses) {
  pose::Poses out;
  for (const pose::Pose& pose : poses) *out.add_poses() = pose;
  return out;
}

// The parse result is dereferenced unchecked, so pass well-formed UUID text only.
support::UUID Id(std::string_view text) { return *support::UUID::Parse(text); }

// Takes plain integers so that tests can pass numbers outside the enums, such as type 42 or shape
// 9. No pose field is set, so a bare result also serves as a shape whose geometry is absent. Each
// layout gets the same id, which the document tests replace where the id matters.
EditLayouts Layout(int type, int desc_type) {
  EditLayouts layout;
  *layout.mutable_id() = fixtures::PbId("5f0b7a3c-1d2e-4f60-8a9b-0c1d2e3f4a5b");
  layout.set_type(static_cast<manage_task_map::EditLayoutType>(type));
  layout.set_desc_type(static_cast<manage_task_map::EditLayoutDescType>(desc_type));
  return layout;
}

EditLayouts Block(int type, pose::Poses corners) {
  EditLayouts layout = Layout(type, manage_task_map::block);
  *layout.mutable_rectangle() = std::move(corners);
  return layout;
}

EditLayouts Stroke(int type, pose::Poses points, float radius) {
  EditLayouts layout = Layout(type, manage_task_map::circle);
  *layout.mutable_points() = std::move(points);
  layout.set_radius(radius);
  return layout;
}

EditLayouts Wall(int type, pose::Pose start, pose::Pose end) {
  EditLayouts layout = Layout(type, manage_task_map::virtualWall);
  *layout.mutable_start_point() = start;
  *layout.mutable_end_point() = end;
  return layout;
}

// Builds a raw graymap with maximum 255: Gray(2, 2) is the header "P5\n2 2\n255\n" followed by
// four bytes. Keep the fill below 255, since Painted takes 255 as the mark of a painted cell.
std::string Gray(int width, int height, char fill = 0) {
  return "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n" +
         std::string(static_cast<std::size_t>(width) * height, fill);
}

// The pixels of a rendered image that are 255.
Cells Painted(const std::string& file) {
  // An image that does not decode fails the test here and yields an empty set. The failed
  // expectation matters for cases that expect no cells, which the empty set alone would satisfy.
  absl::StatusOr<PnmImage> image = DecodePnm(file);
  EXPECT_TRUE(image.ok()) << image.status();
  Cells cells;
  if (!image.ok()) return cells;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      // Samples lie row by row, so the cell in column x of row y is at y * width + x. The cast is
      // needed because char may be signed, and a painted byte would then compare as -1 instead of
      // 255.
      if (static_cast<unsigned char>(image->samples[y * image->width + x]) == 255) cells.insert({x, y});
    }
  }
  return cells;
}

// Both ends are included and the columns come first: Rect(2, 4, 5, 7) is columns 2 to 4 in rows 5
// to 7, nine cells.
Cells Rect(int x0, int x1, int y0, int y1) {
  Cells cells;
  for (int x = x0; x <= x1; ++x) {
    for (int y = y0; y <= y1; ++y) cells.insert({x, y});
  }
  return cells;
}

Cells Union(Cells a, const Cells& b) {
  a.insert(b.begin(), b.end());
  return a;
}

// The cloud's layouts flipped and painted into a 10 x 10 black image.
absl::StatusOr<std::string> Render(std::vector<EditLayouts>& layouts, const std::string& image = Gray(10, 10)) {
  // The flip changes the caller's vector, turning y into height - y, and painting then uses those
  // rows. A second call on the same vector would flip the rows back, so give each call fresh
  // layouts.
  if (absl::Status flipped = ChangeCoordinateFromLeftBottomToUppon(image, &layouts); !flipped.ok()) return flipped;
  return FusionEditLayout(image, &layouts);
}

// ---- The rasterisers as first described, one cell at a time, to compare
// the clipped painters with.
namespace reference {

struct Point {
  double x, y;
};

// An integer error walk between two points that keeps the fraction of the start. The differences
// are cut to whole steps, and the walk stops once it is less than one cell from the end on both
// axes, so the end itself may be missing: from x 0 to 2.75 it gives 0, 1, 2. From (3, 7) to (5, 7)
// it gives columns 3, 4 and 5.
std::vector<Point> LinePoints(Point a, Point b) {
  const auto dx = static_cast<std::int64_t>(std::fabs(b.x - a.x));
  const auto dy = static_cast<std::int64_t>(std::fabs(b.y - a.y));
  std::int64_t err = dx - dy;
  const double sx = a.x > b.x ? -1 : 1, sy = a.y > b.y ? -1 : 1;
  double x = a.x, y = a.y;
  std::vector<Point> out;
  // The cap bounds the loop; a walk that reaches it returns an empty list, which LineWalkTest
  // skips and Paint treats as a segment without cells.
  for (int guard = 0; guard < 100000; ++guard) {
    out.push_back({x, y});
    if (std::fabs(x - b.x) < 1 && std::fabs(y - b.y) < 1) return out;
    // Both tests below must use the error as it was before this step. Reading it again after the x
    // move would change which steps also move y.
    const std::int64_t e2 = 2 * err;
    if (e2 > -dy) err -= dy, x += sx;
    if (e2 < dx) err += dx, y += sy;
  }
  return {};  // never ended
}

// Tests each whole cell of the rounded bounding box, counting the rim as inside. With centre (3,
// 7) and radius 1 the box is columns 2 to 4 by rows 6 to 8; its corners have squared distance 2
// and drop out, leaving five cells.
void Circle(Point c, double r, std::vector<Point>& cells) {
  const double x0 = std::round(c.x - r), y0 = std::round(c.y - r), x1 = std::round(c.x + r), y1 = std::round(c.y + r);
  for (double x = x0; x <= x1; ++x) {
    for (double y = y0; y <= y1; ++y) {
      if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= r * r) cells.push_back({x, y});
    }
  }
}

// Counts the edges that cross the row of q to its right; an odd count means inside. The modulo
// below joins the last corner to the first, so corners are given without repeating the first.
bool InPolygon(const pose::Poses& p, Point q) {
  const int n = p.poses_size();
  bool inside = false;
  for (int i = 0; i < n; ++i) {
    const pose::Pose& a = p.poses(i);
    const pose::Pose& b = p.poses((i + 1) % n);
    // An edge covers its lower end but not its upper one. A corner where two edges meet going the
    // same way is thus counted once, and a level edge is skipped, which keeps the division below
    // from having a zero divisor. For corners at rows 5 and 8, row 5 is in and row 8 is out.
    if ((a.y() <= q.y && b.y() > q.y) || (b.y() <= q.y && a.y() > q.y)) {
      if (q.x < a.x() + (b.x() - a.x()) * (q.y - a.y()) / (b.y() - a.y())) inside = !inside;
    }
  }
  return inside;
}

// Works for polygons of more than four corners too, but needs at least one, as the first corner
// seeds the bounds. The rounded box limits the cells tried; InPolygon decides which of them count.
void Rectangle(const pose::Poses& p, std::vector<Point>& cells) {
  double min_x = p.poses(0).x(), max_x = min_x, min_y = p.poses(0).y(), max_y = min_y;
  for (const pose::Pose& c : p.poses()) {
    min_x = std::min(min_x, c.x()), max_x = std::max(max_x, c.x());
    min_y = std::min(min_y, c.y()), max_y = std::max(max_y, c.y());
  }
  for (double x = std::round(min_x); x <= std::round(max_x); ++x) {
    for (double y = std::round(min_y); y <= std::round(max_y); ++y) {
      if (InPolygon(p, {x, y})) cells.push_back({x, y});
    }
  }
}

void Line(const pose::Pose& s, const pose::Pose& e, std::vector<Point>& cells) {
  const double floor_x = std::floor(std::min(s.x(), e.x())), ceil_x = std::ceil(std::max(s.x(), e.x()));
  const double floor_y = std::floor(std::min(s.y(), e.y())), ceil_y = std::ceil(std::max(s.y(), e.y()));
  // Orders the ends from left to right. With equal x the start stays first, so for a vertical wall
  // the direction in which it was drawn decides the sign of dyr.
  const pose::Pose& l = s.x() <= e.x() ? s : e;
  const pose::Pose& r = s.x() <= e.x() ? e : s;
  const double dyr = std::round(r.y() - l.y()), dxr = std::round(r.x() - l.x());
  // A wall that rounds to no width would divide by zero in the slope below, so it is walked by
  // rows instead. The loop runs upwards in y: with dyr negative it emits nothing.
  if (dxr == 0) {
    for (double k = 0; k <= dyr; ++k) cells.push_back({std::round(l.x()), std::round(l.y() + k)});
    return;
  }
  // Steep walls advance by a fraction of a column so that no row is skipped. From (4, 9) to (5,
  // 3), dxr is 1 and dyr is -6, so the step is 1/6 and t runs 0 to 6 through rows 9 down to 3. A
  // level wall divides by zero in floating point, giving infinity, which min turns into 1.
  const double step = std::min(std::fabs(dxr / dyr), 1.0);
  for (int t = 0; t * step <= dxr; ++t) {
    const double xs = l.x() + t * step;
    const double x = std::round(xs), y = std::round((xs - l.x()) * dyr / dxr + l.y());
    cells.push_back({x, y});
    // Thickens the line across its main direction, sideways when steep and up and down otherwise,
    // but not beyond the box of the two ends. The wall from (4, 9) to (5, 3) therefore fills
    // columns 4 and 5 in rows 3 to 9, while a level wall on a whole row gains nothing.
    if (step < 1) {
      if (floor_x <= x - 1) cells.push_back({x - 1, y});
      if (ceil_x >= x + 1) cells.push_back({x + 1, y});
    } else {
      if (floor_y <= y - 1) cells.push_back({x, y - 1});
      if (ceil_y >= y + 1) cells.push_back({x, y + 1});
    }
  }
}

// The cells of an erase layout that fall in a width x height image.
Cells Paint(const EditLayouts& layout, int width, int height) {
  // Looks at the shape and not at the type, so hand it erase layouts only. A circle layout needs
  // two points to form a segment; with one point the walk stays empty. Shapes other than circle
  // and block are drawn as walls.
  std::vector<Point> cells;
  if (layout.desc_type() == manage_task_map::circle) {
    std::vector<Point> walk;
    for (int i = 0; i + 1 < layout.points().poses_size(); ++i) {
      const pose::Pose& a = layout.points().poses(i);
      const pose::Pose& b = layout.points().poses(i + 1);
      for (Point p : LinePoints({a.x(), a.y()}, {b.x(), b.y()})) walk.push_back(p);
    }
    for (Point c : walk) Circle(c, layout.radius(), cells);
  } else if (layout.desc_type() == manage_task_map::block) {
    Rectangle(layout.rectangle(), cells);
  } else {
    Line(layout.start_point(), layout.end_point(), cells);
  }
  Cells inside;
  // The rasterisers above do not clip, so cells outside the image are dropped here. The set also
  // merges cells that were emitted more than once by overlapping discs or thickened lines.
  for (Point c : cells) {
    const double x = std::trunc(c.x), y = std::trunc(c.y);
    if (x >= 0 && x < width && y >= 0 && y < height) inside.insert({static_cast<int>(x), static_cast<int>(y)});
  }
  return inside;
}

}  // namespace reference

// ---- The three 10 x 10 renderings and their neighbours.

struct RenderCase {
  const char* name;
  // Given in cloud rows, with y counted from the bottom edge, while the painted cells below are in
  // image rows.
  EditLayouts layout;
  Cells painted;
};

class RenderOnTenByTenTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderOnTenByTenTest, PaintsTheseCells) {
  // The parameter is copied because Render flips the layouts in place, and test parameters are
  // const.
  std::vector<EditLayouts> layouts = {GetParam().layout};
  absl::StatusOr<std::string> image = Render(layouts);
  ASSERT_TRUE(image.ok()) << image.status();
  EXPECT_EQ(Painted(*image), GetParam().painted);
}

// Image rows are 10 - y: the block's y values 2 and 5 become rows 8 and 5, and a wall at y 0 lands
// on row 10, one past the last. The steep wall is compared with the reference drawn from its
// flipped ends (4, 9) and (5, 3). The downward vertical wall has its cells written by hand, since
// after the flip it runs from row 8 to row 2, for which reference::Line emits nothing.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RenderOnTenByTenTest,
    ::testing::Values(
        // Corners at rows 8 and 5 after the flip; column 5 and row 8 are out
        // by the even-odd rule.
        RenderCase{"erase_block", Block(manage_task_map::erase, Ps({P(2, 2), P(5, 2), P(5, 5), P(2, 5)})),
                   Rect(2, 4, 5, 7)},
        // The walk (3, 7), (4, 7), (5, 7) with a five-cell disc at each.
        RenderCase{"erase_circle", Stroke(manage_task_map::erase, Ps({P(3, 3), P(5, 3)}), 1),
                   Union(Rect(2, 6, 7, 7), Union(Rect(3, 5, 6, 6), Rect(3, 5, 8, 8)))},
        // No height, so no neighbour cells.
        RenderCase{"erase_wall", Wall(manage_task_map::erase, P(2, 2), P(8, 2)), Rect(2, 8, 8, 8)},
        RenderCase{"steep_wall_thickened", Wall(manage_task_map::erase, P(4, 1), P(5, 7)),
                   reference::Paint(Wall(manage_task_map::erase, P(4, 9), P(5, 3)), 10, 10)},
        RenderCase{"upward_vertical_wall", Wall(manage_task_map::erase, P(5, 8), P(5, 2)), Rect(5, 5, 2, 8)},
        // The same wall drawn downwards paints the same cells.
        RenderCase{"downward_vertical_wall", Wall(manage_task_map::erase, P(5, 2), P(5, 8)), Rect(5, 5, 2, 8)},
        RenderCase{"circle_of_one_point", Stroke(manage_task_map::erase, Ps({P(5, 5)}), 3), Cells{}},
        RenderCase{"circle_without_points", Layout(manage_task_map::erase, manage_task_map::circle), Cells{}},
        RenderCase{"block_without_rectangle", Layout(manage_task_map::erase, manage_task_map::block), Cells{}},
        RenderCase{"unknown_shape", Layout(manage_task_map::erase, 7), Cells{}},
        RenderCase{"forbidden_block_not_painted",
                   Block(manage_task_map::forbidden, Ps({P(2, 2), P(5, 2), P(5, 5), P(2, 5)})), Cells{}},
        RenderCase{"bottom_edge_lands_outside", Wall(manage_task_map::erase, P(0, 0), P(9, 0)), Cells{}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ChangeCoordinateTest, FlipsEveryPoseAndKeepsXAndYaw) {
  std::vector<EditLayouts> layouts = {
      Block(manage_task_map::erase, Ps({P(2, 2, 0.5), P(5, 0)})), Wall(manage_task_map::forbidden, P(1, 10), P(3, 4)),
      Stroke(manage_task_map::uncleanable, Ps({P(7, 3)}), 1), Layout(manage_task_map::erase, manage_task_map::block)};
  // The image is 4 wide and 10 high so that using the width by mistake would show: y 2 must become
  // 8, not 2. The edges swap as well, 0 to 10 and 10 to 0.
  ASSERT_TRUE(ChangeCoordinateFromLeftBottomToUppon(Gray(4, 10), &layouts).ok());
  EXPECT_EQ(layouts[0].rectangle().poses(0).y(), 8);
  EXPECT_EQ(layouts[0].rectangle().poses(0).x(), 2);
  EXPECT_EQ(layouts[0].rectangle().poses(0).yaw(), 0.5);
  EXPECT_EQ(layouts[0].rectangle().poses(1).y(), 10);
  EXPECT_EQ(layouts[1].start_point().y(), 0);
  EXPECT_EQ(layouts[1].end_point().y(), 6);
  EXPECT_EQ(layouts[2].points().poses(0).y(), 7);
  // Absent poses stay absent.
  EXPECT_FALSE(layouts[3].has_start_point());
  // Presence is checked because a protobuf mutable accessor creates the field it is asked for, so
  // a flip that touched unset poses would leave empty ones behind.
  EXPECT_FALSE(layouts[3].has_rectangle());
}

TEST(ChangeCoordinateTest, UnreadableHeaderChangesNothing) {
  std::vector<EditLayouts> layouts = {Wall(manage_task_map::erase, P(1, 2), P(3, 4))};
  // The height comes from the header, so without a readable one there is nothing to flip by and
  // the layouts must stay as they were.
  EXPECT_FALSE(ChangeCoordinateFromLeftBottomToUppon("not an image", &layouts).ok());
  EXPECT_EQ(layouts[0].start_point().y(), 2);
}

// ---- The painters against the rasterisers as described, on shapes in and
// around a 20 x 15 image.

class PainterMatchesReferenceTest : public ::testing::Test {
 protected:
  // Yields -6 to 26 in quarter steps, so shapes start and end on either side of the 20 x 15 image.
  // Quarters are exact in binary and include halves, which exercises the rounding of ties without
  // adding noise from inexact inputs.
  double Coordinate() { return std::uniform_int_distribution<int>(-24, 104)(random_) / 4.0; }
  pose::Pose RandomPose() { return P(Coordinate(), Coordinate()); }

  // Paints without the flip, so the layout's coordinates are already image rows, the same ones the
  // reference gets.
  void ExpectSame(const EditLayouts& layout) {
    std::vector<EditLayouts> layouts = {layout};
    absl::StatusOr<std::string> image = FusionEditLayout(Gray(kWidth, kHeight), &layouts);
    ASSERT_TRUE(image.ok()) << image.status();
    const Cells expected = reference::Paint(layout, kWidth, kHeight);
    EXPECT_EQ(Painted(*image), expected) << layout.ShortDebugString();
    // Counts the shapes that mark something. The tests demand a minimum at the end, because
    // agreement on shapes that all miss the image would prove nothing.
    if (!expected.empty()) ++painted_;
  }

  static constexpr int kWidth = 20;
  static constexpr int kHeight = 15;
  // The fixed seed makes a failure repeatable, and GoogleTest builds a new fixture for each test,
  // so one test's draws do not shift those of another.
  std::mt19937 random_{20240611};
  int painted_ = 0;  // shapes that reach the image
};

TEST_F(PainterMatchesReferenceTest, Strokes) {
  for (int i = 0; i < 150; ++i) {
    // Gives 0.25 to 6 in quarter steps. It starts at 1 and not 0 because a radius of zero is
    // rejected as a bad shape.
    const float radius = std::uniform_int_distribution<int>(1, 24)(random_) / 4.0f;
    pose::Poses points;
    const int count = std::uniform_int_distribution<int>(2, 4)(random_);
    for (int k = 0; k < count; ++k) *points.add_poses() = RandomPose();
    ExpectSame(Stroke(manage_task_map::erase, points, radius));
  }
  // Fractions that are not quarters.
  ExpectSame(Stroke(manage_task_map::erase, Ps({P(1.3, 2.7), P(17.9, 11.1), P(3.33, 14.2)}), 2.2f));
  EXPECT_GT(painted_, 100);
}

TEST_F(PainterMatchesReferenceTest, Polygons) {
  for (int i = 0; i < 150; ++i) {
    pose::Poses corners;
    // Three corners is the minimum, since a block with two is refused. Random corners often make
    // outlines that cross themselves, where the even-odd rule settles which parts are inside.
    const int count = std::uniform_int_distribution<int>(3, 7)(random_);
    for (int k = 0; k < count; ++k) *corners.add_poses() = RandomPose();
    ExpectSame(Block(manage_task_map::erase, corners));
  }
  EXPECT_GT(painted_, 100);
}

TEST_F(PainterMatchesReferenceTest, Walls) {
  for (int i = 0; i < 300; ++i) {
    const pose::Pose start = RandomPose(), end = RandomPose();
    // Must order the ends exactly as reference::Line does, ties included, or the skip below would
    // leave out the wrong walls.
    const pose::Pose& left = start.x() <= end.x() ? start : end;
    const pose::Pose& right = start.x() <= end.x() ? end : start;
    // A downward vertical wall paints nothing in the description; see the
    // vertical cases above.
    if (std::round(right.x() - left.x()) == 0 && std::round(right.y() - left.y()) < 0) continue;
    ExpectSame(Wall(manage_task_map::erase, start, end));
  }
  EXPECT_GT(painted_, 200);
}

// LineWalk finds the nth point of a walk directly instead of stepping to it. Its last index, each
// of its points and the index range it reports for a box are checked against the stepped list.
// Coordinates are quarters from -30 to 30, so exact comparison of doubles is meant.
TEST(LineWalkTest, MatchesTheStepByStepWalk) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> quarter(-120, 120);
  int compared = 0;
  for (int i = 0; i < 2000; ++i) {
    const reference::Point a{quarter(random) / 4.0, quarter(random) / 4.0};
    const reference::Point b{quarter(random) / 4.0, quarter(random) / 4.0};
    const std::vector<reference::Point> expected = reference::LinePoints(a, b);
    if (expected.empty()) continue;  // the step-by-step walk never ends
    ++compared;
    const LineWalk walk({a.x, a.y}, {b.x, b.y});
    ASSERT_EQ(walk.Last() + 1, static_cast<std::int64_t>(expected.size()));
    for (std::int64_t n = 0; n <= walk.Last(); ++n) {
      EXPECT_EQ(walk.At(n).x, expected[n].x);
      EXPECT_EQ(walk.At(n).y, expected[n].y);
    }
    // Every point in a box lies in the range given for it.
    const WalkRange range = walk.Within(-3, 5, 2, 9);
    for (std::int64_t n = 0; n <= walk.Last(); ++n) {
      const WalkPoint p = walk.At(n);
      // The check goes one way: a point in the box must have its index in the range, but the range
      // may also hold points outside the box. A range that is too wide costs time, one that is too
      // narrow loses pixels.
      if (p.x >= -3 && p.x <= 5 && p.y >= 2 && p.y <= 9) {
        EXPECT_TRUE(n >= range.first && n <= range.last) << n;
      }
    }
  }
  EXPECT_GT(compared, 1900);
}

// ---- Image forms.

TEST(FusionEditLayoutTest, MaximumBelow255IsWrittenAs255WithPixelsUnchanged) {
  // The length is passed explicitly because the pixel data begins with a zero byte, which would
  // end a C string. Pixels are not rescaled to the new maximum: 0x64, the old maximum of 100,
  // stays 0x64. The layout is a valid forbidden block, so it passes the shape check and paints
  // nothing.
  const std::string image = "P5\n# scanned\n3 2\n100\n" + std::string("\x00\x10\x64\x05\x06\x07", 6);
  std::vector<EditLayouts> layouts = {Block(manage_task_map::forbidden, Ps({P(0, 0), P(3, 0), P(3, 2)}))};
  absl::StatusOr<std::string> out = FusionEditLayout(image, &layouts);
  ASSERT_TRUE(out.ok()) << out.status();
  EXPECT_EQ(*out, "P5\n3 2\n255\n" + std::string("\x00\x10\x64\x05\x06\x07", 6));
}

TEST(FusionEditLayoutTest, PlainAndBitmapImagesArePaintedAndWrittenRaw) {
  // There is no flip here, so y 0 is the top row, and the wall covers its three pixels in both
  // images.
  std::vector<EditLayouts> layouts = {Wall(manage_task_map::erase, P(0, 0), P(2, 0))};
  absl::StatusOr<std::string> plain = FusionEditLayout("P2 3 2 255 1 2 3 4 5 6", &layouts);
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(*plain, "P5\n3 2\n255\n\xff\xff\xff\x04\x05\x06");
  absl::StatusOr<std::string> bitmap = FusionEditLayout("P1 3 2 1 1 1 1 0 1", &layouts);
  ASSERT_TRUE(bitmap.ok()) << bitmap.status();
  // In a bitmap 1 is black and 0 is white, so the unpainted second row 1 0 1 becomes 00 ff 00. The
  // length 17 is 11 header bytes plus 6 pixels, needed because of the zero bytes.
  EXPECT_EQ(*bitmap, std::string("P5\n3 2\n255\n\xff\xff\xff\x00\xff\x00", 17));
}

TEST(FusionEditLayoutTest, NoListGivesTheBytesBackAndAnEmptyListWritesAnew) {
  const std::string image = "P2\n# kept\n2 1\n255\n7 8\n";
  // A null list and an empty one differ: null returns the input bytes with their comment and plain
  // digits, while an empty list still decodes the image and writes it in raw form.
  absl::StatusOr<std::string> unchanged = FusionEditLayout(image, nullptr);
  ASSERT_TRUE(unchanged.ok());
  EXPECT_EQ(*unchanged, image);
  const std::vector<EditLayouts> none;
  absl::StatusOr<std::string> anew = FusionEditLayout(image, &none);
  ASSERT_TRUE(anew.ok());
  EXPECT_EQ(*anew, "P5\n2 1\n255\n\x07\x08");
}

struct FailureCase {
  const char* name;
  std::string image;
  std::vector<EditLayouts> layouts;
  // Matched as a part of the status message, so text around it may vary.
  const char* error;
};

class FusionFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FusionFailureTest, Fails) {
  absl::StatusOr<std::string> out = FusionEditLayout(GetParam().image, &GetParam().layouts);
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(std::string(out.status().message()), HasSubstr(GetParam().error));
}

// A valid wall, so the cases that use it can fail on account of the image alone.
const EditLayouts kErase = Wall(manage_task_map::erase, P(1, 1), P(3, 1));

// Each layout case holds one defect. NaN needs its own cases because comparisons with it are
// false, so a test such as radius <= 0 does not catch it. The limit on size exists because doubles
// above 2^53, about 9e15, cannot hold each whole number: at 1e16 adding 1 may change nothing and a
// walk would stall. The far cases further down use 1e15, which is still accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, FusionFailureTest,
    ::testing::Values(
        FailureCase{"no_bytes", "", {kErase}, kInvalidMapData},
        FailureCase{"sixteen_bit", "P5 1 1 65535\n\x01\x02", {kErase}, kNotSupportImageType},
        FailureCase{"colour", "P6 1 1 255\nRGB", {kErase}, kNotSupportImageType},
        FailureCase{"undecodable", "P5 4 4 255\nxx", {kErase}, "pixel data too short"},
        // Shapes are checked whatever the type, and before the image.
        FailureCase{"forbidden_block_of_two_corners",
                    Gray(10, 10),
                    {Block(manage_task_map::forbidden, Ps({P(1, 1), P(4, 4)}))},
                    kInvalidBsPoints},
        FailureCase{"bad_shape_before_bad_image",
                    "P5 4 4 255\nxx",
                    {Stroke(manage_task_map::liftArea, Ps({P(1, 1), P(2, 2)}), 0)},
                    kInvalidBsPoints},
        FailureCase{"negative_radius",
                    Gray(4, 4),
                    {Stroke(manage_task_map::erase, Ps({P(1, 1), P(2, 2)}), -1)},
                    kInvalidBsPoints},
        FailureCase{"wall_without_end",
                    Gray(4, 4),
                    {Layout(manage_task_map::forbidden, manage_task_map::virtualWall)},
                    kInvalidBsPoints},
        // Geometry that is not finite, or too large for a pixel step.
        FailureCase{"nan_corner",
                    Gray(4, 4),
                    {Block(manage_task_map::erase, Ps({P(0, 0), P(kNaN, 3), P(3, 3)}))},
                    kInvalidBsPoints},
        FailureCase{"infinite_wall_end",
                    Gray(4, 4),
                    {Wall(manage_task_map::temporaryDocking, P(0, 0), P(kInf, 1))},
                    kInvalidBsPoints},
        FailureCase{"nan_radius",
                    Gray(4, 4),
                    {Stroke(manage_task_map::erase, Ps({P(1, 1), P(2, 2)}), std::numeric_limits<float>::quiet_NaN())},
                    kInvalidBsPoints},
        FailureCase{"infinite_radius",
                    Gray(4, 4),
                    {Stroke(manage_task_map::erase, Ps({P(1, 1), P(2, 2)}), std::numeric_limits<float>::infinity())},
                    kInvalidBsPoints},
        FailureCase{"nan_stroke_point",
                    Gray(4, 4),
                    {Stroke(manage_task_map::erase, Ps({P(1, 1), P(2, -kNaN)}), 1)},
                    kInvalidBsPoints},
        FailureCase{
            "huge_coordinate", Gray(4, 4), {Wall(manage_task_map::erase, P(0, 0), P(1e300, 1))}, kInvalidBsPoints},
        FailureCase{"beyond_a_pixel_step",
                    Gray(4, 4),
                    {Stroke(manage_task_map::erase, Ps({P(0, 0), P(0, 1e16)}), 1)},
                    kInvalidBsPoints}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// ---- Geometry far outside the image: the loops visit the image's part only.

struct FarCase {
  const char* name;
  // Already in image rows, as the test below paints without a flip.
  EditLayouts layout;
  Cells painted;
};

class FarGeometryTest : public ::testing::TestWithParam<FarCase> {};

// There is no explicit time limit. Visiting each step of a segment 2e15 cells long would not
// finish, so the test returning at all is part of what it shows.
TEST_P(FarGeometryTest, PaintsOnlyTheImagePartAndEnds) {
  std::vector<EditLayouts> layouts = {GetParam().layout};
  absl::StatusOr<std::string> image = FusionEditLayout(Gray(10, 10), &layouts);
  ASSERT_TRUE(image.ok()) << image.status();
  EXPECT_EQ(Painted(*image), GetParam().painted);
}

// The cells of a wall along x = y: each column i has row i and the rows above and below it, cut to
// the image, so column 0 has rows 0 and 1 and column 9 has rows 8 and 9.
Cells Diagonal() {
  Cells cells;
  for (int i = 0; i < 10; ++i) {
    for (int y = i - 1; y <= i + 1; ++y) {
      if (y >= 0 && y < 10) cells.insert({i, y});
    }
  }
  return cells;
}

// The stroke on row 5 with radius 2 fills rows 3 to 7 across the full width, as centres also lie
// outside both sides. A radius of 3e38 fits in a float but its square does not, so the distance
// test needs doubles. The steep wall is 0.2 wide, which rounds to zero, so it counts as vertical
// and takes the column of its left end: 4.4 gives column 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, FarGeometryTest,
    ::testing::Values(
        FarCase{"long_stroke_through", Stroke(manage_task_map::erase, Ps({P(-1e15, 5), P(1e15, 5)}), 2),
                Rect(0, 9, 3, 7)},
        FarCase{"long_stroke_past", Stroke(manage_task_map::erase, Ps({P(-1e15, -50), P(1e15, -50)}), 2), Cells{}},
        FarCase{"huge_radius", Stroke(manage_task_map::erase, Ps({P(4, 4), P(5, 5)}), 3e38f), Rect(0, 9, 0, 9)},
        FarCase{"huge_radius_far_centre", Stroke(manage_task_map::erase, Ps({P(-1e15, -1e15), P(-1e15, 1e15)}), 3e38f),
                Rect(0, 9, 0, 9)},
        FarCase{"huge_polygon", Block(manage_task_map::erase, Ps({P(-1e15, -1e15), P(1e15, -1e15), P(0, 1e15)})),
                Rect(0, 9, 0, 9)},
        FarCase{"long_diagonal_wall", Wall(manage_task_map::erase, P(-1e15, -1e15), P(1e15, 1e15)), Diagonal()},
        FarCase{"long_steep_wall", Wall(manage_task_map::erase, P(4.6, -1e15), P(4.4, 1e15)), Rect(4, 4, 0, 9)}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(PaintBudgetTest, EndsWithAnErrorWhenSpent) {
  std::string pixels(100, '\0');
  // The last argument is the work limit. Each disc's rim reaches row 3 at its own column and falls
  // by about d * d / 2e9 at distance d, so centres up to some 77,000 columns away still touch row
  // 0. That is far more discs than a limit of 1000 can pay for, although the image has just 100
  // pixels.
  GrayCanvas canvas(10, 10, pixels, 255, 1000);
  // Discs that reach into the image from far below along a long stroke.
  const absl::Status painted = PaintCircleStroke(canvas, Ps({P(-1e9, -1e9 + 3), P(1e9, -1e9 + 3)}), 1e9);
  EXPECT_EQ(painted.message(), kLayoutTooLarge);
  // A new canvas with the same limit of 1000: a short stroke of eight centres fits, so the error
  // above comes from the amount of work and not from the limit being unusable.
  GrayCanvas roomy(10, 10, pixels, 255, 1000);
  EXPECT_TRUE(PaintCircleStroke(roomy, Ps({P(1, 1), P(8, 8)}), 2).ok());
}

// ---- The zone's files.

constexpr char kZone[] = "3d6f0a1b-2c3d-4e5f-8a6b-7c8d9e0f1a2b";
// The zone record refers to its information record by this id. It differs from the zone's own id,
// so looking the information up under the zone id would find nothing.
constexpr char kNative[] = "9a8b7c6d-5e4f-4a3b-9c2d-1e0f2a3b4c5d";

class ZoneRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    manage_task_map::ZoneData zone;
    *zone.mutable_id() = fixtures::PbId(kZone);
    *zone.mutable_zonenativeid() = fixtures::PbId(kNative);
    ASSERT_TRUE(SaveRecord(RecordKind::kZone, Id(kZone), &zone).ok());
    manage_task_map::ZoneInfo info;
    *info.mutable_id() = fixtures::PbId(kNative);
    info.set_resolution(0.05f);
    info.set_name("floor one");
    ASSERT_TRUE(SaveRecord(RecordKind::kZoneInfo, Id(kNative), &info).ok());
  }

  std::string ZoneFile(std::string_view name) const { return ZoneFolder(Id(kZone)) + "/" + std::string(name); }
  // The folder is made on demand, and an existing one is no error. The stream is a temporary that
  // closes at the end of its statement, so the bytes are on file before the code under test reads
  // them.
  void WriteZoneFile(std::string_view name, const std::string& content) const {
    std::filesystem::create_directories(ZoneFolder(Id(kZone)));
    std::ofstream(ZoneFile(name), std::ios::binary) << content;
  }
  std::string ReadZoneFile(std::string_view name) const { return testkit::FileText(ZoneFile(name)); }
  bool ZoneFileExists(std::string_view name) const { return std::filesystem::exists(ZoneFile(name)); }

  // Returns three layouts, of which two reach the document. The lift area sits in the middle, so
  // leaving it out must not cut off the corridor after it. Only the erase block paints.
  static std::vector<EditLayouts> TwoLayouts() {
    EditLayouts lift = Wall(manage_task_map::liftArea, P(0, 0), P(1, 1));
    EditLayouts corridor = Wall(manage_task_map::narrowCorridor, P(1, 1), P(1, 4));
    return {Block(manage_task_map::erase, Ps({P(2, 2), P(5, 2), P(5, 5), P(2, 5)})), lift, corridor};
  }

  fixtures::ScratchDir scratch_;
  // Must stay below scratch_: members are built in order, and this one needs the folder's path. It
  // is also destroyed first, while the folder still exists.
  const testkit::ScopedRecordRoot record_root_{scratch_.path().string()};
  fixtures::LogCapture log_;
};

TEST_F(ZoneRenderTest, PaintsTheImageAndWritesTheDocumentInImageRows) {
  WriteZoneFile("usemap.pgm", Gray(10, 10));
  std::vector<EditLayouts> layouts = TwoLayouts();
  // The flip changes this vector before the document is written from it, which is why the YAML
  // below shows image rows: y 2 becomes 8, y 5 stays 5 and the corridor's y 1 becomes 9.
  RenderZoneEditLayouts(Id(kZone), layouts);
  EXPECT_EQ(Painted(ReadZoneFile("map.pgm")), Rect(2, 4, 5, 7));
  const YAML::Node document = YAML::Load(ReadZoneFile("editlayout.yaml"));
  ASSERT_EQ(document["editlayout"].size(), 2u);  // the lift area is left out
  EXPECT_EQ(document["editlayout"][0]["type"].as<std::string>(), "erase");
  EXPECT_EQ(document["editlayout"][0]["rectangle"][0]["y"].as<double>(), 8);
  EXPECT_EQ(document["editlayout"][0]["rectangle"][2]["y"].as<double>(), 5);
  EXPECT_EQ(document["editlayout"][1]["type"].as<std::string>(), "narrow corridor");
  EXPECT_EQ(document["editlayout"][1]["startpoint"]["y"].as<double>(), 9);
  EXPECT_TRUE(log_.Contains("save edit layout pgm in " + ZoneFile("map.pgm")));
  EXPECT_TRUE(log_.Contains("save edit layout yaml in " + ZoneFile("editlayout.yaml")));
  // The files with "bak" added to the name must be gone after a successful save.
  EXPECT_FALSE(ZoneFileExists("map.pgmbak"));
  EXPECT_FALSE(ZoneFileExists("editlayout.yamlbak"));
}

TEST_F(ZoneRenderTest, RendersFromUsemapSoRepeatsDoNotAccumulate) {
  WriteZoneFile("usemap.pgm", Gray(10, 10));
  WriteZoneFile("map.pgm", Gray(10, 10, '\x7f'));
  // The first pass paints row 8 and the second row 7. Only row 7 may remain, because the second
  // pass starts again from usemap.pgm and not from the map.pgm that the first one wrote.
  for (int i = 0; i < 2; ++i) {
    std::vector<EditLayouts> layouts = {Wall(manage_task_map::erase, P(2, 2 + i), P(8, 2 + i))};
    RenderZoneEditLayouts(Id(kZone), layouts);
  }
  EXPECT_EQ(Painted(ReadZoneFile("map.pgm")), Rect(2, 8, 7, 7));
}

TEST_F(ZoneRenderTest, UsesMapPgmWhenThereIsNoUsemap) {
  WriteZoneFile("map.pgm", Gray(10, 10));
  std::vector<EditLayouts> layouts = {Wall(manage_task_map::erase, P(2, 2), P(8, 2))};
  RenderZoneEditLayouts(Id(kZone), layouts);
  EXPECT_EQ(Painted(ReadZoneFile("map.pgm")), Rect(2, 8, 8, 8));
}

TEST_F(ZoneRenderTest, GetMapPGMCarriesTheZoneInformation) {
  WriteZoneFile("usemap.pgm", Gray(2, 2));
  absl::StatusOr<MapPGM> map = GetMapPGM(Id(kZone));
  ASSERT_TRUE(map.ok()) << map.status();
  EXPECT_EQ(map->map_data, Gray(2, 2));
  EXPECT_EQ(map->resolution, 0.05f);
  EXPECT_EQ(map->name, "floor one");
}

TEST_F(ZoneRenderTest, NoImageLeavesTheDocumentInCloudRows) {
  // Without an image there is no height to flip by. The failure is logged and the document is
  // still written, with y left at the cloud's 2.
  std::vector<EditLayouts> layouts = TwoLayouts();
  RenderZoneEditLayouts(Id(kZone), layouts);
  EXPECT_TRUE(log_.Contains("get map pgm err:"));
  EXPECT_TRUE(log_.Contains("save edit layout pgm error: "));
  EXPECT_TRUE(log_.Contains("zone id is " + std::string(kZone)));
  EXPECT_FALSE(ZoneFileExists("map.pgm"));
  const YAML::Node document = YAML::Load(ReadZoneFile("editlayout.yaml"));
  EXPECT_EQ(document["editlayout"][0]["rectangle"][0]["y"].as<double>(), 2);
}

TEST_F(ZoneRenderTest, MissingZoneRecordIsReturned) {
  // Removed here because SetUp has already saved it. This failure comes back as a status, unlike
  // the unreadable header in the next test.
  std::filesystem::remove(RecordPath(RecordKind::kZone, Id(kZone)));
  std::vector<EditLayouts> layouts = TwoLayouts();
  EXPECT_FALSE(SaveEditLatoutPGM(Id(kZone), &layouts).ok());
  EXPECT_TRUE(log_.Contains("get map pgm err:"));
}

TEST_F(ZoneRenderTest, UnreadableHeaderWritesNoImageAndKeepsCloudRows) {
  WriteZoneFile("usemap.pgm", "junk");
  std::vector<EditLayouts> layouts = TwoLayouts();
  // OK does not mean that an image was written: a header that cannot be read is logged, the flip
  // and the painting are skipped, and the call still succeeds.
  EXPECT_TRUE(SaveEditLatoutPGM(Id(kZone), &layouts).ok());
  EXPECT_TRUE(log_.Contains("change coordinate err:pnm: not a PNM file"));
  EXPECT_FALSE(ZoneFileExists("map.pgm"));
  EXPECT_EQ(layouts[0].rectangle().poses(0).y(), 2);
}

TEST_F(ZoneRenderTest, UnsupportedImageKeepsTheOldMapPgm) {
  WriteZoneFile("usemap.pgm", "P5 1 1 65535\n\x01\x02");
  WriteZoneFile("map.pgm", "old");
  std::vector<EditLayouts> layouts = TwoLayouts();
  RenderZoneEditLayouts(Id(kZone), layouts);
  EXPECT_TRUE(log_.Contains("fusion edit layout err:not support image type"));
  EXPECT_EQ(ReadZoneFile("map.pgm"), "old");
  // The flip took place, and the document shows it.
  const YAML::Node document = YAML::Load(ReadZoneFile("editlayout.yaml"));
  // The header is readable and gives a height of 1, so y 2 becomes 1 - 2 = -1. The 16-bit samples
  // are refused after the flip, by the painting step.
  EXPECT_EQ(document["editlayout"][0]["rectangle"][0]["y"].as<double>(), -1);
}

TEST_F(ZoneRenderTest, NoLayoutsInstallsTheImageAsItIs) {
  const std::string image = "P5\n# comment\n2 2\n100\nabcd";
  WriteZoneFile("usemap.pgm", image);
  std::vector<EditLayouts> none;
  // With no layouts the file is copied byte for byte, keeping its comment and its maximum of 100.
  // FusionEditLayout given an empty list would have rewritten the header instead.
  RenderZoneEditLayouts(Id(kZone), none);
  EXPECT_EQ(ReadZoneFile("map.pgm"), image);
  EXPECT_EQ(ReadZoneFile("editlayout.yaml"), "editlayout: []\n");
}

// What follows the pixel data is kept when the image is installed as it is,
// and dropped when it is painted: only the header's pixels are written.
TEST_F(ZoneRenderTest, TrailingBytesAreCopiedAsTheyAreOrDroppedWhenPainted) {
  const std::string image = Gray(16, 16) + "trailing bytes";
  WriteZoneFile("usemap.pgm", image);
  std::vector<EditLayouts> none;
  RenderZoneEditLayouts(Id(kZone), none);
  EXPECT_EQ(ReadZoneFile("map.pgm"), image);

  std::vector<EditLayouts> layouts = {Wall(manage_task_map::erase, P(2, 2), P(8, 2))};
  RenderZoneEditLayouts(Id(kZone), layouts);
  const std::string painted = ReadZoneFile("map.pgm");
  // The expected size is a 13-byte header plus 256 pixels, without the 14 trailing bytes. The
  // wall's y 2 lands on row 16 - 2 = 14.
  EXPECT_EQ(painted.size(), Gray(16, 16).size());
  EXPECT_EQ(Painted(painted), Rect(2, 8, 14, 14));
}

// Painting a 16 x 16 image followed by 8 MiB reads its header and pixels,
// not the file.
TEST_F(ZoneRenderTest, PaintingReadsTheImageOnlyAsFarAsItsPixels) {
  WriteZoneFile("usemap.pgm", Gray(16, 16));
  std::filesystem::resize_file(ZoneFile("usemap.pgm"), Gray(16, 16).size() + (8u << 20));
  // On Linux rchar counts the bytes a process has obtained through read calls. The difference also
  // includes the record files and the reading of the counter itself, hence an allowance of 64 KiB;
  // reading the whole image file would add more than 8 MiB.
  const auto bytes_read = [] { return testkit::ProcKb(::getpid(), "io", "rchar"); };
  std::vector<EditLayouts> layouts = {Wall(manage_task_map::erase, P(2, 2), P(8, 2))};
  const long before = bytes_read();
  ASSERT_GE(before, 0);
  ASSERT_TRUE(SaveEditLatoutPGM(Id(kZone), &layouts).ok());
  EXPECT_LT(bytes_read() - before, 64 << 10);
  EXPECT_EQ(Painted(ReadZoneFile("map.pgm")), Rect(2, 8, 14, 14));
}

TEST_F(ZoneRenderTest, BadLayoutIdWritesNoDocument) {
  WriteZoneFile("editlayout.yaml", "old");
  std::vector<EditLayouts> layouts = TwoLayouts();
  // The bad id is on the last layout, so the list has to be converted in full before the file is
  // touched; otherwise the old document would be lost or cut short. The five raw bytes of "short"
  // give the length in the message.
  layouts[2].mutable_id()->set_uuid("short");
  const absl::Status saved = SaveEditLatoutYaml(Id(kZone), layouts);
  EXPECT_THAT(std::string(saved.message()), HasSubstr("invalid UUID (got 5 bytes)"));
  layouts[2].clear_id();
  EXPECT_THAT(std::string(SaveEditLatoutYaml(Id(kZone), layouts).message()), HasSubstr("pbUuid is nil"));
  EXPECT_EQ(ReadZoneFile("editlayout.yaml"), "old");
}

// ---- The document.

// The document of GoldenLayouts(), checked by eye. The key "y" is quoted:
// YAML 1.1 readers take a plain y for true.
constexpr char kGoldenEditLayoutYaml[] = R"(editlayout:
    - id: 01234567-89ab-4cde-8f01-23456789abcd
      order: 1
      type: erase
      desctype: block
      startpoint: null
      endpoint: null
      rectangle:
        - x: 2
          "y": 8
          yaw: 0
        - x: 5
          "y": 8
          yaw: 0
        - x: 5
          "y": 5
          yaw: 0
        - x: 2
          "y": 5
          yaw: 0
      radius: 0
      points: []
      uuid: null
      name: erase area
    - id: 12345678-1234-4234-8234-123456789012
      order: 2
      type: forbidden
      desctype: circle
      startpoint: null
      endpoint: null
      rectangle: []
      radius: 1.5
      points:
        - x: 3.5
          "y": 7.25
          yaw: 0
        - x: 5
          "y": 7
          yaw: 1.5707963267948966
      uuid: null
      name: ""
    - id: abcdef00-0000-4000-8000-0000000000ff
      order: 3
      type: narrow corridor
      desctype: virtualWall
      startpoint:
        x: 2
        "y": 8
        yaw: 0
      endpoint:
        x: 8
        "y": 8
        yaw: -0.5
      rectangle: []
      radius: 0.1
      points: []
      uuid: null
      name: "corridor: east"
    - id: 5f0b7a3c-1d2e-4f60-8a9b-0c1d2e3f4a5b
      order: -4
      type: ""
      desctype: ""
      startpoint: null
      endpoint: null
      rectangle: []
      radius: 1e-05
      points: []
      uuid: null
      name: "yes"
)";

// Five layouts for a document of four entries, as the lift area is left out. The rows are written
// as given, since saving the YAML does no flip. The upper-case id must come out in lower case,
// radius 0.1f as 0.1 and not as its longer double value, and the numbers 42 and 9 as empty words.
// The name "yes" needs quotes because YAML 1.1 readers take a plain yes for true.
std::vector<EditLayouts> GoldenLayouts() {
  EditLayouts erase = Block(manage_task_map::erase, Ps({P(2, 8), P(5, 8), P(5, 5), P(2, 5)}));
  *erase.mutable_id() = fixtures::PbId("01234567-89ab-4cde-8f01-23456789abcd");
  erase.set_order(1);
  erase.set_name("erase area");
  EditLayouts stroke = Stroke(manage_task_map::forbidden, Ps({P(3.5, 7.25), P(5, 7, 1.5707963267948966)}), 1.5f);
  *stroke.mutable_id() = fixtures::PbId("12345678-1234-4234-8234-123456789012");
  stroke.set_order(2);
  EditLayouts corridor = Wall(manage_task_map::narrowCorridor, P(2, 8), P(8, 8, -0.5));
  *corridor.mutable_id() = fixtures::PbId("ABCDEF00-0000-4000-8000-0000000000FF");
  corridor.set_order(3);
  corridor.set_name("corridor: east");
  corridor.set_radius(0.1f);
  EditLayouts lift = Wall(manage_task_map::liftArea, P(0, 0), P(1, 1));
  EditLayouts odd = Layout(42, 9);
  odd.set_order(-4);
  odd.set_name("yes");
  odd.set_radius(1e-5f);
  *odd.mutable_rectangle() = pose::Poses();  // present and empty
  return {erase, stroke, corridor, lift, odd};
}

class EditDocumentTest : public ZoneRenderTest {};

TEST_F(EditDocumentTest, MatchesTheGoldenDocument) {
  ASSERT_TRUE(SaveEditLatoutYaml(Id(kZone), GoldenLayouts()).ok());
  // Compares the whole text, so indentation, quoting, key order and number format are all fixed by
  // it.
  EXPECT_EQ(ReadZoneFile("editlayout.yaml"), kGoldenEditLayoutYaml);
}

TEST_F(EditDocumentTest, ReadsBackWithYamlCpp) {
  // Parses the constant and not a saved file. Together with the test above, which ties the
  // writer's output to the same constant, this shows that a YAML reader gets the intended values
  // back.
  const YAML::Node document = YAML::Load(kGoldenEditLayoutYaml);
  const YAML::Node list = document["editlayout"];
  ASSERT_TRUE(list.IsSequence());
  ASSERT_EQ(list.size(), 4u);
  const std::vector<std::string> keys = {"id",        "order",  "type",   "desctype", "startpoint", "endpoint",
                                         "rectangle", "radius", "points", "uuid",     "name"};
  for (const YAML::Node& element : list) {
    std::vector<std::string> found;
    for (const auto& entry : element) found.push_back(entry.first.as<std::string>());
    // Comparing vectors makes the order of the keys part of the check, as well as their presence
    // in each entry.
    EXPECT_EQ(found, keys);
    EXPECT_TRUE(element["uuid"].IsNull());
  }
  EXPECT_EQ(list[0]["id"].as<std::string>(), "01234567-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(list[0]["order"].as<int>(), 1);
  EXPECT_EQ(list[0]["desctype"].as<std::string>(), "block");
  EXPECT_TRUE(list[0]["startpoint"].IsNull());
  EXPECT_EQ(list[0]["rectangle"].size(), 4u);
  EXPECT_EQ(list[0]["rectangle"][1]["x"].as<double>(), 5);
  EXPECT_EQ(list[0]["points"].size(), 0u);
  EXPECT_EQ(list[1]["type"].as<std::string>(), "forbidden");
  EXPECT_EQ(list[1]["desctype"].as<std::string>(), "circle");
  EXPECT_EQ(list[1]["radius"].as<float>(), 1.5f);
  EXPECT_EQ(list[1]["points"][0]["y"].as<double>(), 7.25);
  EXPECT_EQ(list[1]["points"][1]["yaw"].as<double>(), 1.5707963267948966);
  EXPECT_EQ(list[1]["name"].as<std::string>(), "");
  EXPECT_EQ(list[2]["id"].as<std::string>(), "abcdef00-0000-4000-8000-0000000000ff");
  EXPECT_EQ(list[2]["type"].as<std::string>(), "narrow corridor");
  EXPECT_EQ(list[2]["endpoint"]["yaw"].as<double>(), -0.5);
  EXPECT_EQ(list[2]["radius"].as<float>(), 0.1f);
  EXPECT_EQ(list[2]["name"].as<std::string>(), "corridor: east");
  EXPECT_EQ(list[3]["type"].as<std::string>(), "");
  EXPECT_EQ(list[3]["desctype"].as<std::string>(), "");
  EXPECT_EQ(list[3]["order"].as<int>(), -4);
  EXPECT_EQ(list[3]["radius"].as<float>(), 1e-5f);
  EXPECT_EQ(list[3]["name"].as<std::string>(), "yes");
}

// There are three outcomes to keep apart: a word for a known type, no value for the lift area,
// which drops the layout from the document, and an empty word for an unknown number, which keeps
// the layout with an empty field.
TEST(EditLayoutWordsTest, TypeAndShapeWords) {
  EXPECT_EQ(EditLayoutTypeWord(manage_task_map::temporaryDocking), "temporaryDocking");
  EXPECT_EQ(EditLayoutTypeWord(manage_task_map::liftDocking), "liftDocking");
  EXPECT_EQ(EditLayoutTypeWord(manage_task_map::uncleanable), "uncleanable");
  EXPECT_EQ(EditLayoutTypeWord(manage_task_map::liftArea), std::nullopt);
  EXPECT_EQ(EditLayoutTypeWord(-1), "");
  EXPECT_EQ(EditLayoutDescTypeWord(manage_task_map::virtualWall), "virtualWall");
  EXPECT_EQ(EditLayoutDescTypeWord(3), "");
}

}  // namespace
}  // namespace qv::taskmanager
