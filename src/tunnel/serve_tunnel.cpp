/*
 * Runs one tunnel: reads the client's frames, opens calls, routes later frames to them by stream
 * id and refuses calls it cannot open. Serve starts the reading in its own thread, but a call that
 * runs inside the reading task may cause another task to take the reading over. Serve therefore
 * waits for a published result, not for its own loop to return. Frames sent by the read loop
 * itself go through a write queue, so that it does not block on the stream's writes. Calls sit in
 * a registry under its own mutex and share the tunnel's budget.
 */
#include "tunnel/serve_tunnel.h"

#include <memory>
#include <string_view>

#include "absl/strings/str_format.h"
#include "support/status.h"
#include "tunnel/errors.h"
#include "tunnel/lent_reading.h"
#include "tunnel/metadata.h"
#include "tunnel/tasks.h"
#include "tunnel/tick_watch.h"
#include "tunnel/timeout.h"

namespace qv::tunnel {
namespace {

using grpctunnel::v1::ClientToServer;
using grpctunnel::v1::ServerToClient;

absl::Status ShuttingDown() { return support::Rpc(absl::StatusCode::kUnavailable, "server is shutting down"); }

// The handler of `rpc` in `desc`: unary methods first, then streams.
std::optional<TunnelServerStream::Handler> FindMethod(const ServiceDesc& desc, std::string_view rpc) {
  // The handler returned points into `desc`, so the service map has to outlive it; CreateStream
  // sets keep_alive for that.
  for (const UnaryMethodDesc& method : desc.methods) {
    if (method.method_name == rpc) return TunnelServerStream::Handler{&method, nullptr, nullptr};
  }
  for (const StreamDesc& stream : desc.streams) {
    if (stream.stream_name == rpc) return TunnelServerStream::Handler{nullptr, &stream, nullptr};
  }
  return std::nullopt;
}

}  // namespace

std::vector<grpctunnel::v1::ProtocolRevision> TunnelOpts::SupportedRevisions() const {
  if (disable_flow_control) return {grpctunnel::v1::REVISION_ZERO};
  return {grpctunnel::v1::REVISION_ZERO, grpctunnel::v1::REVISION_ONE};
}

TunnelServer::TunnelServer(std::shared_ptr<TunnelStreamServer> stream, std::shared_ptr<const ServiceMap> services,
                           bool client_accepts_settings, TunnelOpts opts, std::function<bool()> is_closing)
    : stream_(std::move(stream)),
      services_(std::move(services)),
      client_accepts_settings_(client_accepts_settings),
      opts_(std::move(opts)),
      is_closing_(std::move(is_closing)),
      budget_(std::make_shared<TunnelBudget>(opts_.max_concurrent_calls, opts_.max_held_bytes)) {}

void TunnelServer::SendSettings() {
  ServerToClient frame;
  // The settings concern the whole tunnel, so the frame carries -1 and not the id of a call.
  frame.set_stream_id(-1);
  for (auto revision : opts_.SupportedRevisions()) frame.mutable_settings()->add_supported_protocol_revisions(revision);
  frame.mutable_settings()->set_initial_window_size(kInitialWindowSize);
  PostFrame(std::move(frame));
}

void TunnelServer::PostFrame(ServerToClient frame) {
  // The size is taken before the frame is moved into the task, which would leave it empty. The
  // task holds its own reference to the stream and ignores a failed send.
  const std::size_t bytes = frame.ByteSizeLong() + kQueuedFrameOverhead;
  writes_->Post([stream = stream_, frame = std::move(frame)] { (void)stream->Send(frame); }, bytes);
}

// The refusal reaches the client as a close of that stream id with the error's code and message;
// nothing is added to the registry.
void TunnelServer::RefuseStream(std::int64_t stream_id, const absl::Status& error) {
  const grpc::Status status = support::ToGrpc(error);
  ServerToClient frame;
  frame.set_stream_id(stream_id);
  frame.mutable_close_stream()->mutable_status()->set_code(status.error_code());
  frame.mutable_close_stream()->mutable_status()->set_message(status.error_message());
  PostFrame(std::move(frame));
}

absl::Status TunnelServer::Serve(const support::Metadata& tunnel_metadata) {
  if (client_accepts_settings_) SendSettings();
  // Parent of every call's context: it carries the tunnel's metadata, and cancelling it ends all
  // calls still running.
  const support::Context::Ptr tunnel_context = support::Context::WithCancel(support::Context::WithValue(
      stream_->context(), kTunnelMetadataIncomingContextKey, std::make_shared<support::Metadata>(tunnel_metadata)));
  ReadFrames(tunnel_context);
  // The reading may have gone on in other tasks: wait for its end.
  absl::MutexLock lock(&loop_mu_);
  // The result is empty as long as some task still reads, even if ReadFrames has returned here.
  loop_mu_.Await(absl::Condition(
      +[](std::optional<absl::Status>* result) { return result->has_value(); }, &loop_result_));
  return *loop_result_;
}

void TunnelServer::EndReading(const support::Context::Ptr& tunnel_context, absl::Status result) {
  // Cancelled before the result is published, so that the calls' contexts have been told to end by
  // the time Serve returns.
  tunnel_context->Cancel();
  absl::MutexLock lock(&loop_mu_);
  loop_result_ = std::move(result);
}

void TunnelServer::ReadFrames(const support::Context::Ptr& tunnel_context) {
  for (;;) {
    // Room is awaited before the next frame is read: a client that provokes refusals faster than
    // they can be written is slowed down instead of growing the queue.
    writes_->WaitForRoom();
    absl::StatusOr<ClientToServer> frame = stream_->Recv();
    if (!frame.ok()) {
      EndReading(tunnel_context, IsEndOfStream(frame.status()) ? absl::OkStatus() : frame.status());
      return;
    }
    if (frame->has_new_stream()) {
      auto [call_only, error] = CreateStream(tunnel_context, frame->stream_id(), frame->new_stream());
      if (error.ok()) continue;
      // An error that concerns the whole tunnel ends the reading; one that concerns a single call
      // is answered, and the loop goes on.
      if (!call_only) {
        EndReading(tunnel_context, std::move(error));
        return;
      }
      RefuseStream(frame->stream_id(), error);
      continue;
    }
    std::shared_ptr<TunnelServerStream> call = GetStream(frame->stream_id());
    // Frames for an unknown id are dropped. The client may still be sending to a call that has
    // just ended or was refused.
    if (call == nullptr) continue;
    if (std::optional<TunnelServerStream::Handler> ready = call->AcceptClientFrame(*std::move(frame))) {
      // On false another task owns the reading. This one must leave without EndReading, since the
      // tunnel goes on and the other task will publish the result.
      if (!ServeLendingTheReading(tunnel_context, *call, *ready)) return;
    }
  }
}

// Exactly one side wins the claim. If the call ends within a tick, TakeBack wins, this task reads
// on, and the later tick finds the reading claimed and starts nothing. If the call runs longer,
// the new task claims it and enters ReadFrames, and TakeBack returns false. A task started but not
// yet running when the call ends finds the claim taken and does nothing.
bool TunnelServer::ServeLendingTheReading(const support::Context::Ptr& tunnel_context, TunnelServerStream& call,
                                          const TunnelServerStream::Handler& handler) {
  auto lent = std::make_shared<LentReading>(
      [self = shared_from_this(), tunnel_context] { self->ReadFrames(tunnel_context); });
  // Arranged before the call runs, since Serve occupies this task until the call has ended.
  lent->HandOverAfterATick();
  call.Serve(handler, lent.get());
  return lent->TakeBack();
}

// The checks run from the whole server down to the single call, and the budget is charged only
// once the method is known to exist. The call is registered and started last.
std::pair<bool, absl::Status> TunnelServer::CreateStream(const support::Context::Ptr& tunnel_context,
                                                         std::int64_t stream_id,
                                                         const grpctunnel::v1::NewStream& new_stream) {
  if (is_closing_ && is_closing_()) return {true, ShuttingDown()};
  // Held as an int because proto3 keeps enum values it does not know; such a revision is refused
  // by number.
  const int revision = new_stream.protocol_revision();
  if (revision != grpctunnel::v1::REVISION_ZERO && revision != grpctunnel::v1::REVISION_ONE) {
    return {true, support::Rpc(absl::StatusCode::kUnavailable,
                              absl::StrFormat("server does not support protocol revision %d", revision))};
  }

  // Only the read loop adds calls: the id stays free until this one is added.
  if (GetStream(stream_id) != nullptr) {
    // This ends the tunnel: a refusal carries only the stream id, so the client could not tell it
    // from a close of the call already active under that id.
    return {false, absl::UnknownError(absl::StrFormat("cannot create stream ID %d: already exists", stream_id))};
  }
  std::string_view method_name = new_stream.method_name();
  // "/pkg.Svc/Do" becomes "pkg.Svc/Do", with the slash at index 7: service "pkg.Svc", method "Do".
  // A plain "Do" has no slash and is refused as malformed. Only the first slash splits, so "a/b/c"
  // looks for method "b/c" in service "a".
  if (method_name.starts_with('/')) method_name.remove_prefix(1);
  const std::size_t slash = method_name.find('/');
  if (slash == std::string_view::npos) {
    return {true, support::Rpc(absl::StatusCode::kInvalidArgument,
                              absl::StrFormat("%s is not a well-formed method name", method_name))};
  }
  std::optional<TunnelServerStream::Handler> handler;
  if (auto service = services_->find(method_name.substr(0, slash)); service != services_->end()) {
    handler = FindMethod(service->second, method_name.substr(slash + 1));
  }
  // An unknown service and an unknown method get the same answer.
  if (!handler) {
    return {true, support::Rpc(absl::StatusCode::kUnimplemented, absl::StrFormat("%s not implemented", method_name))};
  }
  // Its method and metadata are held for the call's life.
  HeldBytes opening(budget_);
  if (!opening.Grow(new_stream.ByteSizeLong())) return {true, opening.Exceeded()};
  // The last check that can fail. No error return follows it, so a call slot once taken needs no
  // undoing here.
  if (!budget_->TryOpenCall()) return {true, TooManyCallsError(budget_->max_calls())};
  // The handler holds plain pointers into the service map; this reference keeps the map alive as
  // long as the handler.
  handler->keep_alive = services_;

  support::Context::Ptr call_context = tunnel_context;
  std::optional<absl::Duration> timeout;
  if (new_stream.has_request_headers()) {
    support::Metadata metadata = FromProto(new_stream.request_headers());
    // Read before the metadata is moved into the context. A call without a timeout still gets a
    // context of its own that can be cancelled.
    timeout = TimeoutFromHeaders(metadata);
    call_context = support::Context::WithIncomingMetadata(call_context, std::move(metadata));
  }
  call_context =
      timeout ? support::Context::WithTimeout(call_context, *timeout) : support::Context::WithCancel(call_context);

  const bool is_stream = handler->stream != nullptr;
  // The call gets only a weak reference to the server. The registry owns the call, so a strong one
  // would form a cycle while it is registered.
  auto call = std::make_shared<TunnelServerStream>(call_context, weak_from_this(), stream_id, std::string(method_name),
                                                   stream_, is_stream && handler->stream->client_streams,
                                                   is_stream && handler->stream->server_streams, budget_,
                                                   std::move(opening), writes_);
  call->InitFlowControl(static_cast<grpctunnel::v1::ProtocolRevision>(revision), new_stream.initial_window_size());
  {
    absl::MutexLock lock(&mu_);
    // Registered before Start, because an ending call removes itself: if it were added afterwards,
    // a call that ended at once would stay in the registry.
    streams_.emplace(stream_id, call);
  }
  call->AttachTransportView();
  call->Start(*std::move(handler));
  return {true, absl::OkStatus()};
}

std::shared_ptr<TunnelServerStream> TunnelServer::GetStream(std::int64_t stream_id) const {
  absl::ReaderMutexLock lock(&mu_);
  auto found = streams_.find(stream_id);
  // A shared copy is returned, so the call stays valid for the reader even if it removes itself
  // once the lock is released.
  return found == streams_.end() ? nullptr : found->second;
}

void TunnelServer::RemoveStream(std::int64_t stream_id, const TunnelServerStream* call) {
  absl::MutexLock lock(&mu_);
  auto found = streams_.find(stream_id);
  if (found != streams_.end() && found->second.get() == call) streams_.erase(found);
}

absl::Status ServeTunnel(std::shared_ptr<TunnelStreamServer> stream, const support::Metadata& tunnel_metadata,
                         bool client_accepts_settings, const TunnelOpts& opts,
                         std::shared_ptr<const ServiceMap> services, std::function<bool()> is_closing) {
  // The server must be owned by a shared_ptr: lending the reading uses shared_from_this, and a
  // reading task may need the server to live on.
  auto server = std::make_shared<TunnelServer>(std::move(stream), std::move(services), client_accepts_settings, opts,
                                               std::move(is_closing));
  return server->Serve(tunnel_metadata);
}

}  // namespace qv::tunnel
