#include "peers/tunnel_peer.h"

#include <chrono>
#include <utility>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "grpctunnel/v1/tunnel.grpc.pb.h"
#include "peers/tls_identity.h"

namespace qv::peers {

using grpctunnel::v1::ClientToServer;
using grpctunnel::v1::ServerToClient;

namespace {

constexpr char kNegotiateKey[] = "grpctunnel-negotiate";

std::chrono::nanoseconds Chrono(absl::Duration duration) { return absl::ToChronoNanoseconds(duration); }

}  // namespace

// The gRPC side of one PeerTunnel. It lives until gRPC says the call is done.
class TunnelReactor : public grpc::ServerBidiReactor<ServerToClient, ClientToServer> {
 public:
  TunnelReactor(grpc::CallbackServerContext* context, std::shared_ptr<PeerTunnel> tunnel,
                const TunnelPeerOptions& options)
      : tunnel_(std::move(tunnel)) {
    bool asked = false;
    for (const auto& [key, value] : context->client_metadata()) {
      std::string name(key.data(), key.size());
      if (name == kNegotiateKey && !asked) asked = value == "on";
      tunnel_->metadata_.emplace(std::move(name), std::string(value.data(), value.size()));
    }
    if (asked && options.negotiate) context->AddInitialMetadata(kNegotiateKey, *options.negotiate);
    std::lock_guard lock(tunnel_->mu_);
    tunnel_->reactor_ = this;
    tunnel_->context_ = context;
    StartSendInitialMetadata();
    StartRead(&in_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      tunnel_->RobotClosed();
      return;
    }
    tunnel_->Deliver(std::move(in_));
    in_.Clear();
    std::lock_guard lock(tunnel_->mu_);
    if (tunnel_->finish_called_) return;
    if (tunnel_->reads_paused_) {
      tunnel_->read_parked_ = true;
      return;
    }
    StartRead(&in_);
  }

  void ResumeRead() { StartRead(&in_); }

  void OnWriteDone(bool ok) override { tunnel_->WriteDone(ok); }

  void OnDone() override {
    tunnel_->Done();
    delete this;
  }

 private:
  const std::shared_ptr<PeerTunnel> tunnel_;
  ServerToClient in_;
};

std::vector<std::string> PeerTunnel::MetadataValues(std::string_view key) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> values;
  auto [begin, end] = metadata_.equal_range(std::string(key));
  for (auto it = begin; it != end; ++it) values.push_back(it->second);
  return values;
}

bool PeerTunnel::Send(ClientToServer frame) {
  std::vector<ClientToServer> frames;
  frames.push_back(std::move(frame));
  return SendAll(std::move(frames));
}

bool PeerTunnel::SendAll(std::vector<ClientToServer> frames) {
  std::lock_guard lock(mu_);
  if (done_ || finish_) return false;
  for (ClientToServer& frame : frames) outgoing_.push_back(std::move(frame));
  if (!writing_) StartNextWriteLocked();
  return true;
}

void PeerTunnel::StartNextWriteLocked() {
  if (outgoing_.empty() || reactor_ == nullptr) {
    writing_ = false;
    if (finish_ && !finish_called_ && reactor_ != nullptr) {
      finish_called_ = true;
      reactor_->Finish(*finish_);
    }
    return;
  }
  writing_ = true;
  writing_frame_ = std::move(outgoing_.front());
  outgoing_.pop_front();
  // Frames queued behind this one follow at once: they go out in one flush.
  grpc::WriteOptions options;
  if (!outgoing_.empty()) options.set_buffer_hint();
  reactor_->StartWrite(&writing_frame_, options);
}

void PeerTunnel::WriteDone(bool ok) {
  std::lock_guard lock(mu_);
  if (!ok) outgoing_.clear();
  StartNextWriteLocked();
}

std::optional<ServerToClient> PeerTunnel::Next(std::int64_t stream_id, absl::Duration timeout) {
  std::unique_lock lock(mu_);
  auto& queue = frames_[stream_id];
  if (queue.empty()) {
    ++waiting_;
    cv_.wait_for(lock, Chrono(timeout), [&] { return !queue.empty() || robot_closed_; });
    --waiting_;
  }
  if (queue.empty()) return std::nullopt;
  ServerToClient frame = std::move(queue.front());
  queue.pop_front();
  return frame;
}

bool PeerTunnel::Quiet(std::int64_t stream_id, absl::Duration quiet) {
  std::unique_lock lock(mu_);
  auto& queue = frames_[stream_id];
  ++waiting_;
  const bool arrived = cv_.wait_for(lock, Chrono(quiet), [&] { return !queue.empty(); });
  --waiting_;
  return !arrived;
}

void PeerTunnel::Finish(const grpc::Status& status) {
  std::lock_guard lock(mu_);
  if (finish_ || done_) return;
  finish_ = status;
  if (!writing_) StartNextWriteLocked();
}

void PeerTunnel::Abort() {
  std::lock_guard lock(mu_);
  if (context_ != nullptr && !done_) context_->TryCancel();
}

void PeerTunnel::PauseReads() {
  std::lock_guard lock(mu_);
  reads_paused_ = true;
}

void PeerTunnel::ResumeReads() {
  std::lock_guard lock(mu_);
  reads_paused_ = false;
  if (std::exchange(read_parked_, false) && reactor_ != nullptr && !finish_called_) reactor_->ResumeRead();
}

bool PeerTunnel::WaitRobotClosed(absl::Duration timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, Chrono(timeout), [&] { return robot_closed_; });
}

bool PeerTunnel::WaitDone(absl::Duration timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, Chrono(timeout), [&] { return done_; });
}

std::int64_t PeerTunnel::NextStreamId() {
  std::lock_guard lock(mu_);
  return next_stream_id_++;
}

void PeerTunnel::Deliver(ServerToClient frame) {
  std::lock_guard lock(mu_);
  frames_[frame.stream_id()].push_back(std::move(frame));
  if (waiting_ > 0) cv_.notify_all();
}

void PeerTunnel::RobotClosed() {
  std::lock_guard lock(mu_);
  robot_closed_ = true;
  cv_.notify_all();
}

void PeerTunnel::Done() {
  std::lock_guard lock(mu_);
  done_ = true;
  robot_closed_ = true;
  reactor_ = nullptr;
  context_ = nullptr;
  cv_.notify_all();
}

class TunnelPeer::Service : public grpctunnel::v1::TunnelService::CallbackService {
 public:
  explicit Service(const TunnelPeerOptions& options) : options_(options) {}

  grpc::ServerBidiReactor<ServerToClient, ClientToServer>* OpenReverseTunnel(
      grpc::CallbackServerContext* context) override {
    auto tunnel = std::make_shared<PeerTunnel>();
    auto* reactor = new TunnelReactor(context, tunnel, options_);
    {
      std::lock_guard lock(mu_);
      opened_.push_back(std::move(tunnel));
    }
    cv_.notify_all();
    return reactor;
  }

  std::shared_ptr<PeerTunnel> Accept(absl::Duration timeout) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, Chrono(timeout), [&] { return !opened_.empty(); })) return nullptr;
    auto tunnel = std::move(opened_.front());
    opened_.pop_front();
    return tunnel;
  }

 private:
  const TunnelPeerOptions options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<PeerTunnel>> opened_;
};

TunnelPeer::TunnelPeer(TunnelPeerOptions options)
    : options_(std::move(options)), service_(std::make_unique<Service>(options_)) {}

TunnelPeer::~TunnelPeer() { Stop(); }

absl::Status TunnelPeer::Start() {
  absl::StatusOr<LoopbackTls> tls = MakeLoopbackTls();
  if (!tls.ok()) return tls.status();
  ca_pem_ = tls->ca_pem;
  grpc::SslServerCredentialsOptions credentials;
  credentials.pem_key_cert_pairs.push_back({tls->server.key_pem, tls->server.cert_pem});
  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(credentials), &port_);
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 1000);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port_ == 0) return absl::UnavailableError("tunnel peer: cannot listen on 127.0.0.1");
  return absl::OkStatus();
}

void TunnelPeer::Stop() {
  if (server_ == nullptr) return;
  server_->Shutdown(std::chrono::system_clock::now());
  server_.reset();
}

std::string TunnelPeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::shared_ptr<grpc::Channel> TunnelPeer::Dial() const {
  grpc::SslCredentialsOptions credentials;
  credentials.pem_root_certs = ca_pem_;
  return grpc::CreateCustomChannel(Address(), grpc::SslCredentials(credentials), grpc::ChannelArguments());
}

std::shared_ptr<PeerTunnel> TunnelPeer::Accept(absl::Duration timeout) { return service_->Accept(timeout); }

}  // namespace qv::peers
