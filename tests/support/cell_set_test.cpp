#include "support/cell_set.h"

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace qv::support {
namespace {

constexpr int64_t kPlenty = int64_t{1} << 30;
constexpr int64_t kOriginX = -1'000'003;
constexpr int64_t kOriginY = 5'000'011;

// Clustered cells (many in one tile, across tile edges and zero) and cells
// spread over the whole reach (a tile each, growing every shard), against an
// ordered set.
TEST(CellSet, TellsNewCellsFromKnownOnesLikeAPlainSet) {
  std::mt19937_64 random(7);
  CellSet cells(kOriginX, kOriginY, kPlenty);
  std::set<std::pair<int64_t, int64_t>> reference;
  for (int i = 0; i < 300'000; ++i) {
    const int64_t spread = i % 2 == 0 ? 9 : CellSet::kReach;
    std::uniform_int_distribution<int64_t> offset(-spread, spread);
    const int64_t x = kOriginX + offset(random);
    const int64_t y = kOriginY + offset(random);
    const bool fresh = reference.emplace(x, y).second;
    ASSERT_EQ(cells.Add(x, y), fresh ? CellSet::Added::kNew : CellSet::Added::kKnown) << x << ", " << y;
  }
}

TEST(CellSet, RefusesCellsBeyondItsReach) {
  struct Case {
    int64_t dx, dy;
    CellSet::Added added;
  };
  const int64_t r = CellSet::kReach;
  for (const Case& c : {Case{r, -r, CellSet::Added::kNew}, Case{-r, r, CellSet::Added::kNew},
                        Case{r + 1, 0, CellSet::Added::kRefused}, Case{0, -r - 1, CellSet::Added::kRefused}}) {
    SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
    CellSet cells(kOriginX, kOriginY, kPlenty);
    EXPECT_EQ(cells.Add(kOriginX + c.dx, kOriginY + c.dy), c.added);
  }
}

// A cell in a new tile is refused once the set would outgrow its bytes;
// what it held stays, and it never held more.
TEST(CellSet, StaysWithinItsBytes) {
  constexpr int64_t kMaxBytes = 4096;
  CellSet cells(0, 0, kMaxBytes);
  std::vector<int64_t> held;
  for (int64_t tile = 0; tile < 10'000; ++tile) {
    if (cells.Add(tile * 4, 0) == CellSet::Added::kRefused) break;
    held.push_back(tile * 4);
  }
  ASSERT_FALSE(held.empty());
  ASSERT_LT(held.size(), 10'000u);
  EXPECT_EQ(cells.Add(held.size() * 4, 0), CellSet::Added::kRefused);
  for (int64_t x : held) EXPECT_EQ(cells.Add(x, 0), CellSet::Added::kKnown) << x;
  EXPECT_LE(cells.PeakBytes(), kMaxBytes);
}

// The estimate takes MostBytes of its marks from the shared budget before
// it walks: no set may ever hold more than that.
TEST(CellSet, NeverHoldsMoreThanItsBoundForTheTilesInUse) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<int64_t> offset(-CellSet::kReach, CellSet::kReach);
  for (int64_t tiles : {1, 100, 5'000, 200'000}) {
    SCOPED_TRACE(tiles);
    CellSet cells(0, 0, kPlenty);
    for (int64_t marked = 0; marked < tiles; ++marked) cells.Add(offset(random), offset(random));
    EXPECT_LE(cells.PeakBytes(), CellSet::MostBytes(tiles));
    EXPECT_LE(cells.Bytes(), cells.PeakBytes());
  }
}

}  // namespace
}  // namespace qv::support
