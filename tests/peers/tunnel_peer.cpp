#include "peers/tunnel_peer.h"

#include <pthread.h>

#include <chrono>
#include <functional>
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

}  // namespace

// One completion of a call's operation, as the queue hands it back.
struct CallTag {
  enum Kind { kAccepted, kRead, kWritten, kFinished, kDone };
  class TunnelCall* call;
  Kind kind;
};

// The gRPC side of one PeerTunnel: the call's context and stream, and the
// buffer of the read in flight. Its operations are started by the tunnel
// (PeerTunnel::Pump); their completions come back through the queue
// (Started, Complete), one at a time each.
class TunnelCall {
 public:
  TunnelCall(PeerTunnel* tunnel, const TunnelPeerOptions& options) : tunnel_(tunnel), options_(options) {}

  // Asks gRPC for the next OpenReverseTunnel call; its end is noted first.
  void Request(grpctunnel::v1::TunnelService::AsyncService& service, grpc::ServerCompletionQueue* queue) {
    context_.AsyncNotifyWhenDone(&done_tag_);
    service.RequestOpenReverseTunnel(&context_, &stream_, queue, queue, &accepted_tag_);
  }

  grpc::ServerContext& context() { return context_; }

  // The initial metadata completes as a write does.
  void SendInitialMetadata() { stream_.SendInitialMetadata(&written_tag_); }
  void Read() { stream_.Read(&in_, &read_tag_); }
  // The frame is serialized before this returns.
  void Write(const grpctunnel::v1::ClientToServer& frame, grpc::WriteOptions options) {
    stream_.Write(frame, options, &written_tag_);
  }
  void Finish(const grpc::Status& status) { stream_.Finish(status, &finished_tag_); }

  // gRPC has started the call: the robot's metadata and the negotiation.
  void Started() {
    std::multimap<std::string, std::string> metadata;
    bool asked = false;
    for (const auto& [key, value] : context_.client_metadata()) {
      std::string name(key.data(), key.size());
      if (name == kNegotiateKey && !asked) asked = value == "on";
      metadata.emplace(std::move(name), std::string(value.data(), value.size()));
    }
    if (asked && options_.negotiate) context_.AddInitialMetadata(kNegotiateKey, *options_.negotiate);
    tunnel_->Attach(this, std::move(metadata));
  }

  // Hands the completion of one operation of the started call to the tunnel.
  void Complete(CallTag::Kind kind, bool ok) {
    switch (kind) {
      case CallTag::kAccepted: break;  // Started
      case CallTag::kWritten: tunnel_->WriteDone(ok); break;
      case CallTag::kRead: {
        ServerToClient frame = std::move(in_);
        in_.Clear();
        tunnel_->ReadDone(ok, std::move(frame));  // may free this call
        break;
      }
      case CallTag::kFinished: tunnel_->FinishDone(); break;
      case CallTag::kDone: tunnel_->Done(); break;
    }
  }

 private:
  PeerTunnel* const tunnel_;  // the peer's service keeps it to the end
  const TunnelPeerOptions& options_;
  grpc::ServerContext context_;
  grpc::ServerAsyncReaderWriter<ClientToServer, ServerToClient> stream_{&context_};
  ServerToClient in_;
  CallTag accepted_tag_{this, CallTag::kAccepted};
  CallTag read_tag_{this, CallTag::kRead};
  CallTag written_tag_{this, CallTag::kWritten};
  CallTag finished_tag_{this, CallTag::kFinished};
  CallTag done_tag_{this, CallTag::kDone};
};

void PeerTunnel::Attach(TunnelCall* call, std::multimap<std::string, std::string> metadata) {
  absl::MutexLock lock(&mu());
  metadata_ = std::move(metadata);
  call_ = call;
  // Accepted as the peer stops: the call only waits for its cancellation.
  if (detached_) return;
  writing_ = true;
  call->SendInitialMetadata();
  Pump();
}

void PeerTunnel::Pump() {
  if (call_ == nullptr || detached_ || done_ || finish_called_) return;
  if (!reading_ && !robot_closed_ && !reads_paused_) {
    reading_ = true;
    call_->Read();
  }
  if (writing_) return;
  if (!outgoing_.empty()) {
    writing_ = true;
    // Frames queued behind this one follow at once: written with the buffer hint.
    grpc::WriteOptions options;
    if (outgoing_.size() > 1) options.set_buffer_hint();
    call_->Write(outgoing_.front(), options);
    outgoing_.pop_front();
  } else if (finish_) {
    finish_called_ = true;
    finishing_ = true;
    call_->Finish(*finish_);
  }
}

void PeerTunnel::ReadDone(bool ok, ServerToClient frame) {
  absl::MutexLock lock(&mu());
  reading_ = false;
  if (ok) {
    frames_[frame.stream_id()].push_back(std::move(frame));
  } else {
    robot_closed_ = true;
  }
  Pump();
  ReleaseIfIdle();
}

void PeerTunnel::WriteDone(bool ok) {
  absl::MutexLock lock(&mu());
  writing_ = false;
  if (!ok) outgoing_.clear();
  Pump();
  ReleaseIfIdle();
}

void PeerTunnel::FinishDone() {
  absl::MutexLock lock(&mu());
  finishing_ = false;
  ReleaseIfIdle();
}

void PeerTunnel::Done() {
  absl::MutexLock lock(&mu());
  done_ = true;
  robot_closed_ = true;
  ReleaseIfIdle();
}

void PeerTunnel::Detach() {
  absl::MutexLock lock(&mu());
  detached_ = true;
}

void PeerTunnel::ReleaseIfIdle() {
  if (call_ == nullptr || !done_ || reading_ || writing_ || finishing_) return;
  delete std::exchange(call_, nullptr);
}

std::vector<std::string> PeerTunnel::MetadataValues(std::string_view key) const {
  absl::MutexLock lock(&mu());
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
  const bool buffered = frames.size() > 1;
  {
    absl::MutexLock lock(&mu());
    if (done_ || finish_) return false;
    for (ClientToServer& frame : frames) outgoing_.push_back(std::move(frame));
    Pump();
  }
  // The buffered writes' turns come back at once: the next are written here.
  if (buffered) queue_->RunReady();
  return true;
}

std::optional<ServerToClient> PeerTunnel::Next(std::int64_t stream_id, absl::Duration timeout) {
  absl::MutexLock lock(&mu());
  auto& frames = frames_[stream_id];
  auto ready = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu()) { return !frames.empty() || robot_closed_; };
  queue_->Await(absl::Condition(&ready), absl::Now() + timeout);
  if (frames.empty()) return std::nullopt;
  ServerToClient frame = std::move(frames.front());
  frames.pop_front();
  return frame;
}

bool PeerTunnel::Quiet(std::int64_t stream_id, absl::Duration quiet) {
  absl::MutexLock lock(&mu());
  auto& frames = frames_[stream_id];
  auto arrived = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu()) { return !frames.empty(); };
  return !queue_->Await(absl::Condition(&arrived), absl::Now() + quiet);
}

void PeerTunnel::Finish(const grpc::Status& status) {
  absl::MutexLock lock(&mu());
  if (finish_ || done_) return;
  finish_ = status;
  Pump();
}

void PeerTunnel::Abort() {
  absl::MutexLock lock(&mu());
  if (call_ != nullptr && !done_) call_->context().TryCancel();
}

void PeerTunnel::PauseReads() {
  absl::MutexLock lock(&mu());
  reads_paused_ = true;
}

void PeerTunnel::ResumeReads() {
  absl::MutexLock lock(&mu());
  reads_paused_ = false;
  Pump();
}

bool PeerTunnel::WaitRobotClosed(absl::Duration timeout) {
  absl::MutexLock lock(&mu());
  return queue_->Await(absl::Condition(&robot_closed_), absl::Now() + timeout);
}

bool PeerTunnel::WaitDone(absl::Duration timeout) {
  absl::MutexLock lock(&mu());
  return queue_->Await(absl::Condition(&done_), absl::Now() + timeout);
}

std::int64_t PeerTunnel::NextStreamId() {
  absl::MutexLock lock(&mu());
  return next_stream_id_++;
}

// Accepts the robot's tunnels and runs the completions of their calls. One
// call is always asked for ahead; every tunnel is kept to the end, so that
// a call never outlives its tunnel.
class TunnelPeer::Service {
 public:
  explicit Service(const TunnelPeerOptions& options) : options_(options) {}

  // Before Run.
  void SetQueue(grpc::ServerCompletionQueue* queue) {
    queue_ = queue;
    peer_queue_->Open(queue, [this](void* tag, bool ok) { Dispatch(tag, ok); });
  }

  grpctunnel::v1::TunnelService::AsyncService& grpc_service() { return service_; }

  // Until the queue has shut down and every call has come back.
  void Run() {
    RequestNext();
    peer_queue_->RunQueueThread();
  }

  // No operation starts once this returns, and only the queue thread takes
  // up driving the queue.
  void DetachAll() ABSL_LOCKS_EXCLUDED(mu()) {
    std::vector<std::shared_ptr<PeerTunnel>> tunnels;
    {
      absl::MutexLock lock(&mu());
      stopping_ = true;
      tunnels = tunnels_;
    }
    for (const auto& tunnel : tunnels) tunnel->Detach();
    peer_queue_->Close();
  }

  // After the queue thread has ended.
  void WaitOut() { peer_queue_->WaitOut(); }

  std::shared_ptr<PeerTunnel> Accept(absl::Duration timeout) ABSL_LOCKS_EXCLUDED(mu()) {
    absl::MutexLock lock(&mu());
    auto opened = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu()) { return !opened_.empty(); };
    if (!peer_queue_->Await(absl::Condition(&opened), absl::Now() + timeout)) return nullptr;
    auto tunnel = std::move(opened_.front());
    opened_.pop_front();
    return tunnel;
  }

 private:
  // One completion, in whichever thread took it from the queue.
  void Dispatch(void* tag, bool ok) {
    auto* done = static_cast<CallTag*>(tag);
    if (done->kind == CallTag::kAccepted) {
      Accepted(done->call, ok);
    } else {
      done->call->Complete(done->kind, ok);
    }
  }

  absl::Mutex& mu() const ABSL_LOCK_RETURNED(peer_queue_->mu()) { return peer_queue_->mu(); }

  void RequestNext() ABSL_LOCKS_EXCLUDED(mu()) {
    absl::MutexLock lock(&mu());
    if (stopping_) return;
    tunnels_.push_back(std::make_shared<PeerTunnel>(peer_queue_));
    (new TunnelCall(tunnels_.back().get(), options_))->Request(service_, queue_);
  }

  void Accepted(TunnelCall* call, bool ok) ABSL_LOCKS_EXCLUDED(mu()) {
    if (!ok) {  // the server is shutting down: the call never started
      delete call;
      return;
    }
    call->Started();
    {
      absl::MutexLock lock(&mu());
      opened_.push_back(tunnels_.back());  // the tunnel of the one call asked for
    }
    RequestNext();
  }

  const TunnelPeerOptions options_;
  grpc::ServerCompletionQueue* queue_ = nullptr;
  // Shared with every tunnel, which may outlive the peer.
  const std::shared_ptr<PeerQueue> peer_queue_ = std::make_shared<PeerQueue>();
  grpctunnel::v1::TunnelService::AsyncService service_;
  std::vector<std::shared_ptr<PeerTunnel>> tunnels_ ABSL_GUARDED_BY(mu());
  std::deque<std::shared_ptr<PeerTunnel>> opened_ ABSL_GUARDED_BY(mu());
  bool stopping_ ABSL_GUARDED_BY(mu()) = false;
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
  builder.RegisterService(&service_->grpc_service());
  queue_ = builder.AddCompletionQueue();
  service_->SetQueue(queue_.get());
  server_ = builder.BuildAndStart();
  if (server_ == nullptr || port_ == 0) return absl::UnavailableError("tunnel peer: cannot listen on 127.0.0.1");
  queue_thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "tunnel-peer");
    service_->Run();
  });
  return absl::OkStatus();
}

void TunnelPeer::Stop() {
  if (server_ == nullptr) return;
  // No operation starts from here on; every call is cancelled, and what
  // was in flight comes back to the queue thread or a waiting thread.
  service_->DetachAll();
  server_->Shutdown(std::chrono::system_clock::now());
  queue_->Shutdown();
  if (queue_thread_.joinable()) queue_thread_.join();
  service_->WaitOut();
  server_.reset();
  queue_.reset();
}

std::string TunnelPeer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::shared_ptr<grpc::Channel> TunnelPeer::Dial() const {
  grpc::SslCredentialsOptions credentials;
  credentials.pem_root_certs = ca_pem_;
  return grpc::CreateCustomChannel(Address(), grpc::SslCredentials(credentials), grpc::ChannelArguments());
}

std::shared_ptr<PeerTunnel> TunnelPeer::Accept(absl::Duration timeout) { return service_->Accept(timeout); }

}  // namespace qv::peers
