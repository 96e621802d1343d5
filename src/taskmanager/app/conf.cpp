/*
 * Builds the process configuration from two YAML files and keeps it in one static object.
 * LoadConfig decodes the run file and then the environment file into a local Config, and returns
 * it only when both have succeeded. SetConfig ends the process on an error; otherwise it stores
 * the result and logs it. Readers get a plain reference with no lock behind it, so the
 * configuration must be stored before other threads start reading.
 */
#include "taskmanager/app/conf.h"

#include <cerrno>
#include <utility>

#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/path_exists.h"
#include "support/status.h"
#include "taskmanager/app/conf_yaml.h"

namespace qv::taskmanager {
namespace {

Config& MutableGlobalConfig() {
  // A function-local static is built on first use, so it does not depend on the initialization
  // order of other globals.
  static Config config;
  return config;
}

// The preferred environment file, or the fallback when the preferred one does
// not exist. Any other answer of the status query keeps the preferred path.
std::string ChooseEnvsConfigPath(const EnvsConfigPaths& paths) {
  // Only a definite "does not exist" leads to the fallback. If the query itself fails, the
  // preferred path is kept and the read that follows gets to report the problem.
  if (absl::StatusOr<bool> exists = support::PathExists(paths.preferred); exists.ok() && !*exists) {
    support::Errorf("envs config file is not exist, use default envs config TEST :%s",
                support::Text(support::FromErrno("stat", paths.preferred, ENOENT)));
    return paths.fallback;
  }
  return paths.preferred;
}

absl::Status Fatal(const char* what, const absl::Status& cause) {
  // Keeps the cause's code but not its marker. A cause reading "bad key" gives "unmarshal config
  // file fail :bad key".
  return absl::Status(cause.code(), absl::StrCat(what, " :", support::Text(cause)));
}

std::string EndpointText(const support::GrpcEndpoint& e) {
  return absl::StrCat("{Addr:{Url:", e.Url, " IsSecure:", e.IsSecure ? "true" : "false", "}}");
}

}  // namespace

absl::StatusOr<Config> LoadConfig(const std::string& run_config_path, const EnvsConfigPaths& envs_paths) {
  support::Infof("Use config file %s", run_config_path);
  Config config;
  absl::StatusOr<std::string> run_text = support::ReadWhole(run_config_path);
  if (!run_text.ok()) return Fatal("read config file fail", run_text.status());
  if (absl::Status s = DecodeRunConfig(*run_text, &config.run_config); !s.ok()) {
    return Fatal("unmarshal config file fail", s);
  }
  std::string envs_path = ChooseEnvsConfigPath(envs_paths);
  absl::StatusOr<std::string> envs_text = support::ReadWhole(envs_path);
  if (!envs_text.ok()) return Fatal("read envs config file fail", envs_text.status());
  if (absl::Status s = DecodeEnvsConfig(*envs_text, &config.envs_config); !s.ok()) {
    return Fatal("unmarshal envs config file fail", s);
  }
  return config;
}

void SetConfig(const std::string& run_config_path, const EnvsConfigPaths& envs_paths) {
  absl::StatusOr<Config> config = LoadConfig(run_config_path, envs_paths);
  // The dereference on the next line is unchecked and relies on Fatalf ending the process.
  if (!config.ok()) support::Fatalf("%s", config.status().message());
  SetGlobalConfig(*std::move(config));
  support::Infof("config is %s", ConfigText(GlobalConfig()));
}

const Config& GlobalConfig() { return MutableGlobalConfig(); }

void SetGlobalConfig(Config config) { MutableGlobalConfig() = std::move(config); }

std::string ConfigText(const Config& config) {
  const ServerConfig& s = config.run_config.server;
  const DatabaseConfig& d = config.run_config.database;
  const EnvsConfig& e = config.envs_config;
  // A set password prints as six stars whatever its length, and an empty one prints as nothing, so
  // the log shows whether one was configured. The user, host and endpoint values appear as they
  // are.
  return absl::StrCat("{RunConfig:{Server:{RunMode:", s.run_mode, " ServerAddr:", s.server_addr,
                      " ProxyAddr:", s.proxy_addr, " OtaAddr:", s.ota_addr, " MockAuth:", s.mock_auth,
                      " HeapSize:", s.heap_size, " SyncTaskInterval:", s.sync_task_interval,
                      " SyncTaskRecordInterval:", s.sync_task_record_interval, " NeedSyncCloud:", s.need_sync_cloud,
                      " Width:", s.width, " OTACronInterval:", s.ota_cron_interval, " NeedCallOTA:", s.need_call_ota,
                      " SyncTaskMapDataInterval:", s.sync_task_map_data_interval,
                      " SelfCleanInterval:", s.self_clean_interval, " MapTransmissionAddr:", s.map_transmission_addr,
                      "} Database:{Type:", d.type, " User:", d.user, " Password:", d.password.empty() ? "" : "******",
                      " Host:", d.host, " Name:", d.name, "}} EnvsConfig:{ApiServer:", EndpointText(e.api_server),
                      " GormServer:", EndpointText(e.gorm_server), " Tunnel:", EndpointText(e.tunnel), "}}");
}

}  // namespace qv::taskmanager
