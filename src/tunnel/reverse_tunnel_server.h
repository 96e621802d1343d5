#pragma once
// Serves registered services to a peer over a tunnel that this side opens:
// a gRPC client of the peer's TunnelService that answers the calls the peer
// sends through OpenReverseTunnel, as if it were a gRPC server.
#include <functional>
#include <memory>
#include <vector>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "grpctunnel/v1/tunnel.grpc.pb.h"
#include "support/context.h"
#include "tunnel/serve_tunnel.h"
#include "tunnel/service.h"
#include "tunnel/tunnel_stream.h"

namespace qv::tunnel {

using TunnelServiceClient = grpctunnel::v1::TunnelService::StubInterface;
std::shared_ptr<TunnelServiceClient> NewTunnelServiceClient(const std::shared_ptr<grpc::ChannelInterface>& channel);

// Edits the server's options.
using TunnelOption = std::function<void(TunnelOpts&)>;
// Announces revision zero only (calls of either revision are still served).
TunnelOption WithDisableFlowControl(bool disable = true);

// Sets further call options on the stream that opens the tunnel.
using CallOptions = std::function<void(grpc::ClientContext&)>;

class ReverseTunnelServer : public ServiceRegistrar, public ServiceInfoProvider {
 public:
  struct ServeResult {
    bool started = false;  // the tunnel was opened and served
    absl::Status error;
  };

  explicit ReverseTunnelServer(std::shared_ptr<TunnelServiceClient> stub,
                               const std::vector<TunnelOption>& options = {});

  // Before the first Serve. A second service of one name stops the process.
  void RegisterService(ServiceDesc desc) override ABSL_LOCKS_EXCLUDED(mu_);
  ServiceInfoMap GetServiceInfo() const override ABSL_LOCKS_EXCLUDED(mu_);

  // Opens a tunnel with `metadata` (plus the negotiation entry) as request
  // metadata and serves it until it ends, waiting in this thread while the
  // tunnel's tasks read it. OK when the peer
  // ends it cleanly. The stream stays open after a tunnel-level error until
  // `context` ends or the last call of the tunnel has finished.
  ServeResult Serve(const support::Context::Ptr& context, const support::Metadata& metadata = {},
                    const CallOptions& call_options = {}) ABSL_LOCKS_EXCLUDED(mu_);

  // Half-closes every tunnel and refuses new ones and new calls; returns
  // once no Serve is serving.
  void Stop() ABSL_LOCKS_EXCLUDED(mu_);
  // Refuses new tunnels and new calls; returns once no Serve is serving.
  void GracefulStop() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  enum State { kServing = 0, kClosing = 1, kClosed = 2 };

  bool IsClosing() const ABSL_LOCKS_EXCLUDED(mu_);
  bool IsClosed() const ABSL_LOCKS_EXCLUDED(mu_);
  std::shared_ptr<const ServiceMap> Handlers() const ABSL_LOCKS_EXCLUDED(mu_);
  absl::Status AddInstance(const std::shared_ptr<ThreadSafeOpenReverseTunnelClient>& stream) ABSL_LOCKS_EXCLUDED(mu_);
  void DoneServing() ABSL_LOCKS_EXCLUDED(mu_);
  void WaitUntilIdle() ABSL_LOCKS_EXCLUDED(mu_);

  const std::shared_ptr<TunnelServiceClient> stub_;
  TunnelOpts opts_;

  // Taken before a tunnel stream's send lock (Stop half-closes every
  // tunnel under it); never taken under a lock of a tunnel or a call.
  mutable absl::Mutex mu_;
  // Replaced whole on each registration, so a Serve keeps the one it began with.
  std::shared_ptr<const ServiceMap> handlers_ ABSL_GUARDED_BY(mu_) = std::make_shared<ServiceMap>();
  std::vector<std::shared_ptr<ThreadSafeOpenReverseTunnelClient>> instances_ ABSL_GUARDED_BY(mu_);
  int wg_ ABSL_GUARDED_BY(mu_) = 0;
  State state_ ABSL_GUARDED_BY(mu_) = kServing;
};

std::shared_ptr<ReverseTunnelServer> NewReverseTunnelServer(std::shared_ptr<TunnelServiceClient> stub,
                                                            const std::vector<TunnelOption>& options = {});

}  // namespace qv::tunnel
