/*
 * Runs a reverse tunnel server on a background thread against a test peer, so that a test can play
 * the cloud side frame by frame. Open() starts the peer, registers the services, launches Serve
 * and accepts the resulting tunnel; the test then sends frames through `tunnel_` and reads the
 * replies by stream id. The outcome of Serve comes back through a future, which ServeResult() and
 * TearDown() both wait on.
 */
#pragma once
// A reverse tunnel server serving test services to the loopback cloud peer.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include "peers/tunnel_frames.h"
#include "peers/tunnel_peer.h"
#include "peers/tunnel_peer_call.h"
#include "support/context.h"
#include "support/status.h"
#include "testkit/echo_service.h"
#include "tunnel/errors.h"
#include "tunnel/reverse_tunnel_server.h"
#include "tunnel/service.h"

namespace qv::tunnel::fixtures {

using grpctunnel::v1::ServerToClient;
namespace frames = peers::frames;

inline std::string Bytes(const google::protobuf::Message& message) { return message.SerializeAsString(); }

using testkit::EchoService;
using testkit::Text;

class TunnelTest : public ::testing::Test {
 protected:
  void SetUp() override { echo_ = std::make_shared<EchoService>(); }

  // Finishing the tunnel is what lets Serve return. The join has no time limit, so the context is
  // cancelled first if Serve overruns. The peer goes last, once the serving thread is done.
  void TearDown() override {
    if (tunnel_) tunnel_->Finish();
    // The future is invalid if the tunnel was never opened or ServeResult() has already taken its
    // value.
    if (serving_.valid() &&
        serving_.wait_for(absl::ToChronoNanoseconds(peers::kTunnelWait)) != std::future_status::ready) {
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
    // A failed ASSERT leaves only Open(), not the test that called it.
    ASSERT_TRUE(peer_->Start().ok());
    server_ = NewReverseTunnelServer(NewTunnelServiceClient(peer_->Dial()), options);
    server_->RegisterService(echo_->Desc());
    // The descriptions are moved out, so fill `extra_services_` before Open().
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

  // Needs `serve_thread_` to be joined or never started: assigning to a joinable std::thread
  // terminates the process.
  void StartServe(support::Metadata metadata = {}) {
    auto promise = std::make_shared<std::promise<ReverseTunnelServer::ServeResult>>();
    serving_ = promise->get_future();
    serve_thread_ = std::thread(
        [this, promise, metadata = std::move(metadata)] { promise->set_value(server_->Serve(context_, metadata)); });
  }

  // Serves again after a Serve has returned, and takes the new tunnel.
  void ServeAgain() {
    // Call this after ServeResult() has returned a value, which joins the old thread. The cached
    // result is cleared so that it can't pass for the new run's.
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
    // Also stops when Next() yields no frame, so the list may lack a close_stream.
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
  // Run by Open() after the other registrations and before Serve starts.
  std::function<void(const std::shared_ptr<ReverseTunnelServer>&)> register_more_;
  std::unique_ptr<peers::TunnelPeer> peer_;
  std::shared_ptr<ReverseTunnelServer> server_;
  std::shared_ptr<peers::PeerTunnel> tunnel_;
  support::Context::Ptr context_ = support::Context::WithCancel(support::Context::Background());
  std::thread serve_thread_;
  std::future<ReverseTunnelServer::ServeResult> serving_;
  std::optional<ReverseTunnelServer::ServeResult> result_;
};

}  // namespace qv::tunnel::fixtures
