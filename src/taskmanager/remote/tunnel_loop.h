#pragma once
// The reverse tunnel to the cloud's tunnel endpoint. One life dials the
// endpoint over TLS, opens a tunnel announcing the robot ("hostname") and
// its served services ("services"), and serves the trigger service and
// server reflection through it until it ends. The main task runs one life
// after another for ever.
#include <functional>
#include <memory>
#include <string>

#include <grpcpp/support/channel_arguments.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "support/context.h"
#include "taskmanager/pull/trigger_queue.h"
#include "taskmanager/remote/trigger_service.h"
#include "tunnel/reverse_tunnel_server.h"

namespace qv::taskmanager {

inline constexpr absl::Duration kFirstTunnelBackoff = absl::Seconds(1);
inline constexpr absl::Duration kMaxTunnelBackoff = absl::Seconds(30);
// Logged before each pause between two lives, the pause after it
// ("TunnelServer retry in 2s").
inline constexpr char kTunnelRetryLog[] = "TunnelServer retry in ";

struct TunnelLife {
  bool established = false;  // the tunnel was opened and served
  absl::Status error;        // what ended it; OK for a clean end
};

// Keepalive of the tunnel channel: a ping after 10 s idle, 5 s for its
// answer, pings also while no call is active.
grpc::ChannelArguments TunnelKeepaliveArguments();

// Registers the trigger service (entering its version in `services`) and
// reflection, v1 and v1alpha from one implementation. Reflection lists the
// trigger service and itself (v1).
void RegisterTunnelServices(const std::shared_ptr<tunnel::ReverseTunnelServer>& server, ServicesMap& services,
                            PullTriggerQueue& triggers);

// "hostname": the robot's UUID text from the hardware library, read afresh;
// "services": the services as compact JSON.
absl::StatusOr<support::Metadata> TunnelMetadata(const ServicesMap& services);

// One life of the tunnel to `url`, TLS against the CA bundle. The dial
// waits until the endpoint answers. `stop` ends the wait and the tunnel;
// the service itself never stops it.
TunnelLife TunnelServer(const std::string& url, PullTriggerQueue& triggers,
                        const support::Context::Ptr& stop = support::Context::Background());

// The pause before the next life: none after a tunnel that was
// established; after one that failed before that, 1 s, doubling with each
// further such failure up to 30 s.
class TunnelBackoff {
 public:
  absl::Duration After(const TunnelLife& life);

 private:
  absl::Duration next_ = kFirstTunnelBackoff;
};

class TunnelLoop {
 public:
  using Life = std::function<TunnelLife()>;
  using Pause = std::function<void(absl::Duration)>;

  explicit TunnelLoop(Pause pause = [](absl::Duration pause) { absl::SleepFor(pause); }) : pause_(std::move(pause)) {}

  // Waits out the pause the previous life earned (logged, see
  // kTunnelRetryLog), then runs `life`; gives the error that ended it.
  absl::Status RunOnce(const Life& life);

 private:
  Pause pause_;
  TunnelBackoff backoff_;
  absl::Duration pending_ = absl::ZeroDuration();
};

}  // namespace qv::taskmanager
