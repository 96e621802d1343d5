/*
 * Drives SchedulerRunner::Tick over a MinHeap with a clock that the tests set by hand. A tick
 * leaves an item whose time is not yet before now, runs one that is less than 30 behind and skips
 * one that is further behind. A run or skipped item then gets its next time or leaves the heap.
 * Skips let the tick go on to the next item, while a run ends it.
 */
#include "taskmanager/scheduler/runner.h"

#include <gtest/gtest.h>

#include "taskmanager/test_env.h"
#include "testkit/fake_timed_item.h"

namespace qv::taskmanager {
namespace {

using testkit::Fake;

class SchedulerRunnerTest : public ::testing::Test {
 protected:
  std::int64_t now_ = 1'000'000;
  MinHeap heap_{8};
  // The lambda captures this and reads now_ at each call, so a test moves the clock by writing the
  // field.
  SchedulerRunner runner_{heap_, [this] { return now_; }};
};

TEST_F(SchedulerRunnerTest, RunsOnlyInsideTheDueWindow) {
  auto at_now = Fake("now", now_);
  heap_.Push(at_now);
  runner_.Tick();
  EXPECT_EQ(at_now->runs, 0);  // due only once its time lies before now

  // 29 behind is the last value inside the window; at 30, tried below, the item is already late.
  auto recent = Fake("recent", now_ - 29);
  heap_.Push(recent);
  runner_.Tick();
  EXPECT_EQ(recent->runs, 1);
  EXPECT_EQ(recent->v, now_ - 29 + 60);  // moved on by UpdateV

  MinHeap other(4);
  SchedulerRunner late_runner(other, [this] { return now_; });
  auto late = Fake("late", now_ - 30);
  other.Push(late);
  late_runner.Tick();
  EXPECT_EQ(late->runs, 0);
  EXPECT_EQ(late->skips, 1);
  // The next time of a skipped item counts from now: counted from its old time it would be now_ -
  // 30 + 60, or now_ + 30.
  EXPECT_EQ(late->v, now_ + 60);
}

TEST_F(SchedulerRunnerTest, LateItemsDoNotHoldBackTheOnesBehind) {
  fixtures::LogCapture log;
  auto late1 = Fake("late1", now_ - 500);
  auto late2 = Fake("late2", now_ - 400);
  late2->keeps_going = false;  // no next time: leaves the heap
  auto due = Fake("due", now_ - 1);
  heap_.Push(late1);
  auto late2_item = heap_.Push(late2);
  heap_.Push(due);

  runner_.Tick();
  EXPECT_EQ(late1->runs, 0);
  EXPECT_EQ(late2->runs, 0);
  EXPECT_EQ(due->runs, 1);  // in the same tick
  EXPECT_FALSE(heap_.Contains(late2_item));
  EXPECT_EQ(heap_.Total(), 2u);
  EXPECT_EQ(log.Matching("skip late item").size(), 2u);
}

TEST_F(SchedulerRunnerTest, ItemWithoutUsableTimeSinksUntilRevived) {
  auto unusable = Fake("unusable", kNoRunTime);
  auto unusable_item = heap_.Push(unusable);
  auto due = Fake("due", now_ - 1);
  heap_.Push(due);
  runner_.Tick();
  EXPECT_EQ(due->runs, 1);
  for (int i = 0; i < 3; ++i) {
    // The run moved due to 59 after the old now, so a step of 100 leaves it 41 behind, past the
    // limit of 30.
    now_ += 100;
    runner_.Tick();  // the other item is late by now and is skipped
  }
  EXPECT_EQ(unusable->runs, 0);
  EXPECT_EQ(unusable->skips, 0);
  EXPECT_TRUE(heap_.Contains(unusable_item));

  unusable->v = now_ - 1;  // a corrected time
  heap_.Update(unusable_item);
  runner_.Tick();
  EXPECT_EQ(unusable->runs, 1);
}

TEST_F(SchedulerRunnerTest, AfterARunTheRunItemIsMovedOnNotTheNewTop) {
  auto ran = Fake("ran", now_ - 1);
  auto ran_item = heap_.Push(ran);
  // Its earlier time puts the newcomer at the top while ran is still running. A runner that popped
  // the top afterwards would lose the newcomer and keep ran.
  auto newcomer = Fake("newcomer", now_ - 5);
  HeapItemRef newcomer_item;
  ran->on_run = [&] { newcomer_item = heap_.Push(newcomer); };  // a sync during the run
  ran->keeps_going = false;
  runner_.Tick();
  EXPECT_FALSE(heap_.Contains(ran_item));
  EXPECT_TRUE(heap_.Contains(newcomer_item));
  EXPECT_EQ(heap_.GetTop()->val, newcomer);
  EXPECT_EQ(newcomer->runs, 0);

  // Moved on, the item that ran goes to its new place below the newcomer.
  auto again = Fake("again", now_ - 2);
  auto other = Fake("other", now_ - 3);
  MinHeap heap(4);
  SchedulerRunner runner(heap, [this] { return now_; });
  heap.Push(again);
  again->on_run = [&] { heap.Push(other); };
  runner.Tick();
  EXPECT_EQ(again->v, now_ - 2 + 60);
  EXPECT_EQ(heap.GetTop()->val, other);
}

TEST_F(SchedulerRunnerTest, AtMostOneItemRunsPerTick) {
  auto a = Fake("a", now_ - 3), b = Fake("b", now_ - 2);
  heap_.Push(a);
  heap_.Push(b);
  runner_.Tick();
  EXPECT_EQ(a->runs + b->runs, 1);
  EXPECT_EQ(a->runs, 1);
  // The run moved a to now_ + 57, so this tick finds b at the top.
  runner_.Tick();
  EXPECT_EQ(b->runs, 1);
}

}  // namespace
}  // namespace qv::taskmanager
