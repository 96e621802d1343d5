#pragma once
// One call served through the tunnel: reassembles request messages from
// the frames the read loop hands over, runs the handler, and turns the
// handler's headers, messages and trailers into frames of its stream id,
// ending with exactly one close_stream frame.
//
// Lock order: write_mu_, then the sender's lock, then frame_mu_, then the
// tunnel stream's send lock; read_mu_, then the receiver's lock (released
// before a window update is written), then half_close_mu_ or frame_mu_.
// The registry's lock is never held while any of them is taken; start_mu_
// is taken alone.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"
#include "tunnel/call_stream.h"
#include "tunnel/flow_control.h"
#include "tunnel/lent_reading.h"
#include "tunnel/service.h"
#include "tunnel/tunnel_budget.h"
#include "tunnel/tunnel_stream.h"
#include "tunnel/write_queue.h"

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

  // `cancel_context` is the cancellable context the call owns. The call
  // holds one of `budget`'s call places, taken by its creator, and
  // `opening` (what its new_stream frame brought: its method, its
  // metadata); the frames it queues and the messages it holds take bytes of
  // `budget` too. All of it goes back before its close_stream is written,
  // but for the place of a call whose handler runs on after the call has
  // ended: that comes back as the handler returns, since the handler still
  // holds a thread. Its closing frames are written through `writes`.
  TunnelServerStream(support::Context::Ptr cancel_context, std::weak_ptr<TunnelServer> server, std::int64_t stream_id,
                     std::string method, std::shared_ptr<TunnelStreamServer> stream, bool is_client_stream,
                     bool is_server_stream, std::shared_ptr<TunnelBudget> budget, HeldBytes opening,
                     std::shared_ptr<WriteQueue> writes);
  ~TunnelServerStream() override;

  // Builds the flow-control pair for the call's protocol revision.
  void InitFlowControl(grpctunnel::v1::ProtocolRevision revision, std::uint32_t initial_send_window);
  // The call's context as its handler sees it (with its transport view).
  void AttachTransportView();
  // Starts the call: a stream in a task of its own at once; a unary call
  // once its request has come (see AcceptClientFrame), or in a task at once
  // should other frames come or its context end. A call that no task can
  // be started for ends with RESOURCE_EXHAUSTED.
  void Start(Handler handler) ABSL_LOCKS_EXCLUDED(start_mu_);
  // Starts the call in a task if it still waits for its request.
  void StartIfWaiting() ABSL_LOCKS_EXCLUDED(start_mu_);
  // Runs the handler in a task; without one, the call ends.
  void RunInTask(Handler handler);
  // Runs the handler in this thread and ends the call with its result (a
  // call that has ended meanwhile keeps its first end). `lent`: this
  // thread holds the tunnel's reading, which is handed over before the call
  // waits for window; should no task take it up, the call ends with
  // RESOURCE_EXHAUSTED instead of waiting for ever.
  void Serve(const Handler& handler, LentReading* lent = nullptr) ABSL_LOCKS_EXCLUDED(place_mu_);

  // The read loop's handling of one frame of this call. Returns the handler
  // of a unary call whose request is complete and half-closed: the caller
  // runs it (Serve) in its own thread.
  [[nodiscard]] std::optional<Handler> AcceptClientFrame(grpctunnel::v1::ClientToServer frame)
      ABSL_LOCKS_EXCLUDED(start_mu_);
  void HalfClose(const absl::Status& error) ABSL_LOCKS_EXCLUDED(half_close_mu_);
  // Ends the call; only the first end counts. The closing frames are
  // handed to the tunnel's write queue, so the read loop does not wait for them.
  void FinishStream(const absl::Status& error) ABSL_LOCKS_EXCLUDED(write_mu_, frame_mu_);

  std::int64_t stream_id() const { return stream_id_; }

  // CallStream
  const support::Context::Ptr& context() const override { return ctx_; }
  const std::string& Method() const override { return method_; }
  absl::Status SetHeader(const Metadata& metadata) override ABSL_LOCKS_EXCLUDED(write_mu_);
  absl::Status SendHeader(const Metadata& metadata) override ABSL_LOCKS_EXCLUDED(write_mu_);
  void SetTrailer(const Metadata& metadata) override ABSL_LOCKS_EXCLUDED(write_mu_);
  absl::Status SendMsg(const google::protobuf::Message& message) override ABSL_LOCKS_EXCLUDED(write_mu_);
  absl::Status RecvMsg(google::protobuf::Message* message) override ABSL_LOCKS_EXCLUDED(read_mu_, write_mu_);

  // The transport view's trailer: "already finished" after the end.
  absl::Status SetTrailerChecked(const Metadata& metadata) ABSL_LOCKS_EXCLUDED(write_mu_);

 private:
  struct ReadResult {
    std::string bytes;
    bool ok = true;  // false: the client broke the protocol
    absl::Status error;
  };
  enum class Closing { kInline, kAsync };
  // True when `frame` is the one whole request a waiting unary call takes
  // at once: the call waits on for its half-close (for a tick at most).
  bool WaitsOn(const grpctunnel::v1::ClientToServer& frame) ABSL_LOCKS_EXCLUDED(start_mu_);
  // The waiting unary call's handler, taken; none when the call has started.
  std::optional<Handler> TakeWaiting() ABSL_LOCKS_EXCLUDED(start_mu_);
  void Finish(const absl::Status& error, Closing closing) ABSL_LOCKS_EXCLUDED(write_mu_, frame_mu_);
  void WriteClosingFrames(std::optional<Metadata> headers, Metadata trailers, const grpc::Status& status)
      ABSL_LOCKS_EXCLUDED(frame_mu_);
  // Writes one frame of this call, unless the call's closing frames are out.
  absl::Status WriteFrame(const grpctunnel::v1::ServerToClient& frame, bool more_follows = false)
      ABSL_LOCKS_EXCLUDED(frame_mu_);
  absl::Status WriteChunk(std::string_view chunk, std::uint32_t total_size, bool first, bool more_follows)
      ABSL_LOCKS_EXCLUDED(frame_mu_);
  // `more_follows`: the caller writes another frame right after the message.
  absl::Status SendMessage(const google::protobuf::Message& message, bool more_follows) ABSL_LOCKS_EXCLUDED(write_mu_);
  void WriteWindowUpdate(std::uint32_t n) ABSL_LOCKS_EXCLUDED(half_close_mu_, frame_mu_);
  // The sender's check before it waits for window.
  absl::Status MayWaitForWindow();
  // The handler is about to run, or runs; and it has returned.
  void BeginHandler() ABSL_LOCKS_EXCLUDED(place_mu_);
  void EndHandler() ABSL_LOCKS_EXCLUDED(place_mu_);
  // Gives back what the ended call holds of the budget (see the constructor).
  void GiveBackBudget() ABSL_LOCKS_EXCLUDED(read_mu_, place_mu_);
  void GiveBackPlaceLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(place_mu_);

  absl::Status SetHeaderLocked(const Metadata& metadata, bool send) ABSL_EXCLUSIVE_LOCKS_REQUIRED(write_mu_);
  absl::Status SendHeadersLocked(bool more_follows = false) ABSL_EXCLUSIVE_LOCKS_REQUIRED(write_mu_);
  std::optional<absl::Status> LoadHalfClosed() const ABSL_LOCKS_EXCLUDED(half_close_mu_);

  ReadResult ReadMsg() ABSL_LOCKS_EXCLUDED(read_mu_);
  ReadResult ReadMsgLocked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(read_mu_);
  absl::Status EndedError() const;
  // The call's end has begun (or is done).
  bool Ended() const ABSL_EXCLUSIVE_LOCKS_REQUIRED(write_mu_) { return closed_ || end_claimed_.load(); }

  const support::Context::Ptr cancel_ctx_;
  support::Context::Ptr ctx_;
  const std::weak_ptr<TunnelServer> svr_;
  const std::int64_t stream_id_;
  const std::string method_;
  const std::shared_ptr<TunnelStreamServer> stream_;
  const bool is_client_stream_;
  const bool is_server_stream_;
  const std::shared_ptr<TunnelBudget> budget_;
  HeldBytes opening_;
  const std::shared_ptr<WriteQueue> writes_;
  std::unique_ptr<Sender> sender_;
  std::unique_ptr<Receiver> receiver_;
  support::Context::CallbackId watcher_ = 0;
  // The reading lent to a unary call while it runs; set and read only in
  // the thread that serves the call (its handler's sends).
  LentReading* lent_reading_ = nullptr;

  // The call's place in the budget; taken alone.
  absl::Mutex place_mu_;
  bool handler_due_ ABSL_GUARDED_BY(place_mu_) = false;
  bool place_held_ ABSL_GUARDED_BY(place_mu_) = true;

  // A unary call's handler until its request is complete: frames the
  // handler would take at once anyway are not worth a thread of their own.
  absl::Mutex start_mu_;
  std::optional<Handler> waiting_ ABSL_GUARDED_BY(start_mu_);
  bool request_seen_ ABSL_GUARDED_BY(start_mu_) = false;  // one whole request message has come

  // The half-close error; set once. The flag lets a reader skip the lock
  // until it is set.
  mutable absl::Mutex half_close_mu_;
  std::atomic<bool> half_closed_set_{false};
  absl::Status half_closed_ ABSL_GUARDED_BY(half_close_mu_);

  // One reader at a time; its error sticks.
  absl::Mutex read_mu_ ABSL_ACQUIRED_BEFORE(half_close_mu_, frame_mu_);
  std::optional<absl::Status> read_err_ ABSL_GUARDED_BY(read_mu_);

  // Claimed by the first end, before it takes write_mu_.
  std::atomic<bool> end_claimed_{false};

  // One writer at a time: headers, messages and trailers, and the end's
  // hand-over of what is left of them.
  absl::Mutex write_mu_ ABSL_ACQUIRED_BEFORE(frame_mu_);
  std::uint32_t num_sent_ ABSL_GUARDED_BY(write_mu_) = 0;
  Metadata headers_ ABSL_GUARDED_BY(write_mu_);
  Metadata trailers_ ABSL_GUARDED_BY(write_mu_);
  bool sent_headers_ ABSL_GUARDED_BY(write_mu_) = false;
  bool closed_ ABSL_GUARDED_BY(write_mu_) = false;

  // Serialises this call's frames with its closing frames: nothing of the
  // call is written after its close_stream.
  absl::Mutex frame_mu_;
  bool frames_ended_ ABSL_GUARDED_BY(frame_mu_) = false;
};

}  // namespace qv::tunnel
