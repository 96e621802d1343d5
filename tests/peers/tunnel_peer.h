#pragma once
// The cloud end of the reverse tunnel: a loopback TLS server of
// TunnelService that accepts OpenReverseTunnel, answers the negotiation,
// and lets a test or a benchmark send any frame (hostile ones included)
// and read every frame the robot sends back, stream by stream.
//
// It runs on gRPC's completion-queue API (see PeerQueue): a frame is
// written from the thread that queues it, and so are the frames queued
// with it (each but the last goes with the buffer hint, so its turn comes
// back at once, and the queuing thread takes what the queue holds ready
// before it returns); a thread waiting for a frame takes the queue's
// completions itself. (gRPC's callback API would add its own polling
// threads to the process, which then take the events of every other call
// in it too, the benchmarks' direct calls included.)
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/support/status.h>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "peers/peer_queue.h"
#include "peers/tunnel_frames.h"

namespace grpc {
class Server;
class ServerCompletionQueue;
}  // namespace grpc

namespace qv::peers {

struct TunnelPeerOptions {
  // The "grpctunnel-negotiate" response header sent when the robot asks to
  // negotiate; none when absent.
  std::optional<std::string> negotiate = "on";
};

// How long the peer waits for what the robot is to send: a bound for a
// test that fails, far above what a busy machine takes.
inline constexpr absl::Duration kTunnelWait = absl::Seconds(60);

// One tunnel the robot opened.
class PeerTunnel {
 public:
  explicit PeerTunnel(std::shared_ptr<PeerQueue> queue) : queue_(std::move(queue)) {}

  // The request metadata the robot opened the tunnel with.
  std::vector<std::string> MetadataValues(std::string_view key) const;

  // Queues a frame; frames go out in the order queued. False once the
  // tunnel has ended.
  bool Send(grpctunnel::v1::ClientToServer frame);
  // Queues `frames` together: each but the last is written with the buffer
  // hint, so that gRPC may send them in one write.
  bool SendAll(std::vector<grpctunnel::v1::ClientToServer> frames);
  // The next frame of `stream_id` (-1: the settings frame), or nothing when
  // none comes within `timeout` or the robot has stopped sending.
  std::optional<grpctunnel::v1::ServerToClient> Next(std::int64_t stream_id, absl::Duration timeout = kTunnelWait);
  // True when no frame of `stream_id` arrives within `quiet`.
  bool Quiet(std::int64_t stream_id, absl::Duration quiet);

  // Stops taking the robot's frames after the one being read, so that its
  // writes back up (gRPC's and the socket's buffers fill), until resumed.
  void PauseReads() ABSL_LOCKS_EXCLUDED(mu());
  void ResumeReads() ABSL_LOCKS_EXCLUDED(mu());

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
  friend class TunnelCall;
  friend class TunnelPeer;

  // Called in whichever thread takes a completion from the peer's queue
  // (see PeerQueue), with no lock held: when gRPC has accepted the
  // call, as each operation of it completes, and when it has ended.
  void Attach(class TunnelCall* call, std::multimap<std::string, std::string> metadata) ABSL_LOCKS_EXCLUDED(mu());
  void ReadDone(bool ok, grpctunnel::v1::ServerToClient frame) ABSL_LOCKS_EXCLUDED(mu());
  void WriteDone(bool ok) ABSL_LOCKS_EXCLUDED(mu());
  void FinishDone() ABSL_LOCKS_EXCLUDED(mu());
  void Done() ABSL_LOCKS_EXCLUDED(mu());
  // Before the completion queue shuts down: no operation starts after this.
  void Detach() ABSL_LOCKS_EXCLUDED(mu());
  // Starts the operations the state asks for (the next read, the next
  // write, the finish), from whichever thread changed it. They never
  // complete inline: their ends come back through the queue.
  void Pump() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu());
  // Frees the call once it has ended and none of its operations (a read, a
  // write, the finish) is still to come back.
  void ReleaseIfIdle() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu());

  absl::Mutex& mu() const ABSL_LOCK_RETURNED(queue_->mu()) { return queue_->mu(); }

  const std::shared_ptr<PeerQueue> queue_;
  std::multimap<std::string, std::string> metadata_ ABSL_GUARDED_BY(mu());
  std::map<std::int64_t, std::deque<grpctunnel::v1::ServerToClient>> frames_ ABSL_GUARDED_BY(mu());
  bool robot_closed_ ABSL_GUARDED_BY(mu()) = false;
  bool done_ ABSL_GUARDED_BY(mu()) = false;

  // Alive until it has ended and its last operation has come back.
  class TunnelCall* call_ ABSL_GUARDED_BY(mu()) = nullptr;
  bool detached_ ABSL_GUARDED_BY(mu()) = false;  // no operation may start
  bool reading_ ABSL_GUARDED_BY(mu()) = false;
  bool reads_paused_ ABSL_GUARDED_BY(mu()) = false;  // the next read waits for ResumeReads
  std::deque<grpctunnel::v1::ClientToServer> outgoing_ ABSL_GUARDED_BY(mu());
  bool writing_ ABSL_GUARDED_BY(mu()) = false;  // the initial metadata or a frame
  std::optional<grpc::Status> finish_ ABSL_GUARDED_BY(mu());
  bool finish_called_ ABSL_GUARDED_BY(mu()) = false;
  bool finishing_ ABSL_GUARDED_BY(mu()) = false;  // the finish has not come back
  std::int64_t next_stream_id_ ABSL_GUARDED_BY(mu()) = 1;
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
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::thread queue_thread_;  // drives the queue while no thread waits
  int port_ = 0;
};

}  // namespace qv::peers
