#pragma once
// The process-wide configuration: the run-configuration file named on the
// command line and the environment file. Filled once before the main routine,
// read-only afterwards.
#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "support/grpc_endpoint.h"

namespace qv::taskmanager {

struct ServerConfig {
  std::string run_mode;
  std::string server_addr;
  std::string proxy_addr;
  std::string ota_addr;
  std::int64_t mock_auth = 0;
  std::int64_t heap_size = 0;
  std::int64_t sync_task_interval = 0;
  std::int64_t sync_task_record_interval = 0;
  std::int64_t need_sync_cloud = 0;
  double width = 0;
  std::int64_t ota_cron_interval = 0;
  std::int64_t need_call_ota = 0;
  std::int64_t sync_task_map_data_interval = 0;
  std::int64_t self_clean_interval = 0;
  std::string map_transmission_addr;
};

struct DatabaseConfig {
  std::string type;
  std::string user;
  std::string password;
  std::string host;  // host and port
  std::string name;
};

struct RunConfig {
  ServerConfig server;
  DatabaseConfig database;
};

struct EnvsConfig {
  support::GrpcEndpoint api_server;   // "ApiServer.Addr"
  support::GrpcEndpoint gorm_server;  // "GormServer.Addr"
  support::GrpcEndpoint tunnel;       // "Tunnel.Addr"
};

struct Config {
  RunConfig run_config;
  EnvsConfig envs_config;
};

inline constexpr char kDefaultConfigFile[] = "./conf/conf";
inline constexpr char kEnvsConfigFile[] = "/opt/quorvane/envs_config/domain-name.yaml";
inline constexpr char kEnvsConfigFallbackFile[] = "/opt/ros/humble/share/task_manage/conf/envs-config.yaml";

// Where the environment file is looked for; tests point it elsewhere.
struct EnvsConfigPaths {
  std::string preferred = kEnvsConfigFile;
  std::string fallback = kEnvsConfigFallbackFile;
};

// Reads both files. The error's text is the whole fatal message
// ("read config file fail :..."). Logs "Use config file %s" and, when the
// preferred environment file does not exist, the fallback line.
absl::StatusOr<Config> LoadConfig(const std::string& run_config_path, const EnvsConfigPaths& envs_paths = {});

// LoadConfig into the process-wide configuration, then logs it with the
// password masked. Any failure is fatal (exit status 1).
void SetConfig(const std::string& run_config_path, const EnvsConfigPaths& envs_paths = {});

// The process-wide configuration; empty until SetConfig has run.
const Config& GlobalConfig();

// Replaces the process-wide configuration. Only before any task reads it:
// SetConfig uses it, and tests set a configuration without files.
void SetGlobalConfig(Config config);

// One line showing every value, the database password masked.
std::string ConfigText(const Config& config);

}  // namespace qv::taskmanager
