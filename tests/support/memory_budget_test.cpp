#include "support/memory_budget.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/synchronization/mutex.h"
#include "testkit/waits.h"

namespace qv::support {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Waits until `count` takers of the budget wait.
bool AwaitWaiters(const MemoryBudget& budget, int64_t count) {
  return testkit::Eventually([&] { return budget.waits() >= count; }) && budget.waits() == count;
}

TEST(MemoryBudget, ARequestAboveTheTotalGetsTheTotal) {
  MemoryBudget budget(100);
  EXPECT_EQ(budget.Take(250).bytes(), 100);
  EXPECT_EQ(budget.Take(-5).bytes(), 0);
  EXPECT_EQ(budget.peak_bytes(), 100);
}

// A large request asked first is served first: a small one that would fit
// waits behind it instead of starving it. The sizes make each step a state:
// beside the held 50 the small 10 fits but the large 95 does not, and once
// the large one is served the small one cannot fit beside it.
TEST(MemoryBudget, ServesSharesInTheOrderAsked) {
  MemoryBudget budget(100);
  std::optional<MemoryBudget::Share> held(budget.Take(50));
  absl::Mutex mu;
  std::vector<int64_t> served;
  bool give_back = false;
  // Takes a share, tells, and keeps it until the test lets go.
  auto take = [&](int64_t bytes) {
    MemoryBudget::Share share = budget.Take(bytes);
    absl::MutexLock lock(&mu);
    served.push_back(share.bytes());
    mu.AwaitWithTimeout(absl::Condition(&give_back), testkit::kConditionWait);
  };
  auto served_now = [&] {
    absl::MutexLock lock(&mu);
    return served;
  };
  std::thread large(take, 95);
  EXPECT_TRUE(AwaitWaiters(budget, 1));
  std::thread small(take, 10);
  EXPECT_TRUE(AwaitWaiters(budget, 2));
  EXPECT_THAT(served_now(), IsEmpty()) << "the small share was served before the large one asked first";

  held.reset();
  {
    absl::MutexLock lock(&mu);
    auto one_served = [&] { return !served.empty(); };
    EXPECT_TRUE(mu.AwaitWithTimeout(absl::Condition(&one_served), testkit::kConditionWait));
    // The large share is held: the small one cannot have been served.
    EXPECT_THAT(served, ElementsAre(95));
    give_back = true;
  }
  large.join();
  small.join();
  EXPECT_THAT(served_now(), ElementsAre(95, 10));
  EXPECT_EQ(budget.waits(), 2);
  EXPECT_EQ(budget.peak_bytes(), 95);
}

TEST(MemoryBudget, AMovedShareIsGivenBackOnce) {
  MemoryBudget budget(100);
  {
    MemoryBudget::Share first = budget.Take(60);
    MemoryBudget::Share second(std::move(first));
    EXPECT_EQ(second.bytes(), 60);
  }
  // Both ends of the move are gone: the whole total is free, and no more.
  MemoryBudget::Share all = budget.Take(100);
  EXPECT_EQ(budget.peak_bytes(), 100);
}

TEST(MemoryBudget, SharesHeldAtOnceNeverExceedTheTotal) {
  constexpr int64_t kTotal = 1000;
  MemoryBudget budget(kTotal);
  std::atomic<int64_t> held{0};
  std::atomic<int64_t> most_held{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(t);
      std::uniform_int_distribution<int64_t> size(1, 600);
      for (int i = 0; i < 200; ++i) {
        MemoryBudget::Share share = budget.Take(size(random));
        const int64_t now = held.fetch_add(share.bytes()) + share.bytes();
        int64_t most = most_held.load();
        while (now > most && !most_held.compare_exchange_weak(most, now)) {
        }
        std::this_thread::yield();
        held.fetch_sub(share.bytes());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(most_held.load(), kTotal);
  EXPECT_LE(budget.peak_bytes(), kTotal);
}

}  // namespace
}  // namespace qv::support
