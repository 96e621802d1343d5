#include "peers/tunnel_peer.h"

#include <chrono>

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

}  // namespace

// The gRPC side of one PeerTunnel. It lives until gRPC says the call is done;
// the tunnel starts its operations (PeerTunnel::Pump).
class TunnelReactor : public grpc::ServerBidiReactor<ServerToClient, ClientToServer> {
 public:
  TunnelReactor(grpc::CallbackServerContext* context, std::shared_ptr<PeerTunnel> tunnel,
                const TunnelPeerOptions& options)
      : tunnel_(std::move(tunnel)) {
    std::multimap<std::string, std::string> metadata;
    bool asked = false;
    for (const auto& [key, value] : context->client_metadata()) {
      std::string name(key.data(), key.size());
      if (name == kNegotiateKey && !asked) asked = value == "on";
      metadata.emplace(std::move(name), std::string(value.data(), value.size()));
    }
    if (asked && options.negotiate) context->AddInitialMetadata(kNegotiateKey, *options.negotiate);
    StartSendInitialMetadata();
    tunnel_->Attach(this, context, std::move(metadata));
  }

  void ReadNext() { StartRead(&in_); }

  void OnReadDone(bool ok) override {
    if (!ok) {
      tunnel_->RobotClosed();
      return;
    }
    ServerToClient frame = std::move(in_);
    in_.Clear();
    tunnel_->Deliver(std::move(frame));
  }

  void OnWriteDone(bool ok) override { tunnel_->WriteDone(ok); }

  void OnDone() override {
    tunnel_->Done();
    delete this;
  }

 private:
  const std::shared_ptr<PeerTunnel> tunnel_;
  ServerToClient in_;
};

void PeerTunnel::Attach(TunnelReactor* reactor, grpc::CallbackServerContext* context,
                        std::multimap<std::string, std::string> metadata) {
  {
    absl::MutexLock lock(&mu_);
    metadata_ = std::move(metadata);
    reactor_ = reactor;
    context_ = context;
    read_wanted_ = true;
  }
  Pump();
}

void PeerTunnel::Pump() {
  mu_.Lock();
  if (pumping_) {  // the pumping thread sees this state change when it looks again
    mu_.Unlock();
    return;
  }
  pumping_ = true;
  while (reactor_ != nullptr && !finish_called_) {
    TunnelReactor* reactor = reactor_;
    if (read_wanted_ && !reads_paused_) {
      read_wanted_ = false;
      mu_.Unlock();
      reactor->ReadNext();
      mu_.Lock();
    } else if (!writing_ && !outgoing_.empty()) {
      writing_ = true;
      writing_frame_ = std::move(outgoing_.front());
      outgoing_.pop_front();
      // Frames queued behind this one follow at once: they go out in one flush.
      grpc::WriteOptions options;
      if (!outgoing_.empty()) options.set_buffer_hint();
      mu_.Unlock();
      reactor->StartWrite(&writing_frame_, options);
      mu_.Lock();
    } else if (!writing_ && finish_) {
      finish_called_ = true;
      const grpc::Status status = *finish_;
      mu_.Unlock();
      reactor->Finish(status);  // the reactor may be gone once this returns
      mu_.Lock();
    } else {
      break;
    }
  }
  pumping_ = false;
  mu_.Unlock();
}

std::vector<std::string> PeerTunnel::MetadataValues(std::string_view key) const {
  absl::MutexLock lock(&mu_);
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
  {
    absl::MutexLock lock(&mu_);
    if (done_ || finish_) return false;
    for (ClientToServer& frame : frames) outgoing_.push_back(std::move(frame));
  }
  Pump();
  return true;
}

void PeerTunnel::WriteDone(bool ok) {
  {
    absl::MutexLock lock(&mu_);
    writing_ = false;
    if (!ok) outgoing_.clear();
  }
  Pump();
}

std::optional<ServerToClient> PeerTunnel::Next(std::int64_t stream_id, absl::Duration timeout) {
  absl::MutexLock lock(&mu_);
  auto& queue = frames_[stream_id];
  auto ready = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !queue.empty() || robot_closed_; };
  mu_.AwaitWithTimeout(absl::Condition(&ready), timeout);
  if (queue.empty()) return std::nullopt;
  ServerToClient frame = std::move(queue.front());
  queue.pop_front();
  return frame;
}

bool PeerTunnel::Quiet(std::int64_t stream_id, absl::Duration quiet) {
  absl::MutexLock lock(&mu_);
  auto& queue = frames_[stream_id];
  auto arrived = [&] { return !queue.empty(); };
  return !mu_.AwaitWithTimeout(absl::Condition(&arrived), quiet);
}

void PeerTunnel::Finish(const grpc::Status& status) {
  {
    absl::MutexLock lock(&mu_);
    if (finish_ || done_) return;
    finish_ = status;
  }
  Pump();
}

void PeerTunnel::Abort() {
  absl::MutexLock lock(&mu_);
  if (context_ != nullptr && !done_) context_->TryCancel();
}

void PeerTunnel::PauseReads() {
  absl::MutexLock lock(&mu_);
  reads_paused_ = true;
}

void PeerTunnel::ResumeReads() {
  {
    absl::MutexLock lock(&mu_);
    reads_paused_ = false;
  }
  Pump();
}

bool PeerTunnel::WaitRobotClosed(absl::Duration timeout) {
  absl::MutexLock lock(&mu_);
  return mu_.AwaitWithTimeout(absl::Condition(&robot_closed_), timeout);
}

bool PeerTunnel::WaitDone(absl::Duration timeout) {
  absl::MutexLock lock(&mu_);
  return mu_.AwaitWithTimeout(absl::Condition(&done_), timeout);
}

std::int64_t PeerTunnel::NextStreamId() {
  absl::MutexLock lock(&mu_);
  return next_stream_id_++;
}

void PeerTunnel::Deliver(ServerToClient frame) {
  {
    absl::MutexLock lock(&mu_);
    frames_[frame.stream_id()].push_back(std::move(frame));
    read_wanted_ = true;
  }
  Pump();
}

void PeerTunnel::RobotClosed() {
  absl::MutexLock lock(&mu_);
  robot_closed_ = true;
}

void PeerTunnel::Done() {
  absl::MutexLock lock(&mu_);
  done_ = true;
  robot_closed_ = true;
  reactor_ = nullptr;
  context_ = nullptr;
}

class TunnelPeer::Service : public grpctunnel::v1::TunnelService::CallbackService {
 public:
  explicit Service(const TunnelPeerOptions& options) : options_(options) {}

  grpc::ServerBidiReactor<ServerToClient, ClientToServer>* OpenReverseTunnel(
      grpc::CallbackServerContext* context) override {
    auto tunnel = std::make_shared<PeerTunnel>();
    auto* reactor = new TunnelReactor(context, tunnel, options_);
    absl::MutexLock lock(&mu_);
    opened_.push_back(std::move(tunnel));
    return reactor;
  }

  std::shared_ptr<PeerTunnel> Accept(absl::Duration timeout) {
    absl::MutexLock lock(&mu_);
    auto opened = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return !opened_.empty(); };
    if (!mu_.AwaitWithTimeout(absl::Condition(&opened), timeout)) return nullptr;
    auto tunnel = std::move(opened_.front());
    opened_.pop_front();
    return tunnel;
  }

 private:
  const TunnelPeerOptions options_;
  absl::Mutex mu_;
  std::deque<std::shared_ptr<PeerTunnel>> opened_ ABSL_GUARDED_BY(mu_);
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
