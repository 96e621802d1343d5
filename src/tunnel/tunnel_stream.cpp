/*
 * Shares one gRPC client stream between the tunnel's tasks. Sends and the half-close take one lock
 * and receives another, so a blocked read does not hold up writes. The first failed read fetches
 * the call's final status, keeps it for later reads and cancels the context; in the other
 * direction, the context's end cancels the gRPC call.
 */
#include "tunnel/tunnel_stream.h"

#include <utility>

#include "support/status.h"
#include "tunnel/errors.h"

namespace qv::tunnel {

std::shared_ptr<ThreadSafeOpenReverseTunnelClient> ThreadSafeOpenReverseTunnelClient::Wrap(
    std::shared_ptr<grpc::ClientContext> client_context, std::unique_ptr<ReverseTunnelStream> stream,
    const support::Context::Ptr& context) {
  std::shared_ptr<ThreadSafeOpenReverseTunnelClient> wrapped(new ThreadSafeOpenReverseTunnelClient(
      std::move(client_context), std::move(stream), support::Context::WithCancel(context)));
  // Held weakly, so the callback does not keep the client context alive.
  std::weak_ptr<grpc::ClientContext> call = wrapped->client_context_;
  wrapped->cancel_call_ = wrapped->ctx_->OnDone([call] {
    if (auto c = call.lock()) c->TryCancel();
  });
  return wrapped;
}

ThreadSafeOpenReverseTunnelClient::ThreadSafeOpenReverseTunnelClient(
    std::shared_ptr<grpc::ClientContext> client_context, std::unique_ptr<ReverseTunnelStream> stream,
    support::Context::Ptr context)
    : client_context_(std::move(client_context)), stream_(std::move(stream)), ctx_(std::move(context)) {}

ThreadSafeOpenReverseTunnelClient::~ThreadSafeOpenReverseTunnelClient() { ctx_->RemoveOnDone(cancel_call_); }

absl::StatusOr<grpctunnel::v1::ClientToServer> ThreadSafeOpenReverseTunnelClient::Recv() {
  absl::MutexLock lock(&recv_mu_);
  // Finish may be called only once, so later calls get the stored status.
  if (final_) return *final_;
  grpctunnel::v1::ClientToServer frame;
  if (stream_->Read(&frame)) return frame;
  grpc::Status status = stream_->Finish();
  // An OK finish has to become an error value, since a StatusOr cannot hold OK without a frame.
  final_ = status.ok() ? EndOfStream() : support::FromGrpc(status);
  // Tells whoever watches context() that the stream is over, even if no one cancelled it.
  ctx_->Cancel();
  return *final_;
}

absl::Status ThreadSafeOpenReverseTunnelClient::Send(const grpctunnel::v1::ServerToClient& frame) {
  return Write(frame, grpc::WriteOptions());
}

absl::Status ThreadSafeOpenReverseTunnelClient::SendBuffered(const grpctunnel::v1::ServerToClient& frame) {
  return Write(frame, grpc::WriteOptions().set_buffer_hint());
}

absl::Status ThreadSafeOpenReverseTunnelClient::Write(const grpctunnel::v1::ServerToClient& frame,
                                                      grpc::WriteOptions options) {
  absl::MutexLock lock(&send_mu_);
  // Tests closed_ first, as nothing may be written after WritesDone. A failed write says only that
  // the stream is finished; the reason comes from Recv.
  if (closed_ || !stream_->Write(frame, options)) return EndOfStream();
  return absl::OkStatus();
}

absl::Status ThreadSafeOpenReverseTunnelClient::CloseSend() {
  absl::MutexLock lock(&send_mu_);
  // A repeated close succeeds without a second WritesDone.
  if (closed_) return absl::OkStatus();
  closed_ = true;
  return stream_->WritesDone() ? absl::OkStatus() : EndOfStream();
}

// Takes no lock; gRPC wants this called before the first read.
void ThreadSafeOpenReverseTunnelClient::WaitForHeader() { stream_->WaitForInitialMetadata(); }

const std::multimap<grpc::string_ref, grpc::string_ref>& ThreadSafeOpenReverseTunnelClient::Header() const {
  return client_context_->GetServerInitialMetadata();
}

}  // namespace qv::tunnel
