#pragma once
// Unary calls whose request message has come but not yet the half-close
// that lets them run in the tunnel's read loop. A call still waiting a
// tick later starts in a task of its own, where it takes its request (and
// gives its window back) as it would have had it started at once.
//
// One thread for the process ticks while calls come, and sleeps untimed
// once none has come for a while.
#include <deque>
#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace qv::tunnel {

class TunnelServerStream;

class HalfCloseWatch {
 public:
  static HalfCloseWatch& Get();

  void Watch(std::weak_ptr<TunnelServerStream> call) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  HalfCloseWatch() = default;
  void Run() ABSL_LOCKS_EXCLUDED(mu_);

  // Taken alone: calls are started with it released.
  absl::Mutex mu_;
  std::deque<std::pair<absl::Time, std::weak_ptr<TunnelServerStream>>> watched_ ABSL_GUARDED_BY(mu_);
  bool started_ ABSL_GUARDED_BY(mu_) = false;
  bool ticking_ ABSL_GUARDED_BY(mu_) = false;
  bool watched_this_tick_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace qv::tunnel
