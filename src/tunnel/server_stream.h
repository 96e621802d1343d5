#pragma once
// One call served through the tunnel: reassembles request messages from
// the frames the read loop hands over, runs the handler, and turns the
// handler's headers, messages and trailers into frames of its stream id,
// ending with exactly one close_stream frame.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"
#include "tunnel/call_stream.h"
#include "tunnel/flow_control.h"
#include "tunnel/service.h"
#include "tunnel/tunnel_stream.h"

namespace qv::tunnel {

class TunnelServer;

// The largest request message a call takes, as gRPC's default limit.
inline constexpr std::uint32_t kMaxReceiveMessageSize = 4 * 1024 * 1024;

class TunnelServerStream : public CallStream, public std::enable_shared_from_this<TunnelServerStream> {
 public:
  // What runs the call: a unary method or a stream.
  struct Handler {
    const UnaryMethodDesc* unary = nullptr;
    const StreamDesc* stream = nullptr;
    std::shared_ptr<const void> keep_alive;  // owns the description
  };

  // `cancel_context` is the cancellable context the call owns.
  TunnelServerStream(support::Context::Ptr cancel_context, std::weak_ptr<TunnelServer> server, std::int64_t stream_id,
                     std::string method, std::shared_ptr<TunnelStreamServer> stream, bool is_client_stream,
                     bool is_server_stream);
  ~TunnelServerStream() override;

  // Builds the flow-control pair for the call's protocol revision.
  void InitFlowControl(grpctunnel::v1::ProtocolRevision revision, std::uint32_t initial_send_window);
  // The call's context as its handler sees it (with its transport view).
  void AttachTransportView();
  // Runs the call in a task of its own.
  void Start(Handler handler);

  // The read loop's handling of one frame of this call.
  void AcceptClientFrame(grpctunnel::v1::ClientToServer frame);
  void HalfClose(const absl::Status& error);
  // Ends the call; only the first end counts. The closing frames are
  // written by a task of their own, so the read loop never waits for them.
  void FinishStream(const absl::Status& error);

  std::int64_t stream_id() const { return stream_id_; }

  // CallStream
  const support::Context::Ptr& context() const override { return ctx_; }
  const std::string& Method() const override { return method_; }
  absl::Status SetHeader(const Metadata& metadata) override;
  absl::Status SendHeader(const Metadata& metadata) override;
  void SetTrailer(const Metadata& metadata) override;
  absl::Status SendMsg(const google::protobuf::Message& message) override;
  absl::Status RecvMsg(google::protobuf::Message* message) override;

  // The transport view's trailer: "already finished" after the end.
  absl::Status SetTrailerChecked(const Metadata& metadata);

 private:
  struct ReadResult {
    std::string bytes;
    bool ok = true;  // false: the client broke the protocol
    absl::Status error;
  };
  enum class Closing { kInline, kAsync };

  void Serve(const Handler& handler);
  void Finish(const absl::Status& error, Closing closing);
  void WriteClosingFrames(std::optional<Metadata> headers, Metadata trailers, const grpc::Status& status);
  // Writes one frame of this call, unless the call's closing frames are out.
  absl::Status WriteFrame(const grpctunnel::v1::ServerToClient& frame, bool more_follows = false);
  absl::Status WriteChunk(std::string_view chunk, std::uint32_t total_size, bool first, bool more_follows);
  // `more_follows`: the caller writes another frame right after the message.
  absl::Status SendMessage(const google::protobuf::Message& message, bool more_follows);
  void WriteWindowUpdate(std::uint32_t n);

  absl::Status SetHeaderLocked(const Metadata& metadata, bool send);
  absl::Status SendHeadersLocked(bool more_follows = false);
  std::optional<absl::Status> LoadHalfClosed() const;

  ReadResult ReadMsg();
  ReadResult ReadMsgLocked();
  absl::Status EndedError() const;
  // The call's end has begun (or is done).
  bool Ended() const { return closed_ || end_claimed_.load(); }

  const support::Context::Ptr cancel_ctx_;
  support::Context::Ptr ctx_;
  const std::weak_ptr<TunnelServer> svr_;
  const std::int64_t stream_id_;
  const std::string method_;
  const std::shared_ptr<TunnelStreamServer> stream_;
  const bool is_client_stream_;
  const bool is_server_stream_;
  std::unique_ptr<Sender> sender_;
  std::unique_ptr<Receiver> receiver_;
  support::Context::CallbackId watcher_ = 0;

  mutable std::mutex half_close_mu_;
  std::atomic<bool> half_closed_set_{false};
  absl::Status half_closed_;

  std::mutex read_mu_;
  std::optional<absl::Status> read_err_;

  std::atomic<bool> end_claimed_{false};

  std::mutex write_mu_;
  std::uint32_t num_sent_ = 0;
  Metadata headers_;
  Metadata trailers_;
  bool sent_headers_ = false;
  bool closed_ = false;

  // Serialises this call's frames with its closing frames: nothing of the
  // call is written after its close_stream.
  std::mutex frame_mu_;
  bool frames_ended_ = false;
};

}  // namespace qv::tunnel
