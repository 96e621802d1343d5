#pragma once
// How the tunnel peer's completion queue is driven.
#include <chrono>
#include <functional>
#include <memory>

#include <grpcpp/alarm.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace grpc {
class ServerCompletionQueue;
}  // namespace grpc

namespace qv::peers {

// The peer's completion queue and the one lock of the peer's state (the
// service's and every tunnel's). One thread at a time drives the queue,
// taking its completions and running them: a thread that waits for what a
// completion brings (a frame, the end of a tunnel) drives it itself, so
// that the completion runs in the thread that waits for it rather than in
// another one that must then wake it; the queue thread drives it while no
// thread waits. gRPC hands a completion to one of the threads in the
// queue, so the queue thread leaves the queue to a waiting thread: an
// alarm brings it out, and it stays out while threads wait again within a
// millisecond of each other, as the calls of a busy cloud do.
class PeerQueue {
 public:
  using Dispatch = std::function<void(void* tag, bool ok)>;

  absl::Mutex& mu() ABSL_LOCK_RETURNED(mu_) { return mu_; }

  // Before the queue thread starts; until then nothing drives the queue.
  void Open(grpc::ServerCompletionQueue* queue, Dispatch dispatch) ABSL_LOCKS_EXCLUDED(mu_);
  // The queue thread: drives the queue while no thread waits, and beside
  // them once closed, until the queue has shut down and is empty.
  void RunQueueThread() ABSL_LOCKS_EXCLUDED(mu_);
  // Waits until `ready` holds or `deadline` passes, driving the queue
  // while no other thread does. True when `ready` holds.
  bool Await(const absl::Condition& ready, absl::Time deadline) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Runs the completions already back, beside the queue thread; a waiter
  // that drives takes them itself.
  void RunReady() ABSL_LOCKS_EXCLUDED(mu_);
  // Before the queue shuts down: from here on only the queue thread takes
  // up driving, and no alarm is set.
  void Close() ABSL_LOCKS_EXCLUDED(mu_);
  // Once the queue thread has ended: returns when no other thread is still
  // in the queue, which may then be destroyed.
  void WaitOut() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  enum class Driver { kNone, kQueueThread, kWaiter };
  // Takes one completion and runs it, with the lock released; false when
  // none came by `deadline` or the queue has ended.
  bool TakeOne(std::chrono::system_clock::time_point deadline) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  // Sets the alarm that brings the queue thread out of the queue.
  void CallQueueThreadOut() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  absl::Mutex mu_;
  grpc::ServerCompletionQueue* queue_ = nullptr;  // set by Open, before any thread drives
  Dispatch dispatch_;
  Driver driver_ ABSL_GUARDED_BY(mu_) = Driver::kNone;
  int waiters_ ABSL_GUARDED_BY(mu_) = 0;       // threads in Await
  absl::Time last_wait_ ABSL_GUARDED_BY(mu_);  // when a thread last left Await
  bool closed_ ABSL_GUARDED_BY(mu_) = true;    // until Open, and from Close on
  bool ended_ ABSL_GUARDED_BY(mu_) = false;    // the queue has shut down and is empty
  int in_queue_ ABSL_GUARDED_BY(mu_) = 0;      // threads but the queue thread taking completions
  // From Open until WaitOut: a tunnel may outlive the peer, and the alarm
  // holds gRPC itself up while it lives.
  std::unique_ptr<grpc::Alarm> alarm_ ABSL_GUARDED_BY(mu_);
  bool alarm_set_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace qv::peers
