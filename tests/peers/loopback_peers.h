#pragma once
// Every peer of the service, each on a loopback server of its own, for the
// service's tests and the local run. The robot API server serves TLS with a
// certificate made at start; a client trusts it through `tls.ca_pem`.
// Tests that need fewer peers install single peers on a PeerServer.
#include <memory>

#include "absl/status/statusor.h"
#include "peers/cloud_peer.h"
#include "peers/peer_server.h"
#include "peers/robot_peers.h"
#include "peers/tls_identity.h"

namespace qv::peers {

struct LoopbackPeers {
  static absl::StatusOr<std::unique_ptr<LoopbackPeers>> Start();

  LoopbackTls tls;
  CloudPeer cloud;
  RobotApiPeer robot_api;
  RosProxyPeer ros_proxy;
  OtaPeer ota;
  MapTransmissionPeer map_transmission;

  std::unique_ptr<PeerServer> cloud_server;
  std::unique_ptr<PeerServer> robot_api_server;
  std::unique_ptr<PeerServer> ros_proxy_server;
  std::unique_ptr<PeerServer> ota_server;
  std::unique_ptr<PeerServer> map_transmission_server;
};

}  // namespace qv::peers
