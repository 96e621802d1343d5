/*
 * Exercises MinHeap through its public calls: Push takes a value with an integer key and returns a
 * handle, the smallest key sits at the top, and the handle serves later for Update, Remove and
 * Contains. A changed value counts only after Refresh or Update, so the tests write v first and
 * then call one of them. Small cases pin the edges, and a random run checks the heap against a
 * plain map after each step.
 */
#include "taskmanager/scheduler/min_heap.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/fake_timed_item.h"

namespace qv::taskmanager {
namespace {

using testkit::Fake;
using testkit::FakeItem;

std::string TopName(const MinHeap& heap) {
  auto top = heap.GetTop();
  return top ? top->val->ToText() : "none";
}

// Keys in slot order satisfy the tree: slot 0 over slot 1, slot i over 2i and 2i+1.
void ExpectHeapOrder(const MinHeap& heap) {
  std::vector<std::int64_t> keys;
  heap.ForEach([&](const HeapVal&, std::int64_t key) { keys.push_back(key); });
  // Integer division gives the parent: slot 5 is checked against slot 2, and slot 1 against slot
  // 0. Starting at 1 leaves an empty or one-item heap with nothing to compare.
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i / 2], keys[i]) << "slot " << i;
}

TEST(MinHeapTest, EqualTimesComeOutInPushOrder) {
  MinHeap heap(8);
  auto a = Fake("A", 100), b = Fake("B", 100), c = Fake("C", 100);
  heap.Push(a);
  heap.Push(b);
  heap.Push(c);
  EXPECT_EQ(TopName(heap), "A");
  a->v = 200;
  // Refresh takes a slot, not a handle: slot 0 is the top, so A sinks with its new key of 200. B
  // must then surface before C although both still have 100.
  heap.Refresh(0);
  EXPECT_EQ(TopName(heap), "B");
  b->v = 200;
  heap.Refresh(0);
  EXPECT_EQ(TopName(heap), "C");
}

TEST(MinHeapTest, FullHeapDropsThePush) {
  MinHeap heap(2);
  EXPECT_NE(heap.Push(Fake("A", 1)), nullptr);
  EXPECT_NE(heap.Push(Fake("B", 2)), nullptr);
  // C has the smallest key of the three and is still refused: a full heap does not push out a
  // larger key to make room.
  EXPECT_EQ(heap.Push(Fake("C", 0)), nullptr);
  EXPECT_EQ(heap.Total(), 2u);
  EXPECT_EQ(TopName(heap), "A");

  MinHeap none(0);
  EXPECT_EQ(none.Push(Fake("A", 1)), nullptr);
  EXPECT_FALSE(none.GetTop().has_value());
}

TEST(MinHeapTest, PoppedAndRemovedItemsStayOut) {
  MinHeap heap(4);
  auto a = heap.Push(Fake("A", 1));
  auto b = heap.Push(Fake("B", 2));
  heap.Pop();
  EXPECT_EQ(TopName(heap), "B");
  EXPECT_FALSE(heap.Contains(a));
  heap.Update(a);  // nothing: A has left
  // A handle whose item has left must not be resolved to whatever now sits in its old slot, or
  // this would take out B.
  heap.Remove(a);
  EXPECT_EQ(heap.Total(), 1u);
  EXPECT_TRUE(heap.Contains(b));
  heap.Remove(b);
  EXPECT_FALSE(heap.GetTop().has_value());
  heap.Pop();  // empty: nothing
  EXPECT_EQ(heap.Total(), 0u);
}

TEST(MinHeapTest, UpdateMovesAnItemUpOrDown) {
  MinHeap heap(8);
  std::vector<std::shared_ptr<FakeItem>> vals;
  std::vector<HeapItemRef> items;
  for (int i = 0; i < 6; ++i) {
    vals.push_back(Fake("I" + std::to_string(i), 10 * (i + 1)));
    items.push_back(heap.Push(vals.back()));
  }
  vals[5]->v = 1;  // lowered: to the top
  heap.Update(items[5]);
  EXPECT_EQ(TopName(heap), "I5");
  vals[5]->v = 1000;  // raised: below all others
  heap.Update(items[5]);
  EXPECT_EQ(TopName(heap), "I0");
  ExpectHeapOrder(heap);
  // A key written without Update does not move the item, and a sift never
  // sees it half-way: the heap keeps the key it read.
  vals[1]->v = 0;
  EXPECT_EQ(TopName(heap), "I0");
  ExpectHeapOrder(heap);
  heap.Update(items[1]);
  EXPECT_EQ(TopName(heap), "I1");
}

TEST(MinHeapTest, RandomOperationsKeepTheOrder) {
  // The fixed seed gives the same 5000 steps on each run, so a failure can be repeated.
  std::mt19937 random(7);
  MinHeap heap(32);
  std::map<HeapItemRef, std::shared_ptr<FakeItem>> live;
  for (int step = 0; step < 5000; ++step) {
    const int op = static_cast<int>(random() % 4);
    if (op == 0 || live.empty()) {
      auto val = Fake("x", random() % 50);
      // A null handle means the push was refused, which is right only while the map holds as many
      // items as the heap has room for.
      if (HeapItemRef item = heap.Push(val))
        live[item] = val;
      else
        EXPECT_EQ(live.size(), heap.Size());
    } else {
      auto it = std::next(live.begin(), random() % live.size());
      if (op == 1) {
        heap.Remove(it->first);
        EXPECT_FALSE(heap.Contains(it->first));
        live.erase(it);
      } else if (op == 2) {
        it->second->v = random() % 50;
        heap.Update(it->first);
      } else {
        auto top = heap.GetTop();
        ASSERT_TRUE(top.has_value());
        heap.Pop();
        // Erased by the handle read before Pop, not by key: with 50 possible keys, ties are
        // common, and the map must lose the same item as the heap.
        live.erase(top->item);
      }
    }
    ASSERT_EQ(heap.Total(), live.size());
    if (!live.empty()) {
      std::int64_t smallest = live.begin()->second->v;
      for (const auto& [item, val] : live) smallest = std::min<std::int64_t>(smallest, val->v);
      EXPECT_EQ(heap.GetTop()->key, smallest);
    }
    ExpectHeapOrder(heap);
  }
  for (const auto& [item, val] : live) EXPECT_TRUE(heap.Contains(item));
}

}  // namespace
}  // namespace qv::taskmanager
