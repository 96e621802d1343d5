#include "tunnel/server_stream.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "support/status.h"
#include "tunnel/errors.h"
#include "tunnel/metadata.h"
#include "tunnel/serve_tunnel.h"
#include "tunnel/tasks.h"
#include "tunnel/tick_watch.h"

namespace qv::tunnel {
namespace {

using grpctunnel::v1::ClientToServer;
using grpctunnel::v1::ServerToClient;

absl::Status AlreadySentHeaders() { return absl::UnknownError("already sent headers"); }
absl::Status AlreadyFinished() { return absl::UnknownError("already finished"); }

// The call as the context helpers find it. It does not keep the call alive.
class TransportView : public ServerTransportStream {
 public:
  explicit TransportView(std::weak_ptr<TunnelServerStream> call) : call_(std::move(call)) {}

  std::string Method() const override {
    auto call = call_.lock();
    return call ? call->Method() : std::string();
  }
  absl::Status SetHeader(const Metadata& metadata) const override {
    auto call = call_.lock();
    return call ? call->SetHeader(metadata) : AlreadySentHeaders();
  }
  absl::Status SendHeader(const Metadata& metadata) const override {
    auto call = call_.lock();
    return call ? call->SendHeader(metadata) : AlreadySentHeaders();
  }
  absl::Status SetTrailer(const Metadata& metadata) const override {
    auto call = call_.lock();
    return call ? call->SetTrailerChecked(metadata) : AlreadyFinished();
  }

 private:
  const std::weak_ptr<TunnelServerStream> call_;
};

}  // namespace

TunnelServerStream::TunnelServerStream(support::Context::Ptr cancel_context, std::weak_ptr<TunnelServer> server,
                                       std::int64_t stream_id, std::string method,
                                       std::shared_ptr<TunnelStreamServer> stream, bool is_client_stream,
                                       bool is_server_stream, std::shared_ptr<TunnelBudget> budget,
                                       HeldBytes opening, std::shared_ptr<WriteQueue> writes)
    : cancel_ctx_(std::move(cancel_context)),
      ctx_(cancel_ctx_),
      svr_(std::move(server)),
      stream_id_(stream_id),
      method_(std::move(method)),
      stream_(std::move(stream)),
      is_client_stream_(is_client_stream),
      is_server_stream_(is_server_stream),
      budget_(std::move(budget)),
      opening_(std::move(opening)),
      writes_(std::move(writes)) {}

TunnelServerStream::~TunnelServerStream() {
  ctx_->RemoveOnDone(watcher_);
  // A call that never ended; no handler is due once the call is let go.
  GiveBackBudget();
}

void TunnelServerStream::GiveBackPlaceLocked() {
  if (!place_held_) return;
  place_held_ = false;
  budget_->CloseCall();
}

void TunnelServerStream::GiveBackBudget() {
  // Its bytes go before its place: a new call finds them given back. First
  // its queued frames, and the message a reader woken by the end was
  // putting together (given back as that reader returns).
  receiver_->Cancel();
  { absl::MutexLock read(&read_mu_); }
  opening_.Clear();
  absl::MutexLock lock(&place_mu_);
  if (!handler_due_) GiveBackPlaceLocked();
}

void TunnelServerStream::BeginHandler() {
  absl::MutexLock lock(&place_mu_);
  handler_due_ = true;
}

void TunnelServerStream::EndHandler() {
  absl::MutexLock lock(&place_mu_);
  handler_due_ = false;
  if (end_claimed_.load()) GiveBackPlaceLocked();
}

void TunnelServerStream::InitFlowControl(grpctunnel::v1::ProtocolRevision revision, std::uint32_t initial_send_window) {
  ChunkWriter write = [this](std::string_view chunk, std::uint32_t total, bool first, bool more_follows) {
    return WriteChunk(chunk, total, first, more_follows);
  };
  if (revision == grpctunnel::v1::REVISION_ONE) {
    sender_ = NewSender(cancel_ctx_, initial_send_window, std::move(write), [this] { return MayWaitForWindow(); });
    receiver_ = NewReceiver(MeasureRequestData, [this](std::uint32_t n) { WriteWindowUpdate(n); }, budget_);
  } else {
    sender_ = NewSenderWithoutFlowControl(std::move(write));
    receiver_ = NewReceiverWithoutFlowControl(budget_);
  }
}

void TunnelServerStream::AttachTransportView() {
  ctx_ = support::Context::WithValue(cancel_ctx_, kServerTransportStreamKey,
                                     std::make_shared<TransportView>(weak_from_this()));
}

void TunnelServerStream::Start(Handler handler) {
  // The watcher: a reader waiting for frames gives up when the call's
  // context ends, and a call still waiting for its request starts (and ends).
  std::weak_ptr<TunnelServerStream> weak = weak_from_this();
  const bool unary = handler.unary != nullptr;
  if (unary) {
    absl::MutexLock lock(&start_mu_);
    waiting_ = std::move(handler);
  }
  watcher_ = ctx_->OnDone([weak] {
    if (auto self = weak.lock()) {
      self->receiver_->Cancel();
      self->StartIfWaiting();
    }
  });
  if (!unary) RunInTask(std::move(handler));
}

void TunnelServerStream::RunInTask(Handler handler) {
  // Due from now: should the call end before the task runs it, its place
  // stays taken until the handler has returned.
  BeginHandler();
  if (!RunTask([self = shared_from_this(), handler = std::move(handler)] { self->Serve(handler); })) {
    EndHandler();
    FinishStream(NoThreadError());
  }
}

bool TunnelServerStream::WaitsOn(const ClientToServer& frame) {
  if (frame.frame_case() != ClientToServer::kRequestMessage ||
      frame.request_message().data().size() != frame.request_message().size()) {
    return false;
  }
  {
    absl::MutexLock lock(&start_mu_);
    // A second message is for the handler to refuse.
    if (!waiting_ || request_seen_) return false;
    request_seen_ = true;
  }
  // Should the half-close not follow, the call starts in a task a tick
  // later: the client's window gets its request back half-closed or not.
  // Without the watch it starts at once.
  return TickWatch::Get().AfterATick([weak = weak_from_this()] {
    if (auto call = weak.lock()) call->StartIfWaiting();
  });
}

std::optional<TunnelServerStream::Handler> TunnelServerStream::TakeWaiting() {
  absl::MutexLock lock(&start_mu_);
  return std::exchange(waiting_, std::nullopt);
}

void TunnelServerStream::StartIfWaiting() {
  if (std::optional<Handler> handler = TakeWaiting()) RunInTask(*std::move(handler));
}

absl::Status TunnelServerStream::MayWaitForWindow() {
  // Only the tunnel's reading brings window: a call holding it would wait for ever.
  if (lent_reading_ == nullptr || lent_reading_->HandOver()) return absl::OkStatus();
  return NoThreadError();
}

void TunnelServerStream::Serve(const Handler& handler, LentReading* lent) {
  BeginHandler();
  lent_reading_ = lent;
  absl::Status error;
  try {
    if (handler.stream != nullptr) {
      error = handler.stream->handler(*this);
    } else {
      auto response =
          handler.unary->handler(ctx_, [this](google::protobuf::Message* request) { return RecvMsg(request); });
      if (!response.ok()) {
        error = response.status();
      } else if (*response == nullptr) {
        error = support::Rpc(absl::StatusCode::kInternal, "handler returned no response");
      } else {
        // The call's end follows at once.
        error = SendMessage(**response, true);
      }
    }
  } catch (...) {
    error = support::Rpc(absl::StatusCode::kInternal, "panic");
  }
  lent_reading_ = nullptr;
  EndHandler();
  Finish(error, Closing::kInline);
}

std::optional<TunnelServerStream::Handler> TunnelServerStream::AcceptClientFrame(ClientToServer frame) {
  const bool half_close = frame.frame_case() == ClientToServer::kHalfClose;
  // A call that is to start does so before its frame is queued: without
  // flow control the queue holds one frame, and only its reader frees it.
  if (!half_close && !WaitsOn(frame)) StartIfWaiting();
  switch (frame.frame_case()) {
    case ClientToServer::FRAME_NOT_SET:
      FinishStream(absl::UnknownError("protocol error: unrecognized frame type"));
      break;
    case ClientToServer::kHalfClose: HalfClose(EndOfStream()); break;
    case ClientToServer::kCancel: FinishStream(support::CanceledError()); break;
    case ClientToServer::kWindowUpdate: sender_->UpdateWindow(frame.window_update()); break;
    default:
      if (absl::Status accepted = receiver_->Accept(std::move(frame)); !accepted.ok()) FinishStream(accepted);
      break;
  }
  return half_close ? TakeWaiting() : std::nullopt;
}

void TunnelServerStream::HalfClose(const absl::Status& error) {
  {
    absl::MutexLock lock(&half_close_mu_);
    if (half_closed_set_.load()) return;
    half_closed_ = error.ok() ? EndOfStream() : error;
    half_closed_set_.store(true);
  }
  receiver_->Close();
}

std::optional<absl::Status> TunnelServerStream::LoadHalfClosed() const {
  if (!half_closed_set_.load()) return std::nullopt;
  absl::MutexLock lock(&half_close_mu_);
  return half_closed_;
}

void TunnelServerStream::FinishStream(const absl::Status& error) { Finish(error, Closing::kAsync); }

void TunnelServerStream::Finish(const absl::Status& error, Closing closing) {
  // The first end is claimed before the context is cancelled: a handler
  // that returns because of the cancellation cannot replace the reason the
  // call ended with its own result.
  if (end_claimed_.exchange(true)) return;
  // Cancelled first: a send waiting for window lets go of write_mu_.
  cancel_ctx_->Cancel();
  if (auto server = svr_.lock()) server->RemoveStream(stream_id_, this);
  HalfClose(error);

  std::optional<Metadata> headers;
  Metadata trailers;
  const grpc::Status status = support::ToGrpc(error);
  {
    absl::MutexLock lock(&write_mu_);
    if (!sent_headers_) {
      sent_headers_ = true;
      headers = std::exchange(headers_, {});
    }
    trailers = std::exchange(trailers_, {});
    closed_ = true;
  }
  // A send that held its message has let go of write_mu_ by now.
  GiveBackBudget();
  if (closing == Closing::kInline) {
    WriteClosingFrames(std::move(headers), std::move(trailers), status);
    return;
  }
  const std::size_t bytes = status.error_message().size() + MetadataBytes(trailers) +
                            (headers ? MetadataBytes(*headers) : 0) + kQueuedFrameOverhead;
  writes_->Post(
      [self = shared_from_this(), headers = std::move(headers), trailers = std::move(trailers), status] {
        self->WriteClosingFrames(headers, trailers, status);
      },
      bytes);
}

void TunnelServerStream::WriteClosingFrames(std::optional<Metadata> headers, Metadata trailers,
                                            const grpc::Status& status) {
  absl::MutexLock lock(&frame_mu_);
  if (frames_ended_) return;
  frames_ended_ = true;
  // Write errors are ignored: the tunnel may be gone.
  if (headers) {
    ServerToClient frame;
    frame.set_stream_id(stream_id_);
    *frame.mutable_response_headers() = ToProto(*headers);
    (void)stream_->SendBuffered(frame);
  }
  ServerToClient frame;
  frame.set_stream_id(stream_id_);
  auto& close = *frame.mutable_close_stream();
  *close.mutable_response_trailers() = ToProto(trailers);
  if (!status.ok()) {
    close.mutable_status()->set_code(status.error_code());
    close.mutable_status()->set_message(status.error_message());
  }
  (void)stream_->Send(frame);
}

absl::Status TunnelServerStream::EndedError() const {
  absl::Status error = ctx_->Err();
  return error.ok() ? support::CanceledError() : error;
}

absl::Status TunnelServerStream::WriteFrame(const ServerToClient& frame, bool more_follows) {
  absl::MutexLock lock(&frame_mu_);
  // A buffered frame always has a successor: the next chunk, or the closing frames.
  if (frames_ended_) return EndedError();
  return more_follows ? stream_->SendBuffered(frame) : stream_->Send(frame);
}

absl::Status TunnelServerStream::WriteChunk(std::string_view chunk, std::uint32_t total_size, bool first,
                                            bool more_follows) {
  ServerToClient frame;
  frame.set_stream_id(stream_id_);
  if (first) {
    frame.mutable_response_message()->set_size(total_size);
    frame.mutable_response_message()->set_data(chunk.data(), chunk.size());
  } else {
    frame.set_more_response_data(chunk.data(), chunk.size());
  }
  return WriteFrame(frame, more_follows);
}

void TunnelServerStream::WriteWindowUpdate(std::uint32_t n) {
  if (LoadHalfClosed()) return;
  ServerToClient frame;
  frame.set_stream_id(stream_id_);
  frame.set_window_update(n);
  (void)WriteFrame(frame);
}

absl::Status TunnelServerStream::SetHeader(const Metadata& metadata) {
  absl::MutexLock lock(&write_mu_);
  return SetHeaderLocked(metadata, false);
}

absl::Status TunnelServerStream::SendHeader(const Metadata& metadata) {
  absl::MutexLock lock(&write_mu_);
  return SetHeaderLocked(metadata, true);
}

absl::Status TunnelServerStream::SetHeaderLocked(const Metadata& metadata, bool send) {
  if (sent_headers_) return AlreadySentHeaders();
  MergeInto(headers_, metadata);
  return send ? SendHeadersLocked() : absl::OkStatus();
}

absl::Status TunnelServerStream::SendHeadersLocked(bool more_follows) {
  ServerToClient frame;
  frame.set_stream_id(stream_id_);
  *frame.mutable_response_headers() = ToProto(headers_);
  absl::Status written = WriteFrame(frame, more_follows);
  // Counted as sent even when the write failed.
  sent_headers_ = true;
  headers_.clear();
  return written;
}

void TunnelServerStream::SetTrailer(const Metadata& metadata) {
  absl::MutexLock lock(&write_mu_);
  if (!Ended()) MergeInto(trailers_, metadata);
}

absl::Status TunnelServerStream::SetTrailerChecked(const Metadata& metadata) {
  absl::MutexLock lock(&write_mu_);
  if (Ended()) return AlreadyFinished();
  MergeInto(trailers_, metadata);
  return absl::OkStatus();
}

absl::Status TunnelServerStream::SendMsg(const google::protobuf::Message& message) {
  return SendMessage(message, false);
}

absl::Status TunnelServerStream::SendMessage(const google::protobuf::Message& message, bool more_follows) {
  absl::MutexLock lock(&write_mu_);
  // Nothing of a call is sent once it has ended, even while its handler runs on.
  if (Ended()) return EndedError();
  if (!sent_headers_) {
    // Held for the first chunk when that can go out at once.
    if (absl::Status sent = SendHeadersLocked(sender_->HasWindow()); !sent.ok()) return sent;
  }
  if (!is_server_stream_ && num_sent_ == 1) {
    return support::Rpc(absl::StatusCode::kInternal,
                       absl::StrFormat("Already sent response for non-server-stream method %s", method_));
  }
  ++num_sent_;
  const std::size_t size = message.ByteSizeLong();
  if (size > kMaxMessageSize) return MessageTooLargeError(size, kMaxMessageSize);
  // Held until it has gone out, which may wait for the client's window.
  HeldBytes held(budget_);
  if (!held.Grow(size)) return held.Exceeded();
  std::string bytes;
  if (!message.SerializeToString(&bytes)) return absl::UnknownError("proto: failed to encode message");
  return sender_->Send(bytes, more_follows);
}

absl::Status TunnelServerStream::RecvMsg(google::protobuf::Message* message) {
  ReadResult read = ReadMsg();
  if (!read.error.ok()) {
    if (!read.ok) Finish(read.error, Closing::kInline);
    return read.error;
  }
  if (!message->ParseFromString(read.bytes)) return absl::UnknownError("proto: cannot parse invalid wire-format data");
  return absl::OkStatus();
}

TunnelServerStream::ReadResult TunnelServerStream::ReadMsg() {
  absl::MutexLock lock(&read_mu_);
  ReadResult first = ReadMsgLocked();
  if (!first.error.ok() || is_client_stream_) return first;
  // Exactly one request: it counts only once the client has half-closed.
  ReadResult second = ReadMsgLocked();
  if (second.error.ok()) {
    absl::Status error =
        support::Rpc(absl::StatusCode::kInvalidArgument,
                    absl::StrFormat("Already received request for non-client-stream method %s", method_));
    read_err_ = error;
    return {{}, false, error};
  }
  if (!IsEndOfStream(second.error) || !second.ok) return second;
  return first;
}

TunnelServerStream::ReadResult TunnelServerStream::ReadMsgLocked() {
  if (read_err_) return {{}, true, *read_err_};
  auto fail = [this](absl::Status error, bool ok) ABSL_EXCLUSIVE_LOCKS_REQUIRED(read_mu_) {
    read_err_ = error;
    return ReadResult{{}, ok, std::move(error)};
  };
  auto violation = [&](std::string message) ABSL_EXCLUSIVE_LOCKS_REQUIRED(read_mu_) {
    return fail(support::Rpc(absl::StatusCode::kInvalidArgument, message), false);
  };
  std::int64_t expected = -1;
  std::string buffer;
  // The message put together so far; given back once it is handed over.
  HeldBytes held(budget_);
  auto past_budget = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(read_mu_) { return fail(held.Exceeded(), false); };
  for (;;) {
    if (ctx_->Done()) return fail(ctx_->Err(), true);
    std::optional<ClientToServer> frame = receiver_->Dequeue();
    if (!frame) {
      // No half-close recorded means the context ended while waiting: its
      // error, never an empty message.
      std::optional<absl::Status> half_closed = LoadHalfClosed();
      return fail(half_closed ? *half_closed : EndedError(), true);
    }
    if (frame->frame_case() == ClientToServer::kRequestMessage) {
      if (expected != -1) {
        return violation(absl::StrFormat("received request message envelope before previous message finished (%d/%d)",
                                         buffer.size(), expected));
      }
      const std::uint32_t size = frame->request_message().size();
      // Never allocated up front: the buffer grows only as data arrives.
      if (size > kMaxReceiveMessageSize) {
        return fail(
            support::Rpc(absl::StatusCode::kResourceExhausted,
                        absl::StrFormat("received message larger than max (%d vs. %d)", size, kMaxReceiveMessageSize)),
            false);
      }
      expected = size;
      if (!held.Grow(frame->request_message().data().size())) return past_budget();
      buffer = std::move(*frame->mutable_request_message()->mutable_data());
    } else if (frame->frame_case() == ClientToServer::kMoreRequestData) {
      if (expected == -1) return violation("never received envelope for request message");
      if (!held.Grow(frame->more_request_data().size())) return past_budget();
      buffer.append(frame->more_request_data());
    } else {
      continue;
    }
    if (static_cast<std::int64_t>(buffer.size()) > expected) {
      return violation("received more data than indicated by request message envelope");
    }
    if (static_cast<std::int64_t>(buffer.size()) == expected) return {std::move(buffer), true, absl::OkStatus()};
  }
}

}  // namespace qv::tunnel
