#include "peers/peer_queue.h"

#include <utility>

#include <grpcpp/completion_queue.h>

namespace qv::peers {
namespace {

// How long the queue thread leaves the queue to waiting threads after the
// last of them has stopped waiting.
constexpr absl::Duration kLeftToWaiters = absl::Milliseconds(1);

}  // namespace

void PeerQueue::Open(grpc::ServerCompletionQueue* queue, Dispatch dispatch) {
  absl::MutexLock lock(&mu_);
  queue_ = queue;
  dispatch_ = std::move(dispatch);
  alarm_ = std::make_unique<grpc::Alarm>();
  closed_ = false;
}

bool PeerQueue::TakeOne(std::chrono::system_clock::time_point deadline) {
  void* tag = nullptr;
  bool ok = false;
  mu_.Unlock();
  const grpc::CompletionQueue::NextStatus next = queue_->AsyncNext(&tag, &ok, deadline);
  if (next == grpc::CompletionQueue::GOT_EVENT && tag != this) dispatch_(tag, ok);
  mu_.Lock();
  if (next == grpc::CompletionQueue::SHUTDOWN) ended_ = true;
  if (next != grpc::CompletionQueue::GOT_EVENT) return false;
  // The alarm only brings the queue thread out; whoever took it, a waiter
  // sets it again should the queue thread still be in the queue.
  if (tag == this) alarm_set_ = false;
  return true;
}

void PeerQueue::CallQueueThreadOut() {
  alarm_set_ = true;
  alarm_->Set(queue_, std::chrono::system_clock::now(), this);
}

void PeerQueue::RunQueueThread() {
  absl::MutexLock lock(&mu_);
  while (!ended_) {
    if (!closed_) {
      // Left to the waiting threads while one waits, and for a moment after.
      const absl::Time now = absl::Now();
      const bool waiting = waiters_ > 0;
      if (waiting || now < last_wait_ + kLeftToWaiters) {
        mu_.AwaitWithDeadline(absl::Condition(&closed_), (waiting ? now : last_wait_) + kLeftToWaiters);
        continue;
      }
    }
    // Once closed, beside a waiter that may still be in the queue.
    const bool drives = driver_ == Driver::kNone;
    if (drives) driver_ = Driver::kQueueThread;
    TakeOne(std::chrono::system_clock::time_point::max());
    if (drives) driver_ = Driver::kNone;
  }
}

bool PeerQueue::Await(const absl::Condition& ready, absl::Time deadline) {
  ++waiters_;
  // A waiter drives alone: a completion another thread ran while it is in
  // the queue could be the one it waits for.
  auto may_drive = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !closed_ && !ended_ && driver_ == Driver::kNone && in_queue_ == 0;
  };
  auto must_call_out = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) {
    return !closed_ && !ended_ && driver_ == Driver::kQueueThread && !alarm_set_;
  };
  while (!ready.Eval() && absl::Now() < deadline) {
    if (may_drive()) {
      driver_ = Driver::kWaiter;
      ++in_queue_;
      TakeOne(absl::ToChronoTime(deadline));
      --in_queue_;
      driver_ = Driver::kNone;
      continue;
    }
    if (must_call_out()) CallQueueThreadOut();
    auto may_go_on = [&]()
                         ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return ready.Eval() || may_drive() || must_call_out(); };
    mu_.AwaitWithDeadline(absl::Condition(&may_go_on), deadline);
  }
  --waiters_;
  last_wait_ = absl::Now();
  return ready.Eval();
}

void PeerQueue::RunReady() {
  absl::MutexLock lock(&mu_);
  // A waiter in the queue takes what comes back itself.
  if (closed_ || ended_ || driver_ == Driver::kWaiter) return;
  ++in_queue_;
  while (TakeOne(std::chrono::system_clock::time_point())) {
  }
  --in_queue_;
}

void PeerQueue::Close() {
  absl::MutexLock lock(&mu_);
  closed_ = true;
}

void PeerQueue::WaitOut() {
  absl::MutexLock lock(&mu_);
  auto out = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return in_queue_ == 0; };
  mu_.Await(absl::Condition(&out));
  // The queue has ended: an alarm set has come back.
  alarm_.reset();
}

}  // namespace qv::peers
