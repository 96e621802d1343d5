#pragma once
// The interface of the scheduler's timed items.
#include <cstdint>
#include <limits>
#include <string>

namespace qv::taskmanager {

// The key of an item without a usable time: it sinks below every other item
// and never comes due.
inline constexpr std::int64_t kNoRunTime = std::numeric_limits<std::int64_t>::max();

// Implementations keep their due time race-free: the runner, the schedule
// sync and the heap's sifts may read and write it from different tasks.
class HeapVal {
 public:
  virtual ~HeapVal() = default;

  // The due time in whole Unix seconds; the heap's key.
  virtual std::int64_t GetV() const = 0;
  // Whether the item recurs, advancing its time for the periodic items.
  virtual bool HasNext() = 0;
  // The item's work; may take long and may block.
  virtual void Run() = 0;
  // Merges a newer version of the same item; false when `other` is of
  // another kind.
  virtual bool UpdateHeapVal(const HeapVal& other) = 0;
  // Moves the due time on after a run; false when the item must leave.
  virtual bool UpdateV() = 0;
  // Moves a due time that was missed (30 s or more behind `now`) to a time
  // that is not missed, without running; false when the item must leave.
  virtual bool SkipLate(std::int64_t now) = 0;
  // The item with its field names, for log lines.
  virtual std::string ToText() const = 0;
};

}  // namespace qv::taskmanager
