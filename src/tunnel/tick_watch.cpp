#include "tunnel/half_close_watch.h"

#include <thread>
#include <vector>

#include "absl/time/clock.h"
#include "tunnel/server_stream.h"

namespace qv::tunnel {
namespace {

constexpr absl::Duration kTick = absl::Milliseconds(5);
// Ticks without a new call before the thread sleeps untimed.
constexpr int kIdleTicks = 20;

}  // namespace

HalfCloseWatch& HalfCloseWatch::Get() {
  // Never destroyed: its thread may outlive static destruction.
  static HalfCloseWatch* watch = new HalfCloseWatch();
  return *watch;
}

void HalfCloseWatch::Watch(std::weak_ptr<TunnelServerStream> call) {
  absl::MutexLock lock(&mu_);
  watched_.emplace_back(absl::Now(), std::move(call));
  watched_this_tick_ = true;
  ticking_ = true;
  if (!started_) {
    started_ = true;
    std::thread([this] { Run(); }).detach();
  }
}

void HalfCloseWatch::Run() {
  int idle_ticks = 0;
  for (;;) {
    {
      absl::MutexLock lock(&mu_);
      mu_.Await(absl::Condition(&ticking_));
    }
    absl::SleepFor(kTick);
    std::vector<std::weak_ptr<TunnelServerStream>> due;
    {
      absl::MutexLock lock(&mu_);
      const absl::Time now = absl::Now();
      while (!watched_.empty() && now - watched_.front().first >= kTick) {
        due.push_back(std::move(watched_.front().second));
        watched_.pop_front();
      }
      idle_ticks = watched_this_tick_ ? 0 : idle_ticks + 1;
      watched_this_tick_ = false;
      if (watched_.empty() && idle_ticks >= kIdleTicks) ticking_ = false;
    }
    for (const auto& weak : due) {
      if (auto call = weak.lock()) call->StartIfWaiting();
    }
  }
}

}  // namespace qv::tunnel
