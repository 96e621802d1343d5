/*
 * Opens a tunnel as a gRPC client and then serves the registered services over it. Serve checks
 * the metadata, opens the stream, reads the peer's negotiation header and blocks in ServeTunnel
 * until the reading ends. One mutex guards the service registry, the state and the count of
 * running Serves. The state only moves forward, from serving through closing to closed, and both
 * ways of stopping wait for the count to reach zero.
 */
#include "tunnel/reverse_tunnel_server.h"

#include "absl/strings/str_format.h"
#include "absl/time/clock.h"
#include "support/log.h"
#include "support/status.h"

namespace qv::tunnel {
namespace {

constexpr char kNegotiateKey[] = "grpctunnel-negotiate";
constexpr char kNegotiateOn[] = "on";

// Upper case is refused, not folded: "Trace-id" fails at its first letter. An empty key is refused
// too.
bool IsLegalKey(const std::string& key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool legal = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!legal) return false;
  }
  return true;
}

// Keys ending in "-bin" may carry arbitrary bytes, since gRPC encodes their values for the wire.
// Other values must be printable ASCII, so a tab or newline fails. Bytes from 0x80 up fail whether
// char is signed (negative, below 0x20) or unsigned (above 0x7e).
bool IsLegalValue(const std::string& key, const std::string& value) {
  if (key.ends_with("-bin")) return true;
  for (char c : value) {
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

// gRPC aborts on metadata it cannot send, so it is checked first.
absl::Status CheckMetadata(const support::Metadata& metadata) {
  for (const auto& [key, values] : metadata) {
    if (!IsLegalKey(key)) return absl::InvalidArgumentError(absl::StrFormat("invalid metadata key %s", key));
    for (const std::string& value : values) {
      if (!IsLegalValue(key, value)) {
        return absl::InvalidArgumentError(absl::StrFormat("invalid metadata value for key %s", key));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace

std::shared_ptr<TunnelServiceClient> NewTunnelServiceClient(const std::shared_ptr<grpc::ChannelInterface>& channel) {
  return grpctunnel::v1::TunnelService::NewStub(channel);
}

TunnelOption WithDisableFlowControl(bool disable) {
  return [disable](TunnelOpts& opts) { opts.disable_flow_control = disable; };
}

ReverseTunnelServer::ReverseTunnelServer(std::shared_ptr<TunnelServiceClient> stub,
                                         const std::vector<TunnelOption>& options)
    : stub_(std::move(stub)) {
  // Applied in order, so a later option overrides an earlier one for the same field.
  for (const TunnelOption& option : options) option(opts_);
}

std::shared_ptr<ReverseTunnelServer> NewReverseTunnelServer(std::shared_ptr<TunnelServiceClient> stub,
                                                            const std::vector<TunnelOption>& options) {
  return std::make_shared<ReverseTunnelServer>(std::move(stub), options);
}

void ReverseTunnelServer::RegisterService(ServiceDesc desc) {
  absl::MutexLock lock(&mu_);
  // The check, the copy and the swap share one lock, so two concurrent registrations cannot lose
  // each other's service.
  if (handlers_->contains(desc.service_name)) {
    support::Fatalf("tunnel: RegisterService found duplicate service registration for \"%s\"", desc.service_name);
  }
  // Copied on write: a Serve that has started keeps the registry it began with.
  auto handlers = std::make_shared<ServiceMap>(*handlers_);
  // The key is copied out first, because the description itself is moved into the map.
  std::string name = desc.service_name;
  handlers->emplace(std::move(name), std::move(desc));
  handlers_ = std::move(handlers);
}

std::shared_ptr<const ServiceMap> ReverseTunnelServer::Handlers() const {
  absl::MutexLock lock(&mu_);
  return handlers_;
}

ServiceInfoMap ReverseTunnelServer::GetServiceInfo() const {
  ServiceInfoMap info;
  for (const auto& [name, desc] : *Handlers()) info.emplace(name, InfoOf(desc));
  return info;
}

bool ReverseTunnelServer::IsClosing() const {
  absl::MutexLock lock(&mu_);
  // Relies on the order of the enum: a closed server counts as closing too.
  return state_ >= kClosing;
}

bool ReverseTunnelServer::IsClosed() const {
  absl::MutexLock lock(&mu_);
  return state_ >= kClosed;
}

// The state check and the registration happen under one lock. Stop therefore either finds the
// stream in the list and half-closes it, or has already set the state that makes this refuse. Each
// success must be paired with one DoneServing.
absl::Status ReverseTunnelServer::AddInstance(const std::shared_ptr<ThreadSafeOpenReverseTunnelClient>& stream) {
  absl::MutexLock lock(&mu_);
  if (state_ > kServing) return support::Rpc(absl::StatusCode::kUnavailable, "server is shutting down");
  ++wg_;
  instances_.push_back(stream);
  return absl::OkStatus();
}

void ReverseTunnelServer::DoneServing() {
  absl::MutexLock lock(&mu_);
  --wg_;
}

void ReverseTunnelServer::WaitUntilIdle() {
  absl::MutexLock lock(&mu_);
  // Await releases the mutex while it waits, so DoneServing can get in to lower the count.
  mu_.Await(absl::Condition(
      +[](int* wg) { return *wg == 0; }, &wg_));
}

ReverseTunnelServer::ServeResult ReverseTunnelServer::Serve(const support::Context::Ptr& context,
                                                            const support::Metadata& metadata,
                                                            const CallOptions& call_options) {
  // A copy, as the negotiation entry is added to it. The same extended set later becomes the
  // tunnel metadata that calls see.
  support::Metadata request_metadata = metadata;
  request_metadata[kNegotiateKey].push_back(kNegotiateOn);
  if (absl::Status checked = CheckMetadata(request_metadata); !checked.ok()) return {false, checked};

  auto client_context = std::make_shared<grpc::ClientContext>();
  for (const auto& [key, values] : request_metadata) {
    for (const std::string& value : values) client_context->AddMetadata(key, value);
  }
  if (std::optional<absl::Time> deadline = context->Deadline()) {
    client_context->set_deadline(absl::ToChronoTime(*deadline));
  }
  // Runs after the deadline is set, so a deadline chosen here replaces the context's.
  if (call_options) call_options(*client_context);
  // Ends the gRPC call with the caller's context.
  std::weak_ptr<grpc::ClientContext> weak_call = client_context;
  // Covers the time while the stream is being opened. The weak pointer keeps the callback from
  // prolonging the life of the client context.
  const support::Context::CallbackId cancel_call = context->OnDone([weak_call] {
    if (auto call = weak_call.lock()) call->TryCancel();
  });
  std::unique_ptr<ReverseTunnelStream> raw = stub_->OpenReverseTunnel(client_context.get());
  context->RemoveOnDone(cancel_call);
  if (raw == nullptr) return {false, absl::UnavailableError("failed to open the tunnel")};
  auto stream = ThreadSafeOpenReverseTunnelClient::Wrap(std::move(client_context), std::move(raw), context);
  stream->WaitForHeader();

  // The first value only, compared byte for byte.
  bool client_accepts_settings = false;
  const auto& headers = stream->Header();
  // lower_bound finds the first of several equal keys, but lands on the next greater key when
  // there is none, hence the second comparison. Without the header, or with another first value,
  // no settings frame is sent.
  if (auto found = headers.lower_bound(kNegotiateKey); found != headers.end() && found->first == kNegotiateKey) {
    client_accepts_settings = found->second == grpc::string_ref(kNegotiateOn);
  }

  // Shutdown may have begun while the tunnel was being opened. The result then says not started,
  // and DoneServing must not be called.
  if (absl::Status added = AddInstance(stream); !added.ok()) return {false, added};
  absl::Status error =
      ServeTunnel(stream, request_metadata, client_accepts_settings, opts_, Handlers(), [this] { return IsClosing(); });
  // After Stop a cancelled tunnel is the expected end and counts as clean, unless the caller's own
  // context ended. GracefulStop alone does not reach the closed state, so there the error stays.
  if (error.code() == absl::StatusCode::kCancelled && !context->Done() && IsClosed()) error = absl::OkStatus();
  // Comes last: once the count drops to zero a waiting Stop may return, so no member is used after
  // this.
  DoneServing();
  return {true, error};
}

void ReverseTunnelServer::Stop() {
  {
    absl::MutexLock lock(&mu_);
    // A second Stop skips the half-closing but still waits. One that follows GracefulStop moves
    // closing on to closed and half-closes the tunnels, which lets a pending GracefulStop finish
    // sooner.
    if (state_ != kClosed) {
      state_ = kClosed;
      for (const auto& instance : instances_) (void)instance->CloseSend();
    }
  }
  WaitUntilIdle();
}

void ReverseTunnelServer::GracefulStop() {
  {
    absl::MutexLock lock(&mu_);
    // Only from serving, so that a server already closed is not set back. Open tunnels are not
    // half-closed here; the wait lasts until they end.
    if (state_ == kServing) state_ = kClosing;
  }
  WaitUntilIdle();
}

}  // namespace qv::tunnel
