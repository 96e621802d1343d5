#pragma once
// The local cloud and robot: every loopback peer of the service (record
// services, robot API over TLS, ROS proxy, OTA, map transmission), the cloud
// end of the reverse tunnel, the sample world and the robot program, plus
// the files that point a service at them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "peers/local_cloud/local_robot.h"
#include "peers/local_cloud/sample_world.h"
#include "peers/loopback_peers.h"
#include "peers/loopback_port.h"  // LoopbackPort, for the service's server
#include "peers/tunnel_peer.h"

namespace qv::peers {

// The MySQL server the service waits for.
struct DatabaseSettings {
  std::string host;  // host:port
  std::string user;
  std::string password;
  std::string name;
  // From QV_MYSQL_HOST, QV_MYSQL_PORT, QV_MYSQL_USER, QV_MYSQL_PASSWORD and
  // QV_MYSQL_DATABASE (scripts/mariadb-test-server); empty host without them.
  static DatabaseSettings FromEnvironment();
};

// A private robot file tree: `opt()` is shown to the service as "/opt"
// (see robot-root), so the fixed environment file and record root land here.
struct ServiceRoot {
  std::string folder;
  std::string RunConfig() const { return folder + "/conf.yaml"; }
  std::string CaBundle() const { return folder + "/ca-bundle.pem"; }
  std::string Opt() const { return folder + "/opt"; }
  std::string EnvsConfig() const { return Opt() + "/quorvane/envs_config/domain-name.yaml"; }
  // The record root as seen from outside the service.
  std::string RecordRoot() const { return Opt() + "/quorvane/data/resource"; }
};

struct ServiceSettings {
  std::string server_addr;  // the service's TaskManage server, 127.0.0.1:<port>
  std::string run_mode = "info";
  std::int64_t heap_size = 1000;
  std::int64_t sync_task_interval = 5;
  std::int64_t sync_map_interval = 30;
  std::int64_t ota_interval = 60;
  DatabaseSettings database;
};

struct LocalCloudOptions {
  SampleWorldOptions world;
  LocalRobotOptions robot;  // robot.service_addr: the service's server
};

class LocalCloud {
 public:
  static absl::StatusOr<std::unique_ptr<LocalCloud>> Start(const LocalCloudOptions& options);
  // Ends the tunnels and stops the robot before the servers go.
  ~LocalCloud();

  // Writes the run configuration, the environment file and a CA bundle
  // (the system's roots and the peers' own) under `root`; makes the record root.
  absl::Status WriteServiceFiles(const ServiceRoot& root, const ServiceSettings& settings) const;

  // The next tunnel the service opens; ended when the cloud stops.
  std::shared_ptr<PeerTunnel> AcceptTunnel(absl::Duration timeout);

  const LoopbackPeers& peers() const { return *peers_; }
  const TunnelPeer& tunnel() const { return *tunnel_; }
  const SampleWorld& world() const { return world_; }
  const LocalRobot& robot() const { return *robot_; }

 private:
  std::unique_ptr<LoopbackPeers> peers_;
  std::unique_ptr<TunnelPeer> tunnel_;
  std::vector<std::shared_ptr<PeerTunnel>> tunnels_;  // accepted
  SampleWorld world_;
  std::unique_ptr<LocalRobot> robot_;
};

}  // namespace qv::peers
