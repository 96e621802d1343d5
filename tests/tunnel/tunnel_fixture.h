#pragma once
// A reverse tunnel server serving test services to the loopback cloud peer.
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/tunnel_frames.h"
#include "peers/tunnel_peer.h"
#include "peers/tunnel_peer_call.h"
#include "support/context.h"
#include "support/status.h"
#include "tunnel/errors.h"
#include "tunnel/reverse_tunnel_server.h"
#include "tunnel/service.h"

namespace qv::tunnel::testing {

using grpctunnel::v1::ServerToClient;
namespace frames = peers::frames;

inline std::string Bytes(const google::protobuf::Message& message) { return message.SerializeAsString(); }

inline google::protobuf::StringValue Text(std::string value) {
  google::protobuf::StringValue message;
  message.set_value(std::move(value));
  return message;
}

// "test.Echo": Say (unary), Throw (unary, throws), Download (server stream
// of `value` bytes in messages of at most 40000), Chat (bidirectional
// echo), and Hook (server stream), whose body each test sets.
class EchoService {
 public:
  StreamHandler hook = [](CallStream&) { return absl::OkStatus(); };

  ServiceDesc Desc() {
    ServiceDesc desc;
    desc.service_name = "test.Echo";
    desc.metadata = "test/echo.proto";
    desc.methods.push_back(UnaryMethod<google::protobuf::StringValue, google::protobuf::StringValue>(
        "Say", [](const support::Context::Ptr& context, const google::protobuf::StringValue& request) {
          return Text("echo: " + request.value());
        }));
    desc.methods.push_back(UnaryMethod<google::protobuf::StringValue, google::protobuf::StringValue>(
        "Throw",
        [](const support::Context::Ptr&, const google::protobuf::StringValue&)
            -> absl::StatusOr<google::protobuf::StringValue> { throw std::runtime_error("handler failed"); }));
    desc.streams.push_back({"Download", [](CallStream& call) { return Download(call); }, true, false});
    desc.streams.push_back({"Chat", [](CallStream& call) { return Chat(call); }, true, true});
    desc.streams.push_back({"Hook", [this](CallStream& call) { return hook(call); }, true, false});
    return desc;
  }

 private:
  static absl::Status Download(CallStream& call) {
    google::protobuf::UInt32Value request;
    if (absl::Status received = call.RecvMsg(&request); !received.ok()) return received;
    std::uint32_t left = request.value();
    while (left > 0) {
      const std::uint32_t size = std::min<std::uint32_t>(left, 40000);
      google::protobuf::BytesValue chunk;
      chunk.set_value(std::string(size, 'd'));
      if (absl::Status sent = call.SendMsg(chunk); !sent.ok()) return sent;
      left -= size;
    }
    return absl::OkStatus();
  }

  static absl::Status Chat(CallStream& call) {
    for (;;) {
      google::protobuf::StringValue message;
      absl::Status received = call.RecvMsg(&message);
      if (!received.ok()) return IsEndOfStream(received) ? absl::OkStatus() : received;
      if (absl::Status sent = call.SendMsg(Text("echo: " + message.value())); !sent.ok()) return sent;
    }
  }
};

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override { echo_ = std::make_shared<EchoService>(); }

  void TearDown() override {
    if (tunnel_) tunnel_->Finish();
    if (serving_.valid() && serving_.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "Serve did not return after the tunnel ended";
      context_->Cancel();
    }
    if (serve_thread_.joinable()) serve_thread_.join();
    peer_.reset();
  }

  // Starts the peer, registers the services and opens the tunnel.
  void Open(peers::TunnelPeerOptions peer_options = {}, std::vector<TunnelOption> options = {},
            support::Metadata metadata = {}) {
    peer_ = std::make_unique<peers::TunnelPeer>(std::move(peer_options));
    ASSERT_TRUE(peer_->Start().ok());
    server_ = NewReverseTunnelServer(NewTunnelServiceClient(peer_->Dial()), options);
    server_->RegisterService(echo_->Desc());
    for (auto& desc : extra_services_) server_->RegisterService(std::move(desc));
    if (register_more_) register_more_(server_);
    StartServe(std::move(metadata));
    tunnel_ = peer_->Accept();
    ASSERT_NE(tunnel_, nullptr);
  }

  // Opens the tunnel and call `id`, whose handler takes no message.
  void OpenCallThatReadsNothing(std::int64_t id) {
    echo_->hook = [](CallStream& call) {
      call.context()->Wait();
      return absl::OkStatus();
    };
    Open();
    tunnel_->Send(frames::NewStream(id, "/test.Echo/Hook"));
  }

  void StartServe(support::Metadata metadata = {}) {
    auto promise = std::make_shared<std::promise<ReverseTunnelServer::ServeResult>>();
    serving_ = promise->get_future();
    serve_thread_ = std::thread(
        [this, promise, metadata = std::move(metadata)] { promise->set_value(server_->Serve(context_, metadata)); });
  }

  // Serves again after a Serve has returned, and takes the new tunnel.
  void ServeAgain() {
    serving_ = {};
    result_.reset();
    StartServe();
    tunnel_ = peer_->Accept();
  }

  // What Serve returned, once it has.
  std::optional<ReverseTunnelServer::ServeResult> ServeResult(absl::Duration timeout = peers::kTunnelWait) {
    if (serving_.wait_for(absl::ToChronoNanoseconds(timeout)) != std::future_status::ready) return std::nullopt;
    if (serve_thread_.joinable()) serve_thread_.join();
    if (!result_) result_ = serving_.get();
    return result_;
  }

  // The frames of a call up to and including its close_stream.
  std::vector<ServerToClient> FramesUntilClose(std::int64_t stream_id) {
    std::vector<ServerToClient> seen;
    while (auto frame = tunnel_->Next(stream_id)) {
      seen.push_back(*frame);
      if (frame->has_close_stream()) break;
    }
    return seen;
  }

  // The close_stream frame of a call, skipping its other frames.
  std::optional<grpctunnel::v1::CloseStream> CloseOf(std::int64_t stream_id) {
    for (const auto& frame : FramesUntilClose(stream_id)) {
      if (frame.has_close_stream()) return frame.close_stream();
    }
    return std::nullopt;
  }

  std::shared_ptr<EchoService> echo_;
  std::vector<ServiceDesc> extra_services_;
  std::function<void(const std::shared_ptr<ReverseTunnelServer>&)> register_more_;
  std::unique_ptr<peers::TunnelPeer> peer_;
  std::shared_ptr<ReverseTunnelServer> server_;
  std::shared_ptr<peers::PeerTunnel> tunnel_;
  support::Context::Ptr context_ = support::Context::WithCancel(support::Context::Background());
  std::thread serve_thread_;
  std::future<ReverseTunnelServer::ServeResult> serving_;
  std::optional<ReverseTunnelServer::ServeResult> result_;
};

}  // namespace qv::tunnel::testing
