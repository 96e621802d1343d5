#include "taskmanager/scheduler/runner.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/log.h"

namespace qv::taskmanager {

void SchedulerRunner::Tick() {
  const std::int64_t now = clock_();
  // Every skip moves an item out of the late range or out of the heap, so
  // this ends after at most one pass over the items.
  for (std::size_t looked = 0; looked <= heap_.Size(); ++looked) {
    std::optional<MinHeap::Top> top = heap_.GetTop();
    if (!top) return;
    // Checked first: the item's text is built anew on every tick.
    if (support::GetLogger().IsLevelEnabled(support::Level::kDebug)) {
      support::Debugf("type %s,run %d,now %d", top->val->ToText(), top->key, now);
    }
    if (top->key == kNoRunTime) return;
    if (top->key <= now - kLateAfterSeconds) {
      support::Infof("skip late item %s,run %d,now %d", top->val->ToText(), top->key, now);
      if (top->val->SkipLate(now)) {
        heap_.Update(top->item);
      } else {
        heap_.Remove(top->item);
      }
      continue;
    }
    if (top->key < now) {
      top->val->Run();
      // The item that ran, wherever it is now; never whatever is on top.
      if (top->val->UpdateV()) {
        heap_.Update(top->item);
      } else {
        heap_.Remove(top->item);
      }
    }
    return;
  }
}

void SchedulerRunner::RunCronLoop(std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    Tick();
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop, std::chrono::seconds(1), [] { return false; });
  }
}

}  // namespace qv::taskmanager
