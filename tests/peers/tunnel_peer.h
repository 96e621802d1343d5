#pragma once
// The cloud end of the reverse tunnel: a loopback TLS server of
// TunnelService that accepts OpenReverseTunnel, answers the negotiation,
// and lets a test or a benchmark send any frame (hostile ones included)
// and read every frame the robot sends back, stream by stream.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "peers/tunnel_frames.h"

namespace grpc {
class CallbackServerContext;
class Server;
}  // namespace grpc

namespace qv::peers {

struct TunnelPeerOptions {
  // The "grpctunnel-negotiate" response header sent when the robot asks to
  // negotiate; none when absent.
  std::optional<std::string> negotiate = "on";
};

inline constexpr absl::Duration kTunnelWait = absl::Seconds(10);

// One tunnel the robot opened.
class PeerTunnel {
 public:
  // The request metadata the robot opened the tunnel with.
  std::vector<std::string> MetadataValues(std::string_view key) const;

  // Queues a frame; frames go out in the order queued. False once the
  // tunnel has ended.
  bool Send(grpctunnel::v1::ClientToServer frame);
  // Queues `frames` together: they go out in one flush.
  bool SendAll(std::vector<grpctunnel::v1::ClientToServer> frames);
  // The next frame of `stream_id` (-1: the settings frame), or nothing when
  // none comes within `timeout` or the robot has stopped sending.
  std::optional<grpctunnel::v1::ServerToClient> Next(std::int64_t stream_id, absl::Duration timeout = kTunnelWait);
  // True when no frame of `stream_id` arrives within `quiet`.
  bool Quiet(std::int64_t stream_id, absl::Duration quiet);

  // Stops taking the robot's frames after the one being read, so that its
  // writes back up (gRPC's and the socket's buffers fill), until resumed.
  void PauseReads() ABSL_LOCKS_EXCLUDED(mu_);
  void ResumeReads() ABSL_LOCKS_EXCLUDED(mu_);

  // Ends the tunnel from the cloud side with `status`.
  void Finish(const grpc::Status& status = grpc::Status::OK);
  // Breaks the tunnel off (the robot sees it cancelled).
  void Abort();
  // Waits until the robot has half-closed or the tunnel has ended.
  bool WaitRobotClosed(absl::Duration timeout = kTunnelWait);
  // Waits until the gRPC call has ended.
  bool WaitDone(absl::Duration timeout = kTunnelWait);

  // A fresh stream id for a call.
  std::int64_t NextStreamId();

 private:
  friend class TunnelReactor;

  // Called by the reactor: when gRPC has started the call, for each frame
  // read, each write done, the end of reading and the call's end.
  void Attach(class TunnelReactor* reactor, grpc::CallbackServerContext* context,
              std::multimap<std::string, std::string> metadata) ABSL_LOCKS_EXCLUDED(mu_);
  void Deliver(grpctunnel::v1::ServerToClient frame) ABSL_LOCKS_EXCLUDED(mu_);
  void WriteDone(bool ok) ABSL_LOCKS_EXCLUDED(mu_);
  void RobotClosed() ABSL_LOCKS_EXCLUDED(mu_);
  void Done() ABSL_LOCKS_EXCLUDED(mu_);
  // Starts the reactor operations the state asks for (the next read, the
  // next write, the finish), with mu_ released: gRPC may run a reaction
  // inline on this thread, and that reaction takes mu_ itself. One thread
  // pumps at a time, so the operations never race one another and none
  // starts after the finish.
  void Pump() ABSL_LOCKS_EXCLUDED(mu_);

  mutable absl::Mutex mu_;
  std::multimap<std::string, std::string> metadata_ ABSL_GUARDED_BY(mu_);
  std::map<std::int64_t, std::deque<grpctunnel::v1::ServerToClient>> frames_ ABSL_GUARDED_BY(mu_);
  bool robot_closed_ ABSL_GUARDED_BY(mu_) = false;
  bool done_ ABSL_GUARDED_BY(mu_) = false;

  // Alive from Attach until Done, so long as the finish has not been started.
  class TunnelReactor* reactor_ ABSL_GUARDED_BY(mu_) = nullptr;
  grpc::CallbackServerContext* context_ ABSL_GUARDED_BY(mu_) = nullptr;
  bool pumping_ ABSL_GUARDED_BY(mu_) = false;
  bool read_wanted_ ABSL_GUARDED_BY(mu_) = false;   // the last read is done: start the next
  bool reads_paused_ ABSL_GUARDED_BY(mu_) = false;  // the next read waits for ResumeReads
  std::deque<grpctunnel::v1::ClientToServer> outgoing_ ABSL_GUARDED_BY(mu_);
  // The frame gRPC is writing while writing_; set only between writes.
  grpctunnel::v1::ClientToServer writing_frame_;
  bool writing_ ABSL_GUARDED_BY(mu_) = false;
  std::optional<grpc::Status> finish_ ABSL_GUARDED_BY(mu_);
  bool finish_called_ ABSL_GUARDED_BY(mu_) = false;
  std::int64_t next_stream_id_ ABSL_GUARDED_BY(mu_) = 1;
};

class TunnelPeer {
 public:
  explicit TunnelPeer(TunnelPeerOptions options = {});
  ~TunnelPeer();
  TunnelPeer(const TunnelPeer&) = delete;
  TunnelPeer& operator=(const TunnelPeer&) = delete;

  // Binds 127.0.0.1 on a port the kernel picks and starts serving.
  absl::Status Start();
  // Cancels the tunnels still open and shuts the server down.
  void Stop();

  std::string Address() const;
  // The trust root of the peer's certificate.
  const std::string& CaPem() const { return ca_pem_; }
  // A TLS channel to the peer that trusts its certificate.
  std::shared_ptr<grpc::Channel> Dial() const;

  // The next tunnel the robot opens.
  std::shared_ptr<PeerTunnel> Accept(absl::Duration timeout = kTunnelWait);

 private:
  class Service;

  const TunnelPeerOptions options_;
  std::string ca_pem_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace qv::peers
