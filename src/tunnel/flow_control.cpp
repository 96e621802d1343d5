#include "tunnel/flow_control.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>  // std::call_once
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "tunnel/errors.h"

namespace qv::tunnel {
namespace {

using grpctunnel::v1::ClientToServer;

// A wake-up with one slot: a post to a full slot is dropped.
class WakeUp {
 public:
  void Post() ABSL_LOCKS_EXCLUDED(mu_) {
    {
      absl::MutexLock lock(&mu_);
      pending_ = true;
    }
    cv_.SignalAll();
  }
  // Wakes a waiter without posting (the context ended).
  void Interrupt() ABSL_LOCKS_EXCLUDED(mu_) {
    { absl::MutexLock lock(&mu_); }  // a waiter is either blocked or will see the end
    cv_.SignalAll();
  }
  // Takes the post, or returns false once `context` has ended.
  bool Wait(const support::Context& context) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    while (!pending_ && !context.Done()) cv_.Wait(&mu_);
    if (!pending_) return false;
    pending_ = false;
    return true;
  }

 private:
  // Taken under the sender's lock; the context's lock is taken under it.
  absl::Mutex mu_;
  absl::CondVar cv_;
  bool pending_ ABSL_GUARDED_BY(mu_) = false;
};

// The window a sender grants its next chunk: `size` bytes, and whether
// window is left after them.
struct Grant {
  std::size_t size;
  bool window_left;
};

// Writes `message` in chunks of at most kMaxChunkSize bytes, each of the
// size `take(wanted)` grants (or fails with).
template <typename TakeWindow>
absl::Status WriteInChunks(std::string_view message, bool more_follows, const ChunkWriter& write, TakeWindow take) {
  if (message.size() > kMaxMessageSize) return MessageTooLargeError(message.size(), kMaxMessageSize);
  const auto total = static_cast<std::uint32_t>(message.size());
  bool first = true;
  for (;;) {
    absl::StatusOr<Grant> grant = take(std::min(message.size(), kMaxChunkSize));
    if (!grant.ok()) return grant.status();
    const bool last = grant->size == message.size();
    if (absl::Status written =
            write(message.substr(0, grant->size), total, first, last ? more_follows : grant->window_left);
        !written.ok()) {
      return written;
    }
    if (last) return absl::OkStatus();
    message.remove_prefix(grant->size);
    first = false;
  }
}

class DefaultSender : public Sender {
 public:
  DefaultSender(support::Context::Ptr context, std::uint32_t initial_window, ChunkWriter write,
                WindowWaitCheck may_wait)
      : ctx_(std::move(context)),
        send_func_(std::move(write)),
        may_wait_(std::move(may_wait)),
        current_window_(initial_window) {
    std::weak_ptr<WakeUp> wake = window_updates_;
    watch_ = ctx_->OnDone([wake] {
      if (auto w = wake.lock()) w->Interrupt();
    });
  }
  ~DefaultSender() override { ctx_->RemoveOnDone(watch_); }

  absl::Status Send(std::string_view message, bool more_follows) override ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return WriteInChunks(message, more_follows, send_func_, [this](std::size_t wanted) -> absl::StatusOr<Grant> {
      for (;;) {
        std::uint32_t window = current_window_.load();
        if (window == 0) {
          if (may_wait_) {
            if (absl::Status may = may_wait_(); !may.ok()) return may;
          }
          if (!window_updates_->Wait(*ctx_)) return ctx_->Err();
          continue;
        }
        const auto chunk = static_cast<std::uint32_t>(std::min<std::size_t>(wanted, window));
        if (!current_window_.compare_exchange_strong(window, window - chunk)) continue;
        // Only this send takes window, so what is left now is still there for the next chunk.
        return Grant{chunk, window - chunk > 0};
      }
    });
  }

  bool HasWindow() const override { return current_window_.load() > 0; }

  void UpdateWindow(std::uint32_t n) override {
    if (n == 0) return;
    // Unsigned: wraps, as the client's count does.
    if (current_window_.fetch_add(n) == 0) window_updates_->Post();
  }

 private:
  const support::Context::Ptr ctx_;
  const ChunkWriter send_func_;
  const WindowWaitCheck may_wait_;
  const std::shared_ptr<WakeUp> window_updates_ = std::make_shared<WakeUp>();
  // Atomic, not under mu_: the read loop adds window while a send waits for it.
  std::atomic<std::uint32_t> current_window_;
  // One send at a time: only the send in progress takes window. Taken under
  // the call's write lock, before the chunk writer's locks.
  absl::Mutex mu_;
  support::Context::CallbackId watch_ = 0;
};

class NoFlowControlSender : public Sender {
 public:
  explicit NoFlowControlSender(ChunkWriter write) : send_func_(std::move(write)) {}

  absl::Status Send(std::string_view message, bool more_follows) override ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return WriteInChunks(message, more_follows, send_func_, [](std::size_t wanted) -> absl::StatusOr<Grant> {
      return Grant{wanted, true};
    });
  }

  bool HasWindow() const override { return true; }
  void UpdateWindow(std::uint32_t) override {}

 private:
  const ChunkWriter send_func_;
  // One send at a time, so chunks of two messages never interleave. Taken
  // under the call's write lock, before the chunk writer's locks.
  absl::Mutex mu_;
};

class DefaultReceiver : public Receiver {
 public:
  DefaultReceiver(Measure measure, WindowUpdateWriter update_window, std::shared_ptr<TunnelBudget> budget)
      : measure_(measure), update_window_(std::move(update_window)), cost_(std::move(budget)) {}

  absl::Status Accept(ClientToServer frame) override ABSL_LOCKS_EXCLUDED(mu_) {
    const std::uint32_t n = measure_(frame);
    const std::size_t cost = QueuedFrameCost(frame);
    absl::MutexLock lock(&mu_);
    if (closed_ || cancelled_) return absl::OkStatus();  // no reader will take it
    if (n > current_window_) return WindowExceededError();
    if (items_.size() >= kMaxQueuedFrames) return QueuedFramesExceededError(kMaxQueuedFrames);
    if (!cost_.Grow(cost)) return cost_.Exceeded();
    current_window_ -= n;
    const bool was_empty = items_.empty();
    items_.push_back(std::move(frame));
    if (was_empty) cond_.Signal();
    return absl::OkStatus();
  }

  std::optional<ClientToServer> Dequeue() override ABSL_LOCKS_EXCLUDED(mu_) {
    std::optional<ClientToServer> frame;
    std::uint32_t n = 0;
    {
      absl::MutexLock lock(&mu_);
      while (!cancelled_ && items_.empty() && !closed_) cond_.Wait(&mu_);
      if (cancelled_ || items_.empty()) return std::nullopt;
      frame = std::move(items_.front());
      items_.pop_front();
      cost_.Shrink(QueuedFrameCost(*frame));
      n = measure_(*frame);
      current_window_ += n;
    }
    // Outside the lock: the update is a frame written through the call.
    if (n != 0) update_window_(n);
    return frame;
  }

  void Close() override ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    if (closed_) return;
    closed_ = true;
    if (items_.empty()) cond_.SignalAll();
  }

  void Cancel() override ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    if (!cancelled_) {
      cancelled_ = true;
      if (items_.empty()) cond_.SignalAll();
    }
    // The window of dropped frames is not given back; the budget is.
    items_.clear();
    cost_.Clear();
  }

 private:
  const Measure measure_;
  const WindowUpdateWriter update_window_;
  // Taken under the call's read lock (by Dequeue); no other lock is taken under it.
  absl::Mutex mu_;
  absl::CondVar cond_;
  bool closed_ ABSL_GUARDED_BY(mu_) = false;
  bool cancelled_ ABSL_GUARDED_BY(mu_) = false;
  std::deque<ClientToServer> items_ ABSL_GUARDED_BY(mu_);
  HeldBytes cost_ ABSL_GUARDED_BY(mu_);  // of items_
  std::uint32_t current_window_ ABSL_GUARDED_BY(mu_) = kInitialWindowSize;
};

// The read loop waits in Accept while the one slot is full, so one slow
// reader holds up every call of the tunnel.
class NoFlowControlReceiver : public Receiver {
 public:
  explicit NoFlowControlReceiver(std::shared_ptr<TunnelBudget> budget) : cost_(std::move(budget)) {}

  absl::Status Accept(ClientToServer frame) override ABSL_LOCKS_EXCLUDED(ingest_mu_, mu_) {
    const std::size_t cost = QueuedFrameCost(frame);
    absl::MutexLock ingest(&ingest_mu_);
    absl::MutexLock lock(&mu_);
    while (slot_ && !closed_) cv_.Wait(&mu_);
    if (!closed_ && !ch_closed_) {
      if (!cost_.Grow(cost)) return cost_.Exceeded();
      slot_ = std::move(frame);
      cv_.SignalAll();
    }
    return absl::OkStatus();
  }

  std::optional<ClientToServer> Dequeue() override ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    while (!slot_ && !ch_closed_) cv_.Wait(&mu_);
    if (!slot_) return std::nullopt;
    std::optional<ClientToServer> frame = std::move(slot_);
    slot_.reset();
    cost_.Clear();
    cv_.SignalAll();
    return frame;
  }

  void Close() override { CloseOnce(); }
  void Cancel() override ABSL_LOCKS_EXCLUDED(mu_) {
    CloseOnce();
    // No reader will take what waits in the slot: its budget goes back now.
    absl::MutexLock lock(&mu_);
    slot_.reset();
    cost_.Clear();
  }

 private:
  void CloseOnce() ABSL_LOCKS_EXCLUDED(ingest_mu_, mu_) {
    std::call_once(do_close_, [this] {
      {
        // Raised first: releases an Accept that waits holding ingest_mu_.
        absl::MutexLock lock(&mu_);
        closed_ = true;
        cv_.SignalAll();
      }
      absl::MutexLock ingest(&ingest_mu_);
      absl::MutexLock lock(&mu_);
      ch_closed_ = true;
      cv_.SignalAll();
    });
  }

  // One Accept at a time, held while it waits for the slot.
  absl::Mutex ingest_mu_ ABSL_ACQUIRED_BEFORE(mu_);
  absl::Mutex mu_;
  absl::CondVar cv_;
  std::optional<ClientToServer> slot_ ABSL_GUARDED_BY(mu_);
  HeldBytes cost_ ABSL_GUARDED_BY(mu_);  // of slot_
  bool closed_ ABSL_GUARDED_BY(mu_) = false;     // the closed signal
  bool ch_closed_ ABSL_GUARDED_BY(mu_) = false;  // the queue itself is closed
  std::once_flag do_close_;
};

}  // namespace

std::uint32_t MeasureRequestData(const ClientToServer& frame) {
  switch (frame.frame_case()) {
    case ClientToServer::kRequestMessage: return static_cast<std::uint32_t>(frame.request_message().data().size());
    case ClientToServer::kMoreRequestData: return static_cast<std::uint32_t>(frame.more_request_data().size());
    default: return 0;
  }
}

std::unique_ptr<Sender> NewSender(support::Context::Ptr context, std::uint32_t initial_window, ChunkWriter write,
                                  WindowWaitCheck may_wait) {
  return std::make_unique<DefaultSender>(std::move(context), initial_window, std::move(write), std::move(may_wait));
}

std::unique_ptr<Receiver> NewReceiver(Measure measure, WindowUpdateWriter update_window,
                                      std::shared_ptr<TunnelBudget> budget) {
  return std::make_unique<DefaultReceiver>(measure, std::move(update_window), std::move(budget));
}

std::unique_ptr<Sender> NewSenderWithoutFlowControl(ChunkWriter write) {
  return std::make_unique<NoFlowControlSender>(std::move(write));
}

std::unique_ptr<Receiver> NewReceiverWithoutFlowControl(std::shared_ptr<TunnelBudget> budget) {
  return std::make_unique<NoFlowControlReceiver>(std::move(budget));
}

}  // namespace qv::tunnel
