#pragma once
// The one gRPC stream that carries a tunnel, as the serving code uses it.
#include <memory>
#include <optional>

#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"

namespace qv::tunnel {

class TunnelStreamServer {
 public:
  virtual ~TunnelStreamServer() = default;
  // Ends when the stream has ended.
  virtual const support::Context::Ptr& context() const = 0;
  // The next frame. EndOfStream() when the client ended the tunnel cleanly.
  virtual absl::StatusOr<grpctunnel::v1::ClientToServer> Recv() = 0;
  // Safe from any thread.
  virtual absl::Status Send(const grpctunnel::v1::ServerToClient& frame) = 0;
  // As Send, for a frame the caller follows at once with another: gRPC may
  // hold it until that one, so both go out in one write.
  virtual absl::Status SendBuffered(const grpctunnel::v1::ServerToClient& frame) = 0;
};

using ReverseTunnelStream =
    grpc::ClientReaderWriterInterface<grpctunnel::v1::ServerToClient, grpctunnel::v1::ClientToServer>;

// The stream of OpenReverseTunnel, shared by every task of the tunnel:
// sends and the half-close are serialised, and so are receives. Its locks
// are the last taken: every other lock of the tunnel that is held while it
// writes (the server's, a call's write, sender and frame locks) comes first.
class ThreadSafeOpenReverseTunnelClient : public TunnelStreamServer {
 public:
  // `context` ends the gRPC call when it ends.
  static std::shared_ptr<ThreadSafeOpenReverseTunnelClient> Wrap(std::shared_ptr<grpc::ClientContext> client_context,
                                                                 std::unique_ptr<ReverseTunnelStream> stream,
                                                                 const support::Context::Ptr& context);
  ~ThreadSafeOpenReverseTunnelClient() override;

  const support::Context::Ptr& context() const override { return ctx_; }
  absl::StatusOr<grpctunnel::v1::ClientToServer> Recv() override ABSL_LOCKS_EXCLUDED(recv_mu_);
  // EndOfStream() after CloseSend, or when the stream can no longer be written.
  absl::Status Send(const grpctunnel::v1::ServerToClient& frame) override ABSL_LOCKS_EXCLUDED(send_mu_);
  absl::Status SendBuffered(const grpctunnel::v1::ServerToClient& frame) override ABSL_LOCKS_EXCLUDED(send_mu_);
  absl::Status CloseSend() ABSL_LOCKS_EXCLUDED(send_mu_);
  // Returns once the peer's response headers have come or the call failed.
  void WaitForHeader();
  // The peer's response headers (after WaitForHeader).
  const std::multimap<grpc::string_ref, grpc::string_ref>& Header() const;

 private:
  ThreadSafeOpenReverseTunnelClient(std::shared_ptr<grpc::ClientContext> client_context,
                                    std::unique_ptr<ReverseTunnelStream> stream, support::Context::Ptr context);
  absl::Status Write(const grpctunnel::v1::ServerToClient& frame, grpc::WriteOptions options)
      ABSL_LOCKS_EXCLUDED(send_mu_);

  const std::shared_ptr<grpc::ClientContext> client_context_;
  const std::unique_ptr<ReverseTunnelStream> stream_;
  const support::Context::Ptr ctx_;
  support::Context::CallbackId cancel_call_ = 0;

  // Held for each write and the half-close of stream_.
  absl::Mutex send_mu_;
  bool closed_ ABSL_GUARDED_BY(send_mu_) = false;

  // Held for each read of stream_ and its Finish.
  absl::Mutex recv_mu_;
  std::optional<absl::Status> final_ ABSL_GUARDED_BY(recv_mu_);  // how the stream ended, once it has
};

}  // namespace qv::tunnel
