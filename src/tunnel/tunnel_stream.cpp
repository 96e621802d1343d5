#include "tunnel/tunnel_stream.h"

#include <deque>
#include <optional>
#include <utility>

#include <absl/base/thread_annotations.h>
#include <absl/synchronization/mutex.h>
#include <grpcpp/support/client_callback.h>

#include "support/status.h"
#include "tunnel/errors.h"
#include "tunnel/tasks.h"

namespace qv::tunnel {

using grpctunnel::v1::ClientToServer;
using grpctunnel::v1::ServerToClient;

// The gRPC side of the stream. It keeps itself alive until gRPC reports the
// call done. Reactions run in gRPC's threads and never wait for our code:
// they only move frames between gRPC and the two queues.
//
// Operations are started from outside reactions (sends, a read resumed by
// Recv), so the reactor holds the call open (a hold) until the read side
// has ended and no send is starting any more.
class ThreadSafeOpenReverseTunnelClient::Reactor : public grpc::ClientBidiReactor<ServerToClient, ClientToServer> {
 public:
  explicit Reactor(std::shared_ptr<grpc::ClientContext> client_context) : client_context_(std::move(client_context)) {}

  void Start(std::shared_ptr<Reactor> self, grpctunnel::v1::TunnelService::StubInterface::async_interface& stub) {
    self_ = std::move(self);
    stub.OpenReverseTunnel(client_context_.get(), this);
    AddHold();
    StartRead(&read_frame_);
    StartCall();
  }

  // The last user has gone: the call is cancelled, and a paused read
  // resumed so that the read side can end.
  void Abandon() ABSL_LOCKS_EXCLUDED(recv_mu_) {
    client_context_->TryCancel();
    bool resume = false;
    {
      absl::MutexLock lock(&recv_mu_);
      abandoned_ = true;
      inbox_.clear();
      inbox_bytes_ = 0;
      resume = std::exchange(read_paused_, false);
    }
    if (resume) StartRead(&read_frame_);
  }

  absl::StatusOr<ClientToServer> Recv() ABSL_LOCKS_EXCLUDED(recv_mu_) {
    ClientToServer frame;
    bool resume = false;
    {
      absl::MutexLock lock(&recv_mu_);
      recv_mu_.Await(absl::Condition(this, &Reactor::RecvReady));
      if (inbox_.empty()) return *final_;
      frame = std::move(inbox_.front().frame);
      inbox_bytes_ -= inbox_.front().bytes;
      inbox_.pop_front();
      if (read_paused_ && inbox_bytes_ < kMaxReadAheadBytes) resume = !std::exchange(read_paused_, false);
    }
    if (resume) StartRead(&read_frame_);
    return frame;
  }

  absl::Status Write(ServerToClient frame, bool more_follows) ABSL_LOCKS_EXCLUDED(send_mu_) {
    const std::size_t bytes = frame.ByteSizeLong();
    {
      absl::MutexLock lock(&send_mu_);
      auto has_room = [this, bytes]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(send_mu_) {
        return !WritableLocked() || queued_bytes_ == 0 || queued_bytes_ + bytes <= kMaxQueuedWriteBytes;
      };
      send_mu_.Await(absl::Condition(&has_room));
      if (!WritableLocked()) return EndOfStream();
      queue_.push_back({std::move(frame), more_follows, bytes});
      queued_bytes_ += bytes;
      if (writing_) return absl::OkStatus();
      writing_ = true;
      TakeNextWriteLocked();
      ++starting_;
    }
    StartWrite(&writing_frame_, write_options_);
    StartedOutsideReaction();
    return absl::OkStatus();
  }

  absl::Status CloseSend() ABSL_LOCKS_EXCLUDED(send_mu_) {
    {
      absl::MutexLock lock(&send_mu_);
      if (closed_) return absl::OkStatus();
      if (BrokenLocked()) return EndOfStream();
      closed_ = true;
      // A write in flight half-closes once the queue has drained.
      if (writing_) return absl::OkStatus();
      ++starting_;
    }
    StartWritesDone();
    StartedOutsideReaction();
    return absl::OkStatus();
  }

  void WaitForHeader() ABSL_LOCKS_EXCLUDED(recv_mu_) {
    absl::MutexLock lock(&recv_mu_);
    recv_mu_.Await(absl::Condition(&header_done_));
  }

  const std::multimap<grpc::string_ref, grpc::string_ref>& Header() const {
    return client_context_->GetServerInitialMetadata();
  }

  // Reactions.
  void OnReadInitialMetadataDone(bool) override ABSL_LOCKS_EXCLUDED(recv_mu_) {
    absl::MutexLock lock(&recv_mu_);
    header_done_ = true;
  }

  void OnReadDone(bool ok) override ABSL_LOCKS_EXCLUDED(recv_mu_, send_mu_) {
    if (!ok) {
      {
        absl::MutexLock lock(&recv_mu_);
        read_ended_ = true;
      }
      EndWrites();
      return;
    }
    {
      absl::MutexLock lock(&recv_mu_);
      if (!abandoned_) {
        const std::size_t bytes = read_frame_.ByteSizeLong();
        inbox_.push_back({std::move(read_frame_), bytes});
        inbox_bytes_ += bytes;
        if (inbox_bytes_ >= kMaxReadAheadBytes) {
          read_paused_ = true;
          return;
        }
      }
    }
    read_frame_.Clear();
    StartRead(&read_frame_);
  }

  void OnWriteDone(bool ok) override ABSL_LOCKS_EXCLUDED(send_mu_) {
    enum { kNothing, kWrite, kWritesDone } next = kNothing;
    {
      absl::MutexLock lock(&send_mu_);
      queued_bytes_ -= writing_bytes_;
      writing_bytes_ = 0;
      if (!ok) {
        // The stream is broken: what is queued will never go out.
        write_failed_ = true;
        DropQueueLocked();
      } else if (!queue_.empty()) {
        TakeNextWriteLocked();
        next = kWrite;
      } else {
        writing_ = false;
        if (closed_ && !BrokenLocked()) next = kWritesDone;
      }
    }
    if (next == kWrite) StartWrite(&writing_frame_, write_options_);
    if (next == kWritesDone) StartWritesDone();
  }

  void OnDone(const grpc::Status& status) override ABSL_LOCKS_EXCLUDED(recv_mu_, send_mu_) {
    {
      absl::MutexLock lock(&send_mu_);
      done_ = true;
      DropQueueLocked();
    }
    {
      absl::MutexLock lock(&recv_mu_);
      final_ = status.ok() ? EndOfStream() : status::FromGrpc(status);
    }
    // Let go of in a thread of ours: the last reference to the reactor may
    // be this one, and its context may hold the last reference to the
    // channel, which must not be released in a thread of gRPC's.
    RunTask([self = std::move(self_)] {});
  }

 private:
  struct Received {
    ClientToServer frame;
    std::size_t bytes;
  };
  struct Queued {
    ServerToClient frame;
    bool more_follows;
    std::size_t bytes;
  };

  bool RecvReady() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(recv_mu_) { return !inbox_.empty() || final_.has_value(); }

  // Nothing can be written any more.
  bool BrokenLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(send_mu_) { return write_failed_ || reads_ended_ || done_; }
  bool WritableLocked() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(send_mu_) { return !closed_ && !BrokenLocked(); }

  // Moves the queue's first frame into the write slot.
  void TakeNextWriteLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(send_mu_) {
    Queued& next = queue_.front();
    writing_frame_ = std::move(next.frame);
    writing_bytes_ = next.bytes;
    write_options_ = grpc::WriteOptions();
    // Held for what follows it: the rest of the queue, or the caller's next frame.
    if (next.more_follows || queue_.size() > 1) write_options_.set_buffer_hint();
    queue_.pop_front();
  }

  void DropQueueLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(send_mu_) {
    for (const Queued& queued : queue_) queued_bytes_ -= queued.bytes;
    queue_.clear();
  }

  // The read side has ended: no send starts any more, and once none is
  // starting the hold goes.
  void EndWrites() ABSL_LOCKS_EXCLUDED(send_mu_) {
    {
      absl::MutexLock lock(&send_mu_);
      reads_ended_ = true;
      DropQueueLocked();
      if (starting_ > 0 || hold_released_) return;
      hold_released_ = true;
    }
    RemoveHold();
  }

  void StartedOutsideReaction() ABSL_LOCKS_EXCLUDED(send_mu_) {
    {
      absl::MutexLock lock(&send_mu_);
      --starting_;
      if (starting_ > 0 || !reads_ended_ || hold_released_) return;
      hold_released_ = true;
    }
    RemoveHold();
  }

  const std::shared_ptr<grpc::ClientContext> client_context_;
  // Set by Start, dropped by OnDone.
  std::shared_ptr<Reactor> self_;
  // The read in flight writes here; only the reaction or the one that
  // resumes reading touches it, never both at once.
  ClientToServer read_frame_;

  // Receiving side. Taken alone.
  mutable absl::Mutex recv_mu_;
  bool header_done_ ABSL_GUARDED_BY(recv_mu_) = false;
  std::deque<Received> inbox_ ABSL_GUARDED_BY(recv_mu_);
  std::size_t inbox_bytes_ ABSL_GUARDED_BY(recv_mu_) = 0;
  bool read_paused_ ABSL_GUARDED_BY(recv_mu_) = false;  // no read in flight until Recv makes room
  bool read_ended_ ABSL_GUARDED_BY(recv_mu_) = false;
  bool abandoned_ ABSL_GUARDED_BY(recv_mu_) = false;
  std::optional<absl::Status> final_ ABSL_GUARDED_BY(recv_mu_);  // how the stream ended, once it has

  // Sending side. Taken alone, after every lock of a call.
  absl::Mutex send_mu_;
  std::deque<Queued> queue_ ABSL_GUARDED_BY(send_mu_);
  // Bytes queued and in flight.
  std::size_t queued_bytes_ ABSL_GUARDED_BY(send_mu_) = 0;
  bool writing_ ABSL_GUARDED_BY(send_mu_) = false;  // a write is in flight
  // The write in flight: set under send_mu_ by whoever starts it, then
  // read by gRPC until its write-done reaction.
  ServerToClient writing_frame_;
  grpc::WriteOptions write_options_;
  std::size_t writing_bytes_ ABSL_GUARDED_BY(send_mu_) = 0;
  bool closed_ ABSL_GUARDED_BY(send_mu_) = false;  // CloseSend was called
  bool write_failed_ ABSL_GUARDED_BY(send_mu_) = false;
  bool reads_ended_ ABSL_GUARDED_BY(send_mu_) = false;
  bool done_ ABSL_GUARDED_BY(send_mu_) = false;
  int starting_ ABSL_GUARDED_BY(send_mu_) = 0;  // operations being started outside reactions
  bool hold_released_ ABSL_GUARDED_BY(send_mu_) = false;
};

std::shared_ptr<ThreadSafeOpenReverseTunnelClient> ThreadSafeOpenReverseTunnelClient::Open(
    grpctunnel::v1::TunnelService::StubInterface& stub, std::shared_ptr<grpc::ClientContext> client_context,
    const support::Context::Ptr& context) {
  auto* async = stub.async();
  if (async == nullptr) return nullptr;
  auto reactor = std::make_shared<Reactor>(std::move(client_context));
  reactor->Start(reactor, *async);
  std::shared_ptr<ThreadSafeOpenReverseTunnelClient> opened(
      new ThreadSafeOpenReverseTunnelClient(reactor, support::Context::WithCancel(context)));
  std::weak_ptr<Reactor> weak = reactor;
  opened->cancel_call_ = opened->ctx_->OnDone([weak] {
    if (auto r = weak.lock()) r->Abandon();
  });
  return opened;
}

ThreadSafeOpenReverseTunnelClient::ThreadSafeOpenReverseTunnelClient(std::shared_ptr<Reactor> reactor,
                                                                     support::Context::Ptr context)
    : reactor_(std::move(reactor)), ctx_(std::move(context)) {}

ThreadSafeOpenReverseTunnelClient::~ThreadSafeOpenReverseTunnelClient() {
  ctx_->RemoveOnDone(cancel_call_);
  reactor_->Abandon();
}

absl::StatusOr<ClientToServer> ThreadSafeOpenReverseTunnelClient::Recv() {
  absl::StatusOr<ClientToServer> frame = reactor_->Recv();
  if (!frame.ok()) ctx_->Cancel();
  return frame;
}

absl::Status ThreadSafeOpenReverseTunnelClient::Send(ServerToClient frame) {
  return reactor_->Write(std::move(frame), false);
}

absl::Status ThreadSafeOpenReverseTunnelClient::SendBuffered(ServerToClient frame) {
  return reactor_->Write(std::move(frame), true);
}

absl::Status ThreadSafeOpenReverseTunnelClient::CloseSend() { return reactor_->CloseSend(); }

void ThreadSafeOpenReverseTunnelClient::WaitForHeader() { reactor_->WaitForHeader(); }

const std::multimap<grpc::string_ref, grpc::string_ref>& ThreadSafeOpenReverseTunnelClient::Header() const {
  return reactor_->Header();
}

}  // namespace qv::tunnel
