// The write queue of a tunnel: posting never waits, so a context callback
// or the tick watch may post while the peer reads nothing; only the read
// loop waits, before its next frame, while the queue is full.
#include "tunnel/write_queue.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "absl/synchronization/notification.h"

namespace qv::tunnel {
namespace {

constexpr auto kBound = std::chrono::seconds(30);

TEST(WriteQueue, PostingNeverWaitsAndTheReaderWaitsWhileItIsFull) {
  auto queue = std::make_shared<WriteQueue>();
  auto peer_reads = std::make_shared<absl::Notification>();
  auto written = std::make_shared<std::atomic<int>>(0);
  auto first_write_started = std::make_shared<absl::Notification>();
  // The first write stands for a peer that reads nothing: it blocks.
  queue->Post(
      [=] {
        first_write_started->Notify();
        peer_reads->WaitForNotificationWithTimeout(absl::Seconds(60));
        ++*written;
      },
      1);
  ASSERT_TRUE(first_write_started->WaitForNotificationWithTimeout(absl::Seconds(30)));

  // Posts past the limit return at once, from any thread.
  auto posting = std::async(std::launch::async, [=] {
    for (int i = 0; i < 3; ++i) queue->Post([=] { ++*written; }, kMaxWaitingWriteBytes);
  });
  ASSERT_EQ(posting.wait_for(kBound), std::future_status::ready) << "a post waited for room";

  // The reader waits until the peer reads again.
  auto reader = std::async(std::launch::async, [=] { queue->WaitForRoom(); });
  EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  peer_reads->Notify();
  ASSERT_EQ(reader.wait_for(kBound), std::future_status::ready);
  // Every write goes out once, in order: the last finds the others done.
  auto last_out = std::make_shared<std::promise<int>>();
  queue->Post([=] { last_out->set_value(written->load()); }, 1);
  auto before_last = last_out->get_future();
  ASSERT_EQ(before_last.wait_for(kBound), std::future_status::ready);
  EXPECT_EQ(before_last.get(), 4);
}

}  // namespace
}  // namespace qv::tunnel
