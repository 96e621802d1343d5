// Cron next-match rate (parse once, evaluate many) and the time of one
// scheduler runner tick with 10,000 items in the heap. Prints name=value lines.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "absl/time/time.h"
#include "bench_fail.h"
#include "bench_timing.h"
#include "taskmanager/scheduler/cron_expr.h"
#include "taskmanager/scheduler/cron_next.h"
#include "taskmanager/scheduler/cron_time.h"
#include "taskmanager/scheduler/min_heap.h"
#include "taskmanager/scheduler/runner.h"
#include "testkit/fake_timed_item.h"

namespace {

using qv::bench::Fail;
using qv::bench::Median;

using Clock = std::chrono::steady_clock;
using qv::testkit::Fake;
constexpr int kRounds = 7;

// Next matches per second over a mix of the expressions tasks use, each
// evaluated from the previous match onwards.
double CronNextPerSecond(const absl::TimeZone& zone) {
  const char* kExpressions[] = {"30 8 * * 1-5", "0 0/15 9-17 * * ? *", "0 22 1,15 * *", "0 7 ? * 6L", "@daily"};
  std::vector<qv::taskmanager::CronExpr> parsed;
  for (const char* text : kExpressions) {
    auto expr = qv::taskmanager::ParseCronExpr(text);
    if (!expr.ok()) Fail("cron expression does not parse");
    parsed.push_back(*expr);
  }
  constexpr int kPerExpression = 40000;
  const absl::Time start_at = absl::FromUnixSeconds(1'767'225'600);  // 2026-01-01
  std::vector<double> rates;
  for (int r = 0; r < kRounds; ++r) {
    int matches = 0;
    auto start = Clock::now();
    for (const auto& expr : parsed) {
      absl::Time now = start_at;
      for (int i = 0; i < kPerExpression; ++i) {
        auto next = qv::taskmanager::NextCronTime(expr, zone, now);
        if (!next) break;
        now = *next;
        ++matches;
      }
    }
    std::chrono::duration<double> took = Clock::now() - start;
    rates.push_back(matches / took.count());
  }
  return Median(rates);
}

// Microseconds of one tick that runs the due top item and sifts it back
// down among 10,000 items.
double TickMicroseconds() {
  constexpr std::int64_t kItems = 10000;
  constexpr int kTicks = 20000;
  std::int64_t now = 1'000'000;
  qv::taskmanager::MinHeap heap(kItems);
  std::vector<std::shared_ptr<qv::testkit::FakeItem>> items;
  for (std::int64_t i = 0; i < kItems; ++i) {
    auto item = Fake("item", now + i);
    item->step = kItems;  // after its run it goes to the back of the line
    if (!heap.Push(item)) Fail("heap full");
    items.push_back(item);
  }
  qv::taskmanager::SchedulerRunner runner(heap, [&now] { return now; });
  const double tick_us = qv::bench::MedianSecondsPerOp(kRounds, kTicks,
                                                       [&](int) {
                                                         ++now;  // exactly one item is due, one second behind
                                                         runner.Tick();
                                                       }) *
                         1e6;
  int runs = 0;
  for (const auto& item : items) runs += item->runs;
  if (runs != kRounds * kTicks) Fail("ticks did not run one item each");
  return tick_us;
}

}  // namespace

int main() {
  auto zone = qv::taskmanager::LoadCronZone("Asia/Shanghai");
  if (!zone.ok()) zone = absl::UTCTimeZone();
  const double cron_rate = CronNextPerSecond(*zone);
  const double tick_us = TickMicroseconds();
  std::printf("cron_zone=%s\n", zone->name().c_str());
  std::printf("cron_next_per_s=%.0f\n", cron_rate);
  std::printf("tick_us=%.3f\n", tick_us);
  return 0;
}
