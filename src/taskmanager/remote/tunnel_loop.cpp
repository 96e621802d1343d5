/*
 * Runs one life of the reverse tunnel at a time and spaces out lives that fail. A life waits for
 * the channel, registers the services, builds the metadata from the map that registration filled,
 * and serves until the tunnel ends. Its result feeds the backoff, which sets the pause the loop
 * takes before the next life. Server, services and metadata are built anew in each life, while the
 * trigger queue and the loop's backoff carry over.
 */
#include "taskmanager/remote/tunnel_loop.h"

#include <algorithm>
#include <chrono>

#include "support/grpc_endpoint.h"
#include "support/hardware_info.h"
#include "support/log.h"
#include "tunnel/reflection_service.h"

namespace qv::taskmanager {
namespace {

constexpr int kKeepaliveTimeMs = 10'000;
constexpr int kKeepaliveTimeoutMs = 5'000;
constexpr auto kReadyPoll = std::chrono::milliseconds(200);
constexpr char kReflectionV1Alpha[] = "grpc.reflection.v1alpha.ServerReflection";

// What reflection lists: the registered services without the v1alpha
// alias of reflection itself. Holds the server weakly: the server's
// handlers hold this.
class ListedServices final : public tunnel::ServiceInfoProvider {
 public:
  explicit ListedServices(std::weak_ptr<const tunnel::ServiceInfoProvider> server) : server_(std::move(server)) {}
  tunnel::ServiceInfoMap GetServiceInfo() const override {
    std::shared_ptr<const tunnel::ServiceInfoProvider> server = server_.lock();
    if (server == nullptr) return {};
    tunnel::ServiceInfoMap services = server->GetServiceInfo();
    services.erase(kReflectionV1Alpha);
    return services;
  }

 private:
  std::weak_ptr<const tunnel::ServiceInfoProvider> server_;
};

// Blocks until the channel is ready; false when `stop` ended first.
bool WaitUntilReady(grpc::Channel& channel, const support::Context& stop) {
  // Waits of 200 ms let a stop be noticed soon, since the channel's own wait does not watch the
  // context. A context that is already done gives false without any wait.
  while (!stop.Done()) {
    if (channel.WaitForConnected(std::chrono::system_clock::now() + kReadyPoll)) return true;
  }
  return false;
}

}  // namespace

grpc::ChannelArguments TunnelKeepaliveArguments() {
  return support::KeepaliveArguments(kKeepaliveTimeMs, kKeepaliveTimeoutMs);
}

void RegisterTunnelServices(const std::shared_ptr<tunnel::ReverseTunnelServer>& server, ServicesMap& services,
                            PullTriggerQueue& triggers) {
  RegisterTriggerService(*server, services, triggers);
  // Reflection holds its provider weakly; its handlers keep it alive.
  auto listed = std::make_shared<ListedServices>(server);
  // desc is a copy because the elements of a braced list are const; only a copy can have its
  // handlers replaced and then be moved into the server.
  for (tunnel::ServiceDesc desc :
       {tunnel::ReflectionServiceDesc(listed), tunnel::ReflectionServiceDescV1Alpha(listed)}) {
    for (tunnel::StreamDesc& stream : desc.streams) {
      stream.handler = [listed, handler = std::move(stream.handler)](tunnel::CallStream& call) {
        return handler(call);
      };
    }
    server->RegisterService(std::move(desc));
  }
}

absl::StatusOr<support::Metadata> TunnelMetadata(const ServicesMap& services) {
  absl::StatusOr<std::string> json = ServicesJson(services);
  if (!json.ok()) return json.status();
  absl::StatusOr<support::UUID> robot = support::NewHardwareInfo().GetUuid();
  if (!robot.ok()) return robot.status();
  return support::Metadata{{"hostname", {robot->ToString()}}, {"services", {*std::move(json)}}};
}

TunnelLife TunnelServer(const std::string& url, PullTriggerQueue& triggers, const support::Context::Ptr& stop) {
  // TLS whatever the endpoint's IsSecure says.
  absl::StatusOr<std::shared_ptr<grpc::Channel>> channel =
      support::GrpcEndpoint{url, true}.GetGrpcConnection(TunnelKeepaliveArguments());
  if (!channel.ok()) return {false, channel.status()};
  if (!WaitUntilReady(**channel, *stop)) return {false, stop->Err()};
  support::Infoln(url, "Connected");

  auto server = tunnel::NewReverseTunnelServer(tunnel::NewTunnelServiceClient(*channel));
  ServicesMap services;
  RegisterTunnelServices(server, services, triggers);
  // Comes after registration, because the services map is empty before it.
  absl::StatusOr<support::Metadata> metadata = TunnelMetadata(services);
  if (!metadata.ok()) return {false, metadata.status()};

  support::Infof("Serving");
  // A child of stop: cancelling it after Serve leaves stop itself running for the next life.
  support::Context::Ptr life = support::Context::WithCancel(stop);
  tunnel::ReverseTunnelServer::ServeResult served = server->Serve(life, *metadata);
  life->Cancel();  // ends the calls still running on the closed tunnel
  return {served.started, served.error};
}

absl::Duration TunnelBackoff::After(const TunnelLife& life) {
  // An established tunnel also resets the sequence, so the next failure starts at 1 s again.
  if (life.established) {
    next_ = kFirstTunnelBackoff;
    return absl::ZeroDuration();
  }
  // Failures in a row give 1, 2, 4, 8, 16 and then 30 s: doubling 16 gives 32, which the cap cuts
  // to 30.
  const absl::Duration pause = next_;
  next_ = std::min(next_ * 2, kMaxTunnelBackoff);
  return pause;
}

absl::Status TunnelLoop::RunOnce(const Life& life) {
  // Zero before the first life and after an established one, so the next life starts at once with
  // no log line.
  if (pending_ > absl::ZeroDuration()) {
    support::Infof("%s%s", kTunnelRetryLog, absl::FormatDuration(pending_));
    pause_(pending_);
  }
  TunnelLife ended = life();
  pending_ = backoff_.After(ended);
  return ended.error;
}

}  // namespace qv::taskmanager
