#include "support/cell_set.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace qv::support {
namespace {

constexpr int kShardBits = 6;
constexpr size_t kShards = size_t{1} << kShardBits;
constexpr size_t kMinSlots = 64;
constexpr int kCellBits = 16;  // one bit per cell of a 4 x 4 tile
constexpr int kTileAxisBits = 23;
static_assert(((2 * CellSet::kReach) >> 2) < (int64_t{1} << kTileAxisBits), "a tile index fits its axis bits");
constexpr int64_t kSlotBytes = sizeof(uint64_t);

// The 46-bit position of the tile of an offset cell (each axis within
// [0, 2 * kReach]), and the cell's bit in the tile.
uint64_t TileOf(uint64_t rx, uint64_t ry) { return ((rx >> 2) << kTileAxisBits) | (ry >> 2); }
uint64_t BitOf(uint64_t rx, uint64_t ry) { return uint64_t{1} << ((ry & 3) * 4 + (rx & 3)); }

// Multiplicative hashing: the high bits of the product depend on all bits of
// the tile; the top ones pick the shard, the next ones the slot.
uint64_t HashOf(uint64_t tile) { return tile * 0x9E3779B97F4A7C15ull; }
size_t ShardOf(uint64_t hash) { return static_cast<size_t>(hash >> (64 - kShardBits)); }
size_t HomeSlot(uint64_t hash, size_t mask) {
  const int slot_bits = std::countr_one(mask);
  return static_cast<size_t>((hash << kShardBits) >> (64 - slot_bits));
}

// A word holds its tile above the cell bits; an empty slot is 0, which no
// tile in use is, since it has at least one cell.
uint64_t TileOfWord(uint64_t word) { return word >> kCellBits; }

}  // namespace

CellSet::CellSet(int64_t origin_x, int64_t origin_y, int64_t max_bytes)
    : origin_x_(origin_x), origin_y_(origin_y), max_bytes_(max_bytes), shards_(kShards) {}

int64_t CellSet::MostBytes(int64_t tiles) {
  // A shard grows at 7/8 full to twice its slots, so a grown shard is more
  // than 7/16 full; while it grows it holds its old slots too.
  return static_cast<int64_t>(kShards * kMinSlots) * kSlotBytes + 4 * kSlotBytes * tiles;
}

uint64_t* CellSet::Find(Shard& shard, uint64_t hash, uint64_t tile) {
  size_t slot = HomeSlot(hash, shard.mask);
  while (shard.slots[slot] != 0 && TileOfWord(shard.slots[slot]) != tile) slot = (slot + 1) & shard.mask;
  return &shard.slots[slot];
}

bool CellSet::Grow(Shard& shard) {
  const size_t old_slots = shard.SlotCount();
  const size_t new_slots = std::max(kMinSlots, 2 * old_slots);
  const int64_t new_bytes = static_cast<int64_t>(new_slots) * kSlotBytes;
  if (bytes_ + new_bytes > max_bytes_) return false;

  Shard grown{std::make_unique<uint64_t[]>(new_slots), new_slots - 1, shard.used};
  bytes_ += new_bytes;
  peak_bytes_ = std::max(peak_bytes_, bytes_);
  for (size_t i = 0; i < old_slots; ++i) {
    const uint64_t word = shard.slots[i];
    if (word != 0) *Find(grown, HashOf(TileOfWord(word)), TileOfWord(word)) = word;
  }
  bytes_ -= static_cast<int64_t>(old_slots) * kSlotBytes;
  shard = std::move(grown);
  last_ = nullptr;
  return true;
}

CellSet::Added CellSet::Add(int64_t x, int64_t y) {
  const int64_t dx = x - origin_x_;
  const int64_t dy = y - origin_y_;
  if (std::llabs(dx) > kReach || std::llabs(dy) > kReach) return Added::kRefused;
  const uint64_t rx = static_cast<uint64_t>(dx + kReach);
  const uint64_t ry = static_cast<uint64_t>(dy + kReach);
  const uint64_t tile = TileOf(rx, ry);

  uint64_t* word = last_;
  if (word == nullptr || TileOfWord(*word) != tile) {
    const uint64_t hash = HashOf(tile);
    Shard& shard = shards_[ShardOf(hash)];
    word = shard.slots ? Find(shard, hash, tile) : nullptr;
    if (word == nullptr || *word == 0) {
      if ((shard.used + 1) * 8 > shard.SlotCount() * 7) {
        if (!Grow(shard)) return Added::kRefused;
        word = Find(shard, hash, tile);
      }
      *word = tile << kCellBits;
      ++shard.used;
    }
    last_ = word;
  }
  const uint64_t bit = BitOf(rx, ry);
  if (*word & bit) return Added::kKnown;
  *word |= bit;
  return Added::kNew;
}

}  // namespace qv::support
