/*
 * Drives the cron-based clean-task items and the fixed-interval items by hand under a clock that
 * the tests set, so due times come out as exact numbers. The clean-task tests build items through
 * the fixture's Env(), then run, merge or advance them and read the result from GetV(), the
 * launched ids and the captured log. The invalid list they use is a JSON file in a scratch folder.
 * The closing test puts one item into a real heap and ticks a runner over it.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_files.h"
#include "taskmanager/timed_items/clean_task_item.h"
#include "taskmanager/timed_items/periodic_items.h"
#include "taskmanager/scheduler/min_heap.h"
#include "taskmanager/scheduler/runner.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/record_root.h"

namespace qv::taskmanager {
namespace {

// 2024-01-01T00:00:00Z, a Monday.
constexpr std::int64_t kMonday = 1704067200;

manage_task_map::Task MakeTask(const std::string& cron, const std::string& zone = "") {
  manage_task_map::Task task;
  *task.mutable_id() = fixtures::NewPbId();
  task.set_name("clean the hall");
  task.set_cron(cron);
  task.set_timezone(zone);
  return task;
}

std::string IdText(const manage_task_map::Task& task) { return fixtures::TextOf(task.id()); }

class CleanTaskItemTest : public ::testing::Test {
 protected:
  // The lambdas capture the fixture, so separate envs share one clock and one launch list, and a
  // change to now_ also reaches items built earlier.
  std::shared_ptr<CleanTaskEnv> Env() {
    auto env = std::make_shared<CleanTaskEnv>();
    env->clock = [this] { return now_; };
    env->run_task_now = [this](const manage_task_map::Task& task, const std::string& id_text) {
      launched_.push_back(id_text);
      EXPECT_EQ(IdText(task), id_text);
      return absl::OkStatus();
    };
    return env;
  }
  void WriteInvalidList(const std::string& json) {
    ASSERT_TRUE(support::SaveAsJson(FolderOf(RecordKind::kSchedule), kInvalidScheduleList, json).ok());
  }

  fixtures::ScratchDir scratch_;
  // Takes its path from scratch_, so it must be declared after it; it is then also destroyed
  // before the folder it points to.
  const testkit::ScopedRecordRoot record_root_{scratch_.path().string()};
  fixtures::LogCapture log_;
  std::int64_t now_ = kMonday;
  std::vector<std::string> launched_;
};

TEST_F(CleanTaskItemTest, NewItemIsDueAtTheNextCronMatch) {
  auto item = NewCleanTaskItem(Env(), MakeTask("0 9 * * *", "Asia/Tokyo"));
  EXPECT_EQ(item->GetV(), kMonday + 24 * 3600);  // 09:00 JST = 00:00 UTC, strictly after now
  EXPECT_FALSE(item->HasNext());
}

TEST_F(CleanTaskItemTest, ItemWithoutUsableTimeNeverComesDue) {
  // The first three give no schedule: an unparsable cron, an unknown zone and an empty cron. The
  // fourth parses, but its sixth field limits it to 2020, which has no match after the start of
  // 2024. All four end at kNoRunTime, and the log count below covers the first three.
  for (const auto& [cron, zone] : std::vector<std::pair<std::string, std::string>>{
           {"not a cron", ""}, {"0 9 * * *", "Nowhere/City"}, {"", ""}, {"0 0 1 1 * 2020", ""}}) {
    SCOPED_TRACE(cron + " | " + zone);
    auto item = NewCleanTaskItem(Env(), MakeTask(cron, zone));
    EXPECT_EQ(item->GetV(), kNoRunTime);
  }
  EXPECT_EQ(log_.Matching("get utc time error: ").size(), 3u);  // no further match is no error
}

TEST_F(CleanTaskItemTest, RunStartsTheTaskUnlessListedInvalid) {
  auto task = MakeTask("@daily");
  auto item = NewCleanTaskItem(Env(), task);

  item->Run();  // no invalid list yet
  WriteInvalidList("not json");
  item->Run();
  // This is the id of another task, so a readable list that does not name this one must not stop
  // it.
  WriteInvalidList("[\"" + IdText(MakeTask("@daily")) + "\"]");
  item->Run();
  EXPECT_EQ(launched_, std::vector<std::string>(3, IdText(task)));

  WriteInvalidList("[\"" + IdText(task) + "\"]");
  item->Run();
  // Still three: the run with the task's own id in the list launched nothing.
  EXPECT_EQ(launched_.size(), 3u);
  EXPECT_TRUE(log_.Contains("task is invalid,id is " + IdText(task)));
}

TEST_F(CleanTaskItemTest, RunWithoutAUsableIdStartsNothing) {
  auto task = MakeTask("@daily");
  // The text has five bytes, the count that the first log line reports. Clearing the id below
  // gives the nil case instead.
  task.mutable_id()->set_uuid("short");
  NewCleanTaskItem(Env(), task)->Run();
  task.clear_id();
  NewCleanTaskItem(Env(), task)->Run();
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(log_.Contains("run task uuid parse error: invalid UUID (got 5 bytes)"));
  EXPECT_TRUE(log_.Contains("run task uuid parse error: pbUuid is nil"));
}

TEST_F(CleanTaskItemTest, MergeKeepsTheTimeUnlessCronOrZoneChanged) {
  auto task = MakeTask("0 9 * * *");
  auto item = NewCleanTaskItem(Env(), task);
  const std::int64_t first = item->GetV();

  now_ += 3600;  // the fresh item's next match is the same, but it is built later
  auto renamed = task;
  renamed.set_name("clean the lobby");
  ASSERT_TRUE(item->UpdateHeapVal(*NewCleanTaskItem(Env(), renamed)));
  EXPECT_EQ(item->GetV(), first);
  EXPECT_EQ(item->Task()->name(), "clean the lobby");

  auto rezoned = renamed;
  rezoned.set_timezone("Asia/Tokyo");
  ASSERT_TRUE(item->UpdateHeapVal(*NewCleanTaskItem(Env(), rezoned)));
  // With now at 01:00 UTC on Monday, 09:00 in Tokyo next falls at 00:00 UTC on Tuesday.
  EXPECT_EQ(item->GetV(), kMonday + 24 * 3600);

  auto broken = rezoned;
  broken.set_cron("61 * * * *");
  ASSERT_TRUE(item->UpdateHeapVal(*NewCleanTaskItem(Env(), broken)));
  EXPECT_EQ(item->GetV(), kNoRunTime);  // sinks until a corrected cron comes
  ASSERT_TRUE(item->UpdateHeapVal(*NewCleanTaskItem(Env(), rezoned)));
  EXPECT_EQ(item->GetV(), kMonday + 24 * 3600);

  // A clean-task item refuses to merge an item of another kind.
  DateSyncItem other(60, nullptr, now_);
  EXPECT_FALSE(item->UpdateHeapVal(other));
}

TEST_F(CleanTaskItemTest, UpdateVMovesToTheNextMatchOrLeaves) {
  auto task = MakeTask("0 9 * * *");
  auto item = NewCleanTaskItem(Env(), task);
  // One second past Monday 09:00, so the next match is Tuesday 09:00, 24 + 9 hours after kMonday.
  now_ = item->GetV() + 1;
  ASSERT_TRUE(item->UpdateV());
  EXPECT_EQ(item->GetV(), kMonday + 24 * 3600 + 9 * 3600);

  auto ended = task;
  ended.set_cron("0 9 * * * 2024");
  auto last = NewCleanTaskItem(Env(), ended);
  now_ = kMonday + 400 * 24 * 3600;  // past 2024
  // Running out of matches is no failure: UpdateV returns true and the time becomes kNoRunTime. A
  // zone that cannot be loaded makes it return false, as shown below.
  ASSERT_TRUE(last->UpdateV());
  EXPECT_EQ(last->GetV(), kNoRunTime);

  auto broken = task;
  broken.set_timezone("Nowhere/City");
  item->UpdateHeapVal(*NewCleanTaskItem(Env(), broken));
  EXPECT_FALSE(item->UpdateV());
  EXPECT_TRUE(log_.Contains("update run time error: unknown time zone Nowhere/City"));
}

TEST(PeriodicItemTest, UpdateVAndTheIntervals) {
  std::int64_t now = 1000;
  auto clock = [&] { return now; };
  DateSyncItem sync(60, nullptr, 1000, clock);
  EXPECT_TRUE(sync.UpdateV());
  EXPECT_EQ(sync.GetV(), 1060);  // always adds
  EXPECT_TRUE(sync.UpdateV());
  EXPECT_EQ(sync.GetV(), 1120);

  TaskMapSyncItem pull(
      60, [] { return true; }, 1000, clock);
  EXPECT_TRUE(pull.UpdateV());
  EXPECT_EQ(pull.GetV(), 1000);  // not in the past yet
  // Unlike DateSyncItem, this item moves once now has passed its time. At 1001 it goes to 1000 +
  // 60 = 1060, counted from the old time; counting from now would give 1061.
  now = 1001;
  EXPECT_TRUE(pull.UpdateV());
  EXPECT_EQ(pull.GetV(), 1060);

  DateSyncItem idle(0, nullptr, 1000, clock);
  idle.UpdateV();
  EXPECT_EQ(idle.GetV(), 1000);
  EXPECT_TRUE(idle.UpdateHeapVal(pull));
}

TEST(PeriodicItemTest, SkipLateLandsOnTheIntervalAtOrAfterNow) {
  DateSyncItem sync(60, nullptr, 1000);
  // Now is 1307. Five steps reach 1300, which is still in the past, so the sixth, 1360, is taken.
  EXPECT_TRUE(sync.SkipLate(1000 + 60 * 5 + 7));
  EXPECT_EQ(sync.GetV(), 1000 + 60 * 6);
  DateSyncItem idle(0, nullptr, 1000);
  // With no interval to step by, the time becomes now itself.
  EXPECT_TRUE(idle.SkipLate(5000));
  EXPECT_EQ(idle.GetV(), 5000);
}

TEST(PeriodicItemTest, FullPullQueueDropsTheTimedTrigger) {
  fixtures::LogCapture log;
  int posted = 0;
  // The first post succeeds; the false returned by the second stands for a full queue.
  TaskMapSyncItem pull(
      60, [&] { return ++posted <= 1; }, 1000);
  pull.Run();
  pull.Run();  // full: returns at once
  EXPECT_EQ(posted, 2);
  EXPECT_EQ(log.Matching("cron task map sync").size(), 2u);
  EXPECT_EQ(log.Matching("pull trigger queue is full, timed pull trigger dropped").size(), 1u);
}

// A zero interval keeps an item due at every tick. Once it falls 30 s
// behind its unchanged time it is moved to now instead of being stuck as
// late for good, so it goes on running.
TEST(PeriodicItemTest, ZeroIntervalItemKeepsRunning) {
  std::int64_t now = 1000;
  auto clock = [&] { return now; };
  MinHeap heap(4);
  int syncs = 0;
  heap.Push(std::make_shared<DateSyncItem>(
      0, [&] { ++syncs; }, now, clock));
  SchedulerRunner runner(heap, clock);
  for (int i = 0; i < 120; ++i) {
    ++now;
    runner.Tick();
  }
  // The ticks run from 1001 to 1120. The item is 30 s behind at 1030, 1060, 1090 and 1120, and
  // those ticks move its time instead of running it, which leaves 116 runs.
  EXPECT_EQ(syncs, 120 - 4);  // every tick but the four that moved it on
}

}  // namespace
}  // namespace qv::taskmanager
