#include "tunnel/flow_control.h"

#include <absl/status/statusor.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "tunnel/errors.h"

namespace qv::tunnel {
namespace {

using grpctunnel::v1::ClientToServer;

// A wake-up with one slot: a post to a full slot is dropped.
class WakeUp {
 public:
  void Post() {
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    cv_.notify_all();
  }
  // Wakes a waiter without posting (the context ended).
  void Interrupt() {
    { std::lock_guard lock(mu_); }  // a waiter is either blocked or will see the end
    cv_.notify_all();
  }
  // Takes the post, or returns false once `context` has ended.
  bool Wait(const support::Context& context) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return pending_ || context.Done(); });
    if (!pending_) return false;
    pending_ = false;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool pending_ = false;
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
  DefaultSender(support::Context::Ptr context, std::uint32_t initial_window, ChunkWriter write)
      : ctx_(std::move(context)), send_func_(std::move(write)), current_window_(initial_window) {
    std::weak_ptr<WakeUp> wake = window_updates_;
    watch_ = ctx_->OnDone([wake] {
      if (auto w = wake.lock()) w->Interrupt();
    });
  }
  ~DefaultSender() override { ctx_->RemoveOnDone(watch_); }

  absl::Status Send(std::string_view message, bool more_follows) override {
    std::lock_guard lock(mu_);
    return WriteInChunks(message, more_follows, send_func_, [this](std::size_t wanted) -> absl::StatusOr<Grant> {
      for (;;) {
        std::uint32_t window = current_window_.load();
        if (window == 0) {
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
  const std::shared_ptr<WakeUp> window_updates_ = std::make_shared<WakeUp>();
  std::atomic<std::uint32_t> current_window_;
  std::mutex mu_;
  support::Context::CallbackId watch_ = 0;
};

class NoFlowControlSender : public Sender {
 public:
  explicit NoFlowControlSender(ChunkWriter write) : send_func_(std::move(write)) {}

  absl::Status Send(std::string_view message, bool more_follows) override {
    std::lock_guard lock(mu_);
    return WriteInChunks(message, more_follows, send_func_,
                         [](std::size_t wanted) -> absl::StatusOr<Grant> { return Grant{wanted, true}; });
  }

  bool HasWindow() const override { return true; }
  void UpdateWindow(std::uint32_t) override {}

 private:
  const ChunkWriter send_func_;
  std::mutex mu_;
};

class DefaultReceiver : public Receiver {
 public:
  DefaultReceiver(Measure measure, WindowUpdateWriter update_window)
      : measure_(measure), update_window_(std::move(update_window)) {}

  absl::Status Accept(ClientToServer frame) override {
    const std::uint32_t n = measure_(frame);
    std::lock_guard lock(mu_);
    if (closed_ || cancelled_) return absl::OkStatus();  // no reader will take it
    if (n > current_window_) return WindowExceededError();
    if (items_.size() >= kMaxQueuedFrames) return QueuedFramesExceededError(kMaxQueuedFrames);
    current_window_ -= n;
    const bool was_empty = items_.empty();
    items_.push_back(std::move(frame));
    if (was_empty) cond_.notify_one();
    return absl::OkStatus();
  }

  std::optional<ClientToServer> Dequeue() override {
    std::unique_lock lock(mu_);
    for (;;) {
      if (cancelled_) return std::nullopt;
      if (!items_.empty()) {
        ClientToServer frame = std::move(items_.front());
        items_.pop_front();
        const std::uint32_t n = measure_(frame);
        current_window_ += n;
        lock.unlock();
        if (n != 0) update_window_(n);
        return frame;
      }
      if (closed_) return std::nullopt;
      cond_.wait(lock);
    }
  }

  void Close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    if (items_.empty()) cond_.notify_all();
  }

  void Cancel() override {
    std::lock_guard lock(mu_);
    if (!cancelled_) {
      cancelled_ = true;
      if (items_.empty()) cond_.notify_all();
    }
    // The window of dropped frames is not given back.
    items_.clear();
  }

 private:
  const Measure measure_;
  const WindowUpdateWriter update_window_;
  std::mutex mu_;
  std::condition_variable cond_;
  bool closed_ = false;
  bool cancelled_ = false;
  std::deque<ClientToServer> items_;
  std::uint32_t current_window_ = kInitialWindowSize;
};

// The read loop waits in Accept while the one slot is full, so one slow
// reader holds up every call of the tunnel.
class NoFlowControlReceiver : public Receiver {
 public:
  absl::Status Accept(ClientToServer frame) override {
    std::lock_guard ingest(ingest_mu_);
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !slot_ || closed_; });
    if (!closed_ && !ch_closed_) {
      slot_ = std::move(frame);
      cv_.notify_all();
    }
    return absl::OkStatus();
  }

  std::optional<ClientToServer> Dequeue() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slot_ || ch_closed_; });
    if (!slot_) return std::nullopt;
    std::optional<ClientToServer> frame = std::move(slot_);
    slot_.reset();
    cv_.notify_all();
    return frame;
  }

  void Close() override { CloseOnce(); }
  void Cancel() override { CloseOnce(); }

 private:
  void CloseOnce() {
    std::call_once(do_close_, [this] {
      {
        // Raised first: releases an Accept that waits holding ingest_mu_.
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
      }
      std::lock_guard ingest(ingest_mu_);
      std::lock_guard lock(mu_);
      ch_closed_ = true;
      cv_.notify_all();
    });
  }

  std::mutex ingest_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ClientToServer> slot_;
  bool closed_ = false;     // the closed signal
  bool ch_closed_ = false;  // the queue itself is closed
  std::once_flag do_close_;
};

}  // namespace

std::uint32_t MeasureRequestData(const ClientToServer& frame) {
  switch (frame.frame_case()) {
    case ClientToServer::kRequestMessage:
      return static_cast<std::uint32_t>(frame.request_message().data().size());
    case ClientToServer::kMoreRequestData:
      return static_cast<std::uint32_t>(frame.more_request_data().size());
    default:
      return 0;
  }
}

std::unique_ptr<Sender> NewSender(support::Context::Ptr context, std::uint32_t initial_window, ChunkWriter write) {
  return std::make_unique<DefaultSender>(std::move(context), initial_window, std::move(write));
}

std::unique_ptr<Receiver> NewReceiver(Measure measure, WindowUpdateWriter update_window) {
  return std::make_unique<DefaultReceiver>(measure, std::move(update_window));
}

std::unique_ptr<Sender> NewSenderWithoutFlowControl(ChunkWriter write) {
  return std::make_unique<NoFlowControlSender>(std::move(write));
}

std::unique_ptr<Receiver> NewReceiverWithoutFlowControl() { return std::make_unique<NoFlowControlReceiver>(); }

}  // namespace qv::tunnel
