#pragma once
// The scheduler heap: a fixed-capacity min-heap of timed items ordered by
// due time, with handles that stay valid while the item moves.
//
// Slot 0 is the root and its only child is slot 1; every slot i >= 1 has
// the children 2i and 2i+1. Items move past each other only on a strictly
// smaller key, so of items with one time the first pushed stays on top.
//
// Each item's key is read from its value (GetV) when it is pushed, updated
// or refreshed, and kept in the item under the heap lock: a value whose time
// changes outside the lock never disturbs a sift in progress.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "taskmanager/scheduler/item.h"

namespace qv::taskmanager {

class MinHeap;

// One entry of the heap, referred to from outside by its handle. All of its
// state belongs to the heap and is read and written under the heap's lock
// (only MinHeap's members that hold that lock touch it).
class HeapItem {
 private:
  friend class MinHeap;
  HeapItem(std::size_t index, std::int64_t key, std::shared_ptr<HeapVal> val)
      : index_(index), key_(key), val_(std::move(val)) {}

  std::size_t index_;
  bool valid_ = true;  // false once the item has left the heap
  std::int64_t key_;
  std::shared_ptr<HeapVal> val_;
};

using HeapItemRef = std::shared_ptr<HeapItem>;

// Every public member takes the heap lock for itself; callers holding a lock
// of their own (the schedule sync's) take it before the heap's.
class MinHeap {
 public:
  struct Top {
    HeapItemRef item;
    std::shared_ptr<HeapVal> val;
    std::int64_t key;
  };

  explicit MinHeap(std::size_t size);
  MinHeap(const MinHeap&) = delete;
  MinHeap& operator=(const MinHeap&) = delete;

  // The new item's handle; none when the heap is full (the value is dropped).
  HeapItemRef Push(std::shared_ptr<HeapVal> val) ABSL_LOCKS_EXCLUDED(mutex_);
  // The item at the top, which stays in the heap; none when empty.
  std::optional<Top> GetTop() const ABSL_LOCKS_EXCLUDED(mutex_);
  // Takes the item at the top out.
  void Pop() ABSL_LOCKS_EXCLUDED(mutex_);
  // Re-reads the item's key and moves it to its place. Nothing for an item
  // that has left the heap.
  void Update(const HeapItemRef& item) ABSL_LOCKS_EXCLUDED(mutex_);
  // Update of the item in that slot; nothing for a slot beyond the live ones.
  void Refresh(std::size_t slot) ABSL_LOCKS_EXCLUDED(mutex_);
  // Takes the item out. Nothing for an item that has left the heap already.
  void Remove(const HeapItemRef& item) ABSL_LOCKS_EXCLUDED(mutex_);
  // Whether the item is still in the heap.
  bool Contains(const HeapItemRef& item) const ABSL_LOCKS_EXCLUDED(mutex_);

  std::size_t Total() const ABSL_LOCKS_EXCLUDED(mutex_);
  // The capacity, fixed at construction.
  std::size_t Size() const { return capacity_; }

  // Calls `visit` with every live value and its key, under the heap lock;
  // `visit` must not use the heap.
  void ForEach(const std::function<void(const HeapVal& val, std::int64_t key)>& visit) const
      ABSL_LOCKS_EXCLUDED(mutex_);

 private:
  void UpdateLocked(HeapItemRef item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void RemoveLocked(HeapItemRef item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Place(const HeapItemRef& item, std::size_t slot) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Exchange(HeapItemRef a, HeapItemRef b) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SiftUp(HeapItemRef item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void SiftDown(HeapItemRef item) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Print() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::size_t capacity_;
  mutable absl::Mutex mutex_;
  std::vector<HeapItemRef> slots_ ABSL_GUARDED_BY(mutex_);
  std::size_t total_ ABSL_GUARDED_BY(mutex_) = 0;
};

}  // namespace qv::taskmanager
