/*
 * Makes the TLS identity, then puts each peer on a PeerServer of its own and starts it; the TLS
 * comes first because the robot API's server needs it in its options.
 */
#include "peers/loopback_peers.h"

namespace qv::peers {
namespace {

template <class Peer>
absl::Status Serve(const Peer& peer, std::unique_ptr<PeerServer>& server, PeerServerOptions options = {}) {
  server = std::make_unique<PeerServer>(std::move(options));
  peer.Install(*server);
  return server->Start();
}

}  // namespace

absl::StatusOr<std::unique_ptr<LoopbackPeers>> LoopbackPeers::Start() {
  auto peers = std::make_unique<LoopbackPeers>();
  absl::StatusOr<LoopbackTls> tls = MakeLoopbackTls();
  if (!tls.ok()) return tls.status();
  peers->tls = *std::move(tls);
  PeerServerOptions secure;
  secure.tls = peers->tls.server;
  // The braced list is built in full before the loop runs, so all five servers are tried even if
  // an early one fails; the first failure in list order is returned, and `peers` is destroyed with
  // whatever had started.
  for (absl::Status started :
       {Serve(peers->cloud, peers->cloud_server), Serve(peers->robot_api, peers->robot_api_server, secure),
        Serve(peers->ros_proxy, peers->ros_proxy_server), Serve(peers->ota, peers->ota_server),
        Serve(peers->map_transmission, peers->map_transmission_server)}) {
    if (!started.ok()) return started;
  }
  return peers;
}

}  // namespace qv::peers
