/*
 * Checks how TaskSync brings the heap in line with the list of valid schedules on disk. SyncTask
 * reads the list and the record of each listed task, then pushes, updates or removes items keyed
 * by their next cron match; a SchedulerRunner on the same heap starts them when due. The tests
 * write these files below a scratch root, set the clock through now_ and look at the heap and at
 * ItemOf. Input that cannot be read must leave existing items as they were, and a sync that meets
 * another one in progress gives up.
 */
#include "taskmanager/timed_items/schedule_sync.h"

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/record_files.h"
#include "support/uuid.h"
#include "taskmanager/scheduler/runner.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/record_root.h"
#include "testkit/waits.h"

namespace qv::taskmanager {
namespace {

// Midnight, so a cron hour turns straight into a key: "0 9 * * *" gives kMonday + 9 * 3600.
constexpr std::int64_t kMonday = 1704067200;  // 2024-01-01T00:00:00Z

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = std::make_shared<CleanTaskEnv>();
    // Goes through the virtual Now, which lets BlockedSyncTest stop a sync at its clock read.
    env->clock = [this] { return Now(); };
    // Records the id in place of starting anything, so launched_ lists the starts in order.
    env->run_task_now = [this](const manage_task_map::Task&, const std::string& id_text) {
      launched_.push_back(id_text);
      return absl::OkStatus();
    };
    // env_ points to a const environment, so its functions have to be set before this.
    env_ = env;
    sync_ = std::make_unique<TaskSync>(heap_, env_);
  }

  virtual std::int64_t Now() { return now_.load(); }

  // A task file for a new task; gives its id text.
  std::string WriteTask(const std::string& cron) {
    std::string id = support::NewRandomUUID()->ToString();
    RewriteTask(id, cron);
    return id;
  }
  // Also overwrites the file of a known id, which is how a test changes a cron. The fatal
  // ASSERT_TRUE needs a function that returns void, so WriteTask, which returns the id, leaves the
  // saving to this one.
  void RewriteTask(const std::string& id_text, const std::string& cron) {
    support::UUID id = *support::UUID::Parse(id_text);
    manage_task_map::Task task;
    *task.mutable_id() = support::ToPbUUID(id);
    task.set_cron(cron);
    ASSERT_TRUE(SaveRecord(RecordKind::kTask, id, &task).ok());
  }
  void WriteValid(const std::vector<std::string>& ids) {
    std::string json = "[";
    // A comma goes before each id but the first, when json is still the single bracket. Two ids x
    // and y give ["x","y"], and none give [].
    for (const std::string& id : ids) json += (json.size() > 1 ? ",\"" : "\"") + id + "\"";
    WriteValidText(json + "]");
  }
  // Takes raw text, so a test can also store a list that does not parse.
  void WriteValidText(const std::string& text) {
    ASSERT_TRUE(support::SaveAsJson(FolderOf(RecordKind::kSchedule), kValidScheduleList, text).ok());
  }
  HeapItemRef ItemOf(const std::string& id) { return sync_->ItemOf(id); }
  // The heap key of the task's item; -1 when it has none in the heap.
  std::int64_t TimeOf(const std::string& id) {
    HeapItemRef item = sync_->ItemOf(id);
    // The sync may still hold a handle that has left the heap, so having one is not enough.
    if (!item || !heap_.Contains(item)) return -1;
    std::int64_t time = -1;
    // ForEach hands out values and keys but no handles, so the item is found by the id of its
    // task.
    heap_.ForEach([&](const HeapVal& val, std::int64_t key) {
      const auto* clean = dynamic_cast<const CleanTaskItem*>(&val);
      if (clean != nullptr && fixtures::TextOf(clean->Task()->id()) == id) time = key;
    });
    return time;
  }

  // The order of these members matters: record_root_ takes its path from scratch_, and sync_ is
  // built on heap_ and env_, so each follows what it uses and is destroyed before it.
  fixtures::ScratchDir scratch_;
  const testkit::ScopedRecordRoot record_root_{scratch_.path().string()};
  fixtures::LogCapture log_;
  // Atomic because the concurrent test advances it on the ticking thread while the sync reads it
  // on another.
  std::atomic<std::int64_t> now_ = kMonday;
  // Filled on whichever thread ticks the runner and not guarded: read it only when no tick can be
  // running, as after a join.
  std::vector<std::string> launched_;
  MinHeap heap_{8};
  std::shared_ptr<const CleanTaskEnv> env_;
  std::unique_ptr<TaskSync> sync_;
};

TEST_F(SyncTest, UnreadableValidListLeavesTheHeapAlone) {
  sync_->SyncTask();  // before the first pull
  EXPECT_TRUE(log_.Contains("read file err, "));
  EXPECT_EQ(heap_.Total(), 0u);

  const std::string a = WriteTask("0 9 * * *");
  WriteValid({a});
  sync_->SyncTask();
  ASSERT_EQ(heap_.Total(), 1u);

  // The next four syncs meet a cut-off text, JSON that is no list, a number out of range beside a
  // good id, and a missing file. If one of them passed for an empty list, the item of a would be
  // removed.
  WriteValidText("[\"half a li");
  sync_->SyncTask();
  WriteValidText("{\"not\": \"a list\"}");
  sync_->SyncTask();
  WriteValidText("[\"" + a + "\", 1e400]");  // beyond a double
  sync_->SyncTask();
  std::filesystem::remove(ScheduleListPath(kValidScheduleList));
  sync_->SyncTask();
  EXPECT_EQ(heap_.Total(), 1u);
  EXPECT_TRUE(heap_.Contains(ItemOf(a)));

  WriteValid({});  // a real empty list: the pull found no schedule
  sync_->SyncTask();
  EXPECT_EQ(heap_.Total(), 0u);
  EXPECT_EQ(ItemOf(a), nullptr);
}

TEST_F(SyncTest, PushesUpdatesAndRemovesItems) {
  const std::string a = WriteTask("0 9 * * *");
  const std::string b = WriteTask("0 10 * * *");
  WriteValid({a, b, a});  // a duplicate gives one item
  sync_->SyncTask();
  EXPECT_EQ(heap_.Total(), 2u);
  EXPECT_EQ(TimeOf(a), kMonday + 9 * 3600);
  EXPECT_EQ(TimeOf(b), kMonday + 10 * 3600);
  EXPECT_TRUE(log_.Contains("new task:" + a + ",run time " + std::to_string(kMonday + 9 * 3600)));
  EXPECT_EQ(sync_->LastRun(), kMonday);

  // Kept to show that later syncs change this same item in place and do not swap it for a new one.
  HeapItemRef a_item = ItemOf(a);
  now_ += 60;
  sync_->SyncTask();  // the same list again changes nothing
  EXPECT_EQ(ItemOf(a), a_item);
  EXPECT_EQ(TimeOf(a), kMonday + 9 * 3600);
  EXPECT_EQ(sync_->LastRun(), kMonday + 60);

  RewriteTask(a, "0 11 * * *");  // a new cron moves the item below b
  sync_->SyncTask();
  EXPECT_EQ(ItemOf(a), a_item);
  EXPECT_EQ(TimeOf(a), kMonday + 11 * 3600);
  // The key of a went from 9 to 11 o'clock, so b at 10 must now be on top: the sync has to reorder
  // the heap, not just write the new time.
  EXPECT_EQ(heap_.GetTop()->key, kMonday + 10 * 3600);

  WriteValid({a});
  sync_->SyncTask();
  EXPECT_EQ(heap_.Total(), 1u);
  EXPECT_EQ(ItemOf(b), nullptr);
}

TEST_F(SyncTest, UnreadableTaskFileKeepsTheItem) {
  const std::string a = WriteTask("0 9 * * *");
  WriteValid({a});
  sync_->SyncTask();
  // These bytes do not parse as a task. The id is still listed, so the item keeps its old time and
  // is not treated as one that left the list.
  scratch_.Write("task/task/" + a, "\xff\xff\xff");
  sync_->SyncTask();
  EXPECT_EQ(TimeOf(a), kMonday + 9 * 3600);
  EXPECT_TRUE(log_.Contains("read file err, "));
}

TEST_F(SyncTest, FullHeapSchedulesTheTaskOnceASlotFrees) {
  MinHeap small(1);
  TaskSync sync_small(small, env_);
  // Takes the only slot, from outside the sync.
  HeapItemRef filler = small.Push(NewCleanTaskItem(env_, manage_task_map::Task()));
  const std::string a = WriteTask("0 9 * * *");
  WriteValid({a});
  sync_small.SyncTask();
  // A refused push leaves nothing under the id, so the next sync tries again as for a new task.
  EXPECT_EQ(sync_small.ItemOf(a), nullptr);
  small.Remove(filler);
  sync_small.SyncTask();
  EXPECT_TRUE(small.Contains(sync_small.ItemOf(a)));
}

TEST_F(SyncTest, ItemTakenOutByTheRunnerGetsAFreshOne) {
  const std::string a = WriteTask("0 9 * * *");
  WriteValid({a});
  sync_->SyncTask();
  HeapItemRef first = ItemOf(a);
  heap_.Remove(first);  // as the runner does when UpdateV fails
  sync_->SyncTask();
  HeapItemRef second = ItemOf(a);
  // Updating the old handle would do nothing, since its item has left the heap, so the sync has to
  // notice that and push a new one.
  ASSERT_NE(second, first);
  EXPECT_TRUE(heap_.Contains(second));
  EXPECT_EQ(TimeOf(a), kMonday + 9 * 3600);
}

TEST_F(SyncTest, BadCronSinksAndACorrectedOneRevivesTheItem) {
  const std::string a = WriteTask("0 9 * * *");
  const std::string b = WriteTask("0 10 * * *");
  WriteValid({a, b});
  sync_->SyncTask();
  // There is no hour 99, so no next match exists. The item sinks below b but stays in the heap,
  // where a later sync can give it a time again.
  RewriteTask(a, "0 99 * * *");
  sync_->SyncTask();
  EXPECT_EQ(TimeOf(a), kNoRunTime);
  EXPECT_EQ(heap_.GetTop()->key, kMonday + 10 * 3600);
  RewriteTask(a, "0 8 * * *");
  sync_->SyncTask();
  EXPECT_EQ(heap_.GetTop()->key, kMonday + 8 * 3600);
}

TEST_F(SyncTest, ScheduledTaskStartsWhenDueAndNotWhenListedInvalid) {
  const std::string a = WriteTask("0 9 * * *");
  WriteValid({a});
  sync_->SyncTask();
  SchedulerRunner runner(heap_, [this] { return now_.load(); });
  now_ = kMonday + 9 * 3600;
  runner.Tick();
  EXPECT_TRUE(launched_.empty());  // due only after its second
  now_ += 1;
  runner.Tick();
  EXPECT_EQ(launched_, std::vector<std::string>{a});
  // 33 hours after Monday's midnight is 9 o'clock on Tuesday.
  EXPECT_EQ(TimeOf(a), kMonday + 33 * 3600);  // the next day

  // No sync runs between this write and the tick, so the invalid list must be looked up when the
  // item comes due. The valid list still names the task.
  ASSERT_TRUE(support::SaveAsJson(FolderOf(RecordKind::kSchedule), kInvalidScheduleList, "[\"" + a + "\"]").ok());
  now_ = kMonday + 33 * 3600 + 1;
  runner.Tick();
  EXPECT_EQ(launched_.size(), 1u);
  EXPECT_EQ(TimeOf(a), kMonday + 57 * 3600);  // due again at its next match

  WriteValid({});
  sync_->SyncTask();
  now_ = kMonday + 57 * 3600 + 1;
  runner.Tick();
  EXPECT_EQ(launched_.size(), 1u);  // left the list: never starts again
}

// Syncs merging new times while the runner runs and moves items on leave a
// heap in order that holds exactly the listed tasks.
TEST_F(SyncTest, SyncAndRunnerRunConcurrently) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(WriteTask("* * * * *"));
  WriteValid(ids);
  sync_->SyncTask();
  SchedulerRunner runner(heap_, [this] { return now_.load(); });
  std::atomic<bool> done{false};
  std::atomic<int> ticks{0};
  std::thread ticking([&] {
    while (!done) {
      // Small steps against the runner's window of 30, so a task due at a full minute is usually
      // met in time and run, not skipped as late.
      now_ += 7;
      runner.Tick();
      ++ticks;
    }
  });
  // A hundred syncs, and more until the runner has ticked a hundred times
  // beside them, however the two threads are scheduled.
  const absl::Time until = absl::Now() + testkit::kConditionWait;
  for (int round = 0; round < 100 || (ticks < 100 && absl::Now() < until); ++round) {
    // With five tasks and two crons, task 0 is written in rounds 0, 5 and 10 and gets the other
    // cron each time, so the syncs keep finding changed files.
    RewriteTask(ids[round % ids.size()], round % 2 == 0 ? "*/2 * * * *" : "* * * * *");
    sync_->SyncTask();
  }
  done = true;
  ticking.join();
  EXPECT_EQ(heap_.Total(), ids.size());
  std::vector<std::int64_t> keys;
  heap_.ForEach([&](const HeapVal&, std::int64_t key) { keys.push_back(key); });
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i / 2], keys[i]);
  EXPECT_GT(launched_.size(), 0u);
}

// The clock the sync reads first blocks until the test lets it go.
class BlockedSyncTest : public SyncTest {
 protected:
  std::int64_t Now() override {
    // The exchange makes this a one-time stop: the first read after block_ is set waits, and later
    // ones pass. Stopping twice would set entered_ a second time, which throws.
    if (block_.exchange(false)) {
      entered_.set_value();
      release_.get_future().wait();
    }
    return now_.load();
  }
  std::atomic<bool> block_{false};
  std::promise<void> entered_;
  std::promise<void> release_;
};

TEST_F(BlockedSyncTest, ConcurrentSyncIsSkipped) {
  const std::string a = WriteTask("0 9 * * *");
  WriteValid({a});
  block_ = true;
  std::thread first([&] { sync_->SyncTask(); });
  // From here on the first sync is known to be under way, so the next call surely overlaps it
  // without any sleep.
  entered_.get_future().wait();
  sync_->SyncTask();  // returns at once
  EXPECT_TRUE(log_.Contains("task sync is running"));
  EXPECT_EQ(heap_.Total(), 0u);
  // Has to come before the join, or the first thread would wait for it forever.
  release_.set_value();
  first.join();
  EXPECT_EQ(heap_.Total(), 1u);
}

}  // namespace
}  // namespace qv::taskmanager
