#pragma once
// The local cloud and robot for the benchmarks that run the real service:
// started on loopback with the test servers, and the service's files
// written under a scratch robot root. Needs QV_MYSQL_* and QV_S3_ENDPOINT
// (scripts/bench starts the servers).
#include <cstdlib>
#include <memory>
#include <string>

#include "bench_fail.h"
#include "peers/local_cloud/local_cloud.h"
#include "peers/loopback_port.h"
#include "testkit/scratch.h"

namespace qv::bench {

struct BenchWorld {
  testkit::ScratchDir scratch;
  peers::ServiceRoot root;
  peers::LoopbackPort server_port;  // held while the service listens beside it
  std::string address;              // the service's TaskManage server
  std::unique_ptr<peers::LocalCloud> cloud;
};

// Ends the program when the test servers are missing or a peer fails.
inline std::unique_ptr<BenchWorld> StartBenchWorld(const char* program) {
  const char* s3 = std::getenv("QV_S3_ENDPOINT");
  peers::DatabaseSettings database = peers::DatabaseSettings::FromEnvironment();
  if (s3 == nullptr || *s3 == '\0' || database.host.empty()) {
    Fail(std::string("needs the test servers: run scripts/bench ") + program);
  }
  auto world = std::make_unique<BenchWorld>();
  world->root.folder = world->scratch.Join("robot");
  absl::StatusOr<peers::LoopbackPort> server_port = peers::LoopbackPort::Reserve();
  if (!server_port.ok()) Fail(server_port.status().ToString());
  world->server_port = *std::move(server_port);
  world->address = world->server_port.Address();
  peers::LocalCloudOptions options;
  options.world.s3_endpoint = s3;
  options.robot.service_addr = world->address;
  options.robot.log = false;
  absl::StatusOr<std::unique_ptr<peers::LocalCloud>> cloud = peers::LocalCloud::Start(options);
  if (!cloud.ok()) Fail(cloud.status().ToString());
  world->cloud = *std::move(cloud);
  peers::ServiceSettings settings;
  settings.server_addr = world->address;
  settings.database = database;
  if (absl::Status written = world->cloud->WriteServiceFiles(world->root, settings); !written.ok()) {
    Fail(written.ToString());
  }
  return world;
}

}  // namespace qv::bench
