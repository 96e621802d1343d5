#pragma once
// One call the cloud end makes through a tunnel, with the bookkeeping of
// the protocol done for it: chunking and the robot's receive window on the
// way out, reassembly and window updates on the way back.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include "absl/time/time.h"
#include "peers/tunnel_frames.h"
#include "peers/tunnel_peer.h"

namespace qv::peers {

struct PeerCallOptions {
  grpctunnel::v1::ProtocolRevision revision = grpctunnel::v1::REVISION_ONE;
  // Our receive window for the call's response data (revision one). Data
  // is given back in steps of a quarter of it.
  std::uint32_t window = 65536;
  // The robot's receive window, as its settings announce it.
  std::uint32_t robot_window = 65536;
  std::optional<TunnelMetadata> headers = TunnelMetadata{};
  // Holds the call's frames until it half-closes or waits for the robot, and
  // then queues them together (as a cloud client writes a unary call).
  bool batch_opening = false;
};

struct PeerCallResult {
  grpc::Status status;
  TunnelMetadata headers;
  TunnelMetadata trailers;
};

class PeerCall {
 public:
  // Opens the call with a new_stream frame.
  PeerCall(std::shared_ptr<PeerTunnel> tunnel, std::string method, PeerCallOptions options = {});

  std::int64_t stream_id() const { return stream_id_; }

  // Sends one request message; false when the call ended first.
  bool Send(const google::protobuf::Message& message);
  bool SendBytes(std::string_view bytes);
  void HalfClose();
  void Cancel();

  // The next response message; nothing at the end of the call or on timeout.
  std::optional<std::string> Receive(absl::Duration timeout = kTunnelWait);
  bool Receive(google::protobuf::Message* message, absl::Duration timeout = kTunnelWait);
  // Reads to the end of the call, dropping the messages not yet received.
  // Nothing on timeout.
  std::optional<PeerCallResult> Finish(absl::Duration timeout = kTunnelWait);

 private:
  // Handles the call's next frame; false when none came in time.
  bool Pump(absl::Time deadline);
  // Writes `frame` now, or holds it with the call's opening frames.
  bool Emit(grpctunnel::v1::ClientToServer frame);
  // Writes the held frames, if any.
  bool Flush();

  const std::shared_ptr<PeerTunnel> tunnel_;
  const std::int64_t stream_id_;
  const PeerCallOptions options_;
  std::int64_t send_window_;
  std::optional<TunnelMetadata> headers_;
  std::uint32_t unacknowledged_ = 0;  // response data not yet given back
  std::int64_t expected_ = -1;
  std::string partial_;
  std::deque<std::string> messages_;
  std::optional<PeerCallResult> result_;
  std::optional<std::vector<grpctunnel::v1::ClientToServer>> held_;
};

// A unary call: fills `response` and returns OK, or returns the call's status.
grpc::Status UnaryCall(const std::shared_ptr<PeerTunnel>& tunnel, std::string method,
                       const google::protobuf::Message& request, google::protobuf::Message* response,
                       PeerCallOptions options = {});

}  // namespace qv::peers
