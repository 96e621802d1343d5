#pragma once
// A set of grid cells around an origin, packed for paths of millions of
// cells: the cells are grouped in tiles of 4 x 4, and one 64-bit word holds
// a tile's position and one bit per cell. The words sit in open-addressing
// shards that grow one at a time, so a growth holds one shard twice, never
// the whole set; and the set never takes more bytes than it is allowed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::support {

class CellSet {
 public:
  // Cells up to this far from the origin on each axis can be held.
  static constexpr int64_t kReach = (int64_t{1} << 24) - 1;

  enum class Added { kNew, kKnown, kRefused };

  CellSet(int64_t origin_x, int64_t origin_y, int64_t max_bytes);

  // kRefused when the cell is out of reach or holding it would take more
  // than the allowed bytes; the set is unchanged then.
  Added Add(int64_t x, int64_t y);

  // Bytes the set holds now and the most it held at any time.
  int64_t Bytes() const { return bytes_; }
  int64_t PeakBytes() const { return peak_bytes_; }

  // The most bytes a set ever holds with `tiles` tiles in use: a bound for
  // a set that gets no more marks than that, since each mark adds at most
  // one tile.
  static int64_t MostBytes(int64_t tiles);

 private:
  struct Shard {
    std::unique_ptr<uint64_t[]> slots;
    size_t mask = 0;
    size_t used = 0;
    size_t SlotCount() const { return slots ? mask + 1 : 0; }
  };

  uint64_t* Find(Shard& shard, uint64_t hash, uint64_t tile);
  bool Grow(Shard& shard);

  int64_t origin_x_;
  int64_t origin_y_;
  int64_t max_bytes_;
  int64_t bytes_ = 0;
  int64_t peak_bytes_ = 0;
  std::vector<Shard> shards_;
  // The word of the tile marked last: the next mark is often in it too.
  uint64_t* last_ = nullptr;
};

}  // namespace qv::support
