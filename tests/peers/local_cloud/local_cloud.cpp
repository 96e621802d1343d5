/*
 * Starts the loopback peers, the tunnel's cloud end, the sample world and the robot as one unit,
 * and writes the files that lead a service to them. Start must succeed first, since
 * WriteServiceFiles takes the addresses and certificates from the running peers. Accepted tunnels
 * are remembered so that the destructor can end them before it stops the tunnel server. Shutdown
 * then stops the ROS proxy before the robot that answers its calls.
 */
#include "peers/local_cloud/local_cloud.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>

#include <grpcpp/support/status.h>
#include <yaml-cpp/yaml.h>

#include "absl/strings/str_cat.h"

namespace qv::peers {
namespace {

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

absl::Status WriteFile(const std::string& path, const std::string& content) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  if (error) return absl::InternalError(absl::StrCat("mkdir for ", path, ": ", error.message()));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing before the check writes out buffered data, so a late write error is still reported.
  out.close();
  if (!out) return absl::InternalError(absl::StrCat("cannot write ", path));
  return absl::OkStatus();
}

// Adds one entry of the form name: {Addr: {Url, IsSecure}}. The caller must have a map open on the
// emitter and close it afterwards.
void Endpoint(YAML::Emitter& out, const char* name, const std::string& url, bool secure) {
  out << YAML::Key << name << YAML::Value << YAML::BeginMap << YAML::Key << "Addr" << YAML::Value << YAML::BeginMap
      << YAML::Key << "Url" << YAML::Value << url << YAML::Key << "IsSecure" << YAML::Value << secure << YAML::EndMap
      << YAML::EndMap;
}

}  // namespace

DatabaseSettings DatabaseSettings::FromEnvironment() {
  DatabaseSettings settings;
  // Host and port are joined, so "db" and "3306" give "db:3306"; without a host the field stays
  // empty, whatever the port.
  if (!Env("QV_MYSQL_HOST").empty()) settings.host = absl::StrCat(Env("QV_MYSQL_HOST"), ":", Env("QV_MYSQL_PORT"));
  settings.user = Env("QV_MYSQL_USER");
  settings.password = Env("QV_MYSQL_PASSWORD");
  settings.name = Env("QV_MYSQL_DATABASE");
  return settings;
}

absl::StatusOr<std::unique_ptr<LocalCloud>> LocalCloud::Start(const LocalCloudOptions& options) {
  // Filled in step by step; an early return destroys it half built, which is why the destructor
  // tests its pointers for null.
  auto cloud = std::unique_ptr<LocalCloud>(new LocalCloud());
  absl::StatusOr<std::unique_ptr<LoopbackPeers>> peers = LoopbackPeers::Start();
  if (!peers.ok()) return peers.status();
  cloud->peers_ = *std::move(peers);
  cloud->tunnel_ = std::make_unique<TunnelPeer>();
  if (absl::Status started = cloud->tunnel_->Start(); !started.ok()) return started;
  absl::StatusOr<SampleWorld> world = SeedSampleWorld(*cloud->peers_, options.world);
  if (!world.ok()) return world.status();
  cloud->world_ = *std::move(world);
  // The robot is built on the ROS proxy server, so the peers have to be running by now.
  cloud->robot_ = std::make_unique<LocalRobot>(*cloud->peers_->ros_proxy_server, options.robot);
  return cloud;
}

LocalCloud::~LocalCloud() {
  if (tunnel_ != nullptr) {
    // The server's shutdown waits for every tunnel call to be finished.
    while (AcceptTunnel(absl::ZeroDuration()) != nullptr) {
    }
    // The drain above also put tunnels nobody had accepted into this list, so these calls end them
    // too.
    for (const std::shared_ptr<PeerTunnel>& tunnel : tunnels_) tunnel->Finish(grpc::Status::CANCELLED);
    tunnel_->Stop();
  }
  // The robot answers DoTask: no call may reach it once it is gone.
  if (peers_ != nullptr) peers_->ros_proxy_server->Stop();
  robot_.reset();
}

// Null when no tunnel arrives within the timeout. The extra reference kept here lets the
// destructor finish the tunnel even if the caller has dropped it.
std::shared_ptr<PeerTunnel> LocalCloud::AcceptTunnel(absl::Duration timeout) {
  std::shared_ptr<PeerTunnel> tunnel = tunnel_->Accept(timeout);
  if (tunnel != nullptr) tunnels_.push_back(tunnel);
  return tunnel;
}

absl::Status LocalCloud::WriteServiceFiles(const ServiceRoot& root, const ServiceSettings& settings) const {
  YAML::Emitter run;
  run << YAML::BeginMap << YAML::Key << "Server" << YAML::Value << YAML::BeginMap;
  const std::pair<const char*, std::string> texts[] = {
      {"RunMode", settings.run_mode},
      {"ServerAddr", settings.server_addr},
      {"ProxyAddr", peers_->ros_proxy_server->Address()},
      {"OtaAddr", peers_->ota_server->Address()},
      {"MapTransmissionAddr", peers_->map_transmission_server->Address()},
  };
  for (const auto& [key, value] : texts) run << YAML::Key << key << YAML::Value << value;
  // Kept apart from the texts so that these values reach the emitter as integers.
  const std::pair<const char*, std::int64_t> numbers[] = {
      {"HeapSize", settings.heap_size},
      {"SyncTaskInterval", settings.sync_task_interval},
      {"SyncTaskMapDataInterval", settings.sync_map_interval},
      {"OTACronInterval", settings.ota_interval},
      {"NeedCallOTA", 1},
  };
  for (const auto& [key, value] : numbers) run << YAML::Key << key << YAML::Value << value;
  // Closes the Server map, so Database becomes its sibling at the top level.
  run << YAML::Key << "Width" << YAML::Value << 0.5 << YAML::EndMap;
  run << YAML::Key << "Database" << YAML::Value << YAML::BeginMap << YAML::Key << "Type" << YAML::Value << "mysql"
      << YAML::Key << "User" << YAML::Value << settings.database.user << YAML::Key << "Password" << YAML::Value
      << settings.database.password << YAML::Key << "Host" << YAML::Value << settings.database.host << YAML::Key
      << "Name" << YAML::Value << settings.database.name << YAML::EndMap << YAML::EndMap;

  YAML::Emitter envs;
  envs << YAML::BeginMap;
  // The flag marks an endpoint as secure: the robot API and the tunnel are, the record services
  // are not.
  Endpoint(envs, "ApiServer", peers_->robot_api_server->Address(), true);
  Endpoint(envs, "GormServer", peers_->cloud_server->Address(), false);
  Endpoint(envs, "Tunnel", tunnel_->Address(), true);
  envs << YAML::EndMap;

  // The bundle joins the peers' CA and the tunnel's CA in one file. Writing stops at the first
  // error and leaves the files already written.
  for (const auto& [path, content] : {std::pair{root.RunConfig(), std::string(run.c_str()) + "\n"},
                                      {root.EnvsConfig(), std::string(envs.c_str()) + "\n"},
                                      {root.CaBundle(), peers_->tls.ca_pem + tunnel_->CaPem()}}) {
    if (absl::Status written = WriteFile(path, content); !written.ok()) return written;
  }
  std::error_code error;
  // Made separately because none of the files above is written into the record root.
  std::filesystem::create_directories(root.RecordRoot(), error);
  if (error) return absl::InternalError(absl::StrCat("mkdir ", root.RecordRoot(), ": ", error.message()));
  return absl::OkStatus();
}

}  // namespace qv::peers
