/*
 * Keeps timed items in a preallocated array whose first total_ slots are live, with each item
 * recording its own slot so that a handle leads straight to it. Public calls lock once and then
 * use helpers that expect the lock, as the mutex is not reentrant. Changes go through Place, which
 * writes slot and index together, and the two sifts then restore the order by the stored keys.
 */
#include "taskmanager/scheduler/min_heap.h"

#include "support/log.h"

namespace qv::taskmanager {
namespace {

// Checked before an item's text is built for a debug line.
bool DebugOn() { return support::GetLogger().IsLevelEnabled(support::Level::kDebug); }

}  // namespace

MinHeap::MinHeap(std::size_t size) : capacity_(size), slots_(size) {}

HeapItemRef MinHeap::Push(std::shared_ptr<HeapVal> val) {
  if (DebugOn()) support::Debugf("push item %s", val->ToText());
  absl::MutexLock lock(&mutex_);
  if (total_ == slots_.size()) return nullptr;
  // Read before the move below empties `val`, and under the lock, so the stored key is what the
  // sift compares.
  const std::int64_t key = val->GetV();
  HeapItemRef item(new HeapItem(total_, key, std::move(val)));
  slots_[total_] = item;
  ++total_;
  SiftUp(item);
  return item;
}

std::optional<MinHeap::Top> MinHeap::GetTop() const {
  absl::MutexLock lock(&mutex_);
  if (total_ == 0) return std::nullopt;
  const HeapItemRef& item = slots_[0];
  // Copies of both pointers, so the caller can use the item and its value after the lock is gone,
  // even if another task removes them.
  return Top{item, item->val_, item->key_};
}

void MinHeap::Pop() {
  absl::MutexLock lock(&mutex_);
  if (total_ == 0) return;
  RemoveLocked(slots_[0]);
}

void MinHeap::Update(const HeapItemRef& item) {
  absl::MutexLock lock(&mutex_);
  UpdateLocked(item);
}

void MinHeap::Refresh(std::size_t slot) {
  absl::MutexLock lock(&mutex_);
  if (slot >= total_) return;
  UpdateLocked(slots_[slot]);
}

void MinHeap::Remove(const HeapItemRef& item) {
  absl::MutexLock lock(&mutex_);
  if (!item || !item->valid_) return;
  RemoveLocked(item);
  Print();
}

bool MinHeap::Contains(const HeapItemRef& item) const {
  absl::MutexLock lock(&mutex_);
  return item && item->valid_;
}

std::size_t MinHeap::Total() const {
  absl::MutexLock lock(&mutex_);
  return total_;
}

void MinHeap::ForEach(const std::function<void(const HeapVal& val, std::int64_t key)>& visit) const {
  absl::MutexLock lock(&mutex_);
  // Slot order, not time order: only slot 0 is sure to hold the smallest key.
  for (std::size_t i = 0; i < total_; ++i) visit(*slots_[i]->val_, slots_[i]->key_);
}

void MinHeap::UpdateLocked(HeapItemRef item) {
  if (!item || !item->valid_) return;
  if (DebugOn()) support::Debugf("update item %s,index is %d", item->val_->ToText(), item->index_);
  item->key_ = item->val_->GetV();
  // At most one of the two sifts moves the item, depending on whether its key fell or rose.
  SiftUp(item);
  SiftDown(item);
  Print();
}

// The last live item takes the removed item's slot and sifts from there;
// the removed item ends just past the live range. Items are taken by value:
// a reference into the slots would change under the moves.
void MinHeap::RemoveLocked(HeapItemRef item) {
  --total_;
  const HeapItemRef last = slots_[total_];
  item->valid_ = false;
  if (last == item) return;
  Place(last, item->index_);
  Place(item, total_);
  // The moved item may come from another branch and be smaller than its new parent. With keys 1,
  // 2, 10, 3, 11, 12, 4, removing the 11 in slot 4 puts the 4 under the 10, so it must rise to
  // slot 2.
  SiftUp(last);
  SiftDown(last);
}

void MinHeap::Place(const HeapItemRef& item, std::size_t slot) {
  item->index_ = slot;
  slots_[slot] = item;
}

// By value, as SiftDown passes a slot's own element, which the first Place overwrites.
void MinHeap::Exchange(HeapItemRef a, HeapItemRef b) {
  const std::size_t slot_a = a->index_;
  Place(a, b->index_);
  Place(b, slot_a);
}

void MinHeap::SiftUp(HeapItemRef item) {
  while (item->valid_ && item->index_ != 0) {
    HeapItemRef parent = slots_[item->index_ / 2];
    if (!(item->key_ < parent->key_)) return;
    Exchange(item, parent);
  }
}

void MinHeap::SiftDown(HeapItemRef item) {
  while (item->valid_) {
    const std::size_t i = item->index_;
    std::size_t child;
    if (i == 0) {
      if (total_ < 2) return;
      child = 1;
    } else {
      const std::size_t left = 2 * i;
      if (left >= total_) return;
      const std::size_t right = left + 1;
      // The smaller child, the left one on a tie. With 5 live items, slot 2 has a left child in
      // slot 4 but no right one, as 5 is past the end.
      child = right < total_ && slots_[right]->key_ < slots_[left]->key_ ? right : left;
    }
    if (!(slots_[child]->key_ < item->key_)) return;
    Exchange(item, slots_[child]);
  }
}

void MinHeap::Print() const {
  if (!DebugOn()) return;
  support::Debugf("*****print Heap,total:%d*****", total_);
  for (std::size_t i = 0; i < total_; ++i) {
    support::Debugf("index:%d,real index:%d,data:%s", i, slots_[i]->index_, slots_[i]->val_->ToText());
  }
}

}  // namespace qv::taskmanager
