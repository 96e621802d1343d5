#pragma once
// Object-storage configuration: a JSON file named by the deployment, or the
// deployment's endpoint and credentials with the built-in bucket.
#include <cstdint>
#include <string>

#include "absl/status/statusor.h"
#include "absl/time/time.h"

namespace qv::support {

inline constexpr char kDefaultBucket[] = "bucket-task-map";

// The deployment's settings come from these environment variables.
inline constexpr char kConfigFileVariable[] = "QV_S3_CONFIG";
inline constexpr char kEndpointVariable[] = "QV_S3_ENDPOINT";
inline constexpr char kAccessKeyVariable[] = "QV_S3_ACCESS_KEY";
inline constexpr char kSecretKeyVariable[] = "QV_S3_SECRET_KEY";
// A positive number of bytes; anything else keeps the default.
inline constexpr char kMaxObjectBytesVariable[] = "QV_S3_MAX_OBJECT_BYTES";

// Far above any zone map file; keeps a wrong object from filling the disk.
inline constexpr std::uint64_t kDefaultMaxObjectBytes = std::uint64_t{2} << 30;

// Never printed or logged: it holds the secret key.
struct Config {
  std::string AccessKey;
  std::string SecretKey;
  std::string Endpoint;
  std::string Bucket;
  bool DisableSSL = false;
  bool Debug = false;  // carried, changes nothing
};

// Limits that keep a dead or stalled server from holding a download.
struct TimeLimits {
  absl::Duration connect = absl::Seconds(15);
  // The transfer is given up when fewer than `low_speed_bytes` per second
  // arrive for `low_speed_time` (waiting for the answer counts too).
  int64_t low_speed_bytes = 1;
  absl::Duration low_speed_time = absl::Seconds(30);
};

struct Settings {
  std::string config_file;  // empty: the defaults below
  std::string endpoint;
  std::string access_key;
  std::string secret_key;
  TimeLimits time_limits;
  // A larger object fails its download and leaves no file.
  std::uint64_t max_object_bytes = kDefaultMaxObjectBytes;
};

// The package settings; the first call reads them from the environment.
Settings GetSettings();
// Replaces the settings (tests; a deployment that does not use the environment).
void SetSettings(Settings settings);

// Reads the JSON file. Keys match field names, case-insensitively; missing
// keys leave fields empty. An unreadable file prints
// "load config conf failed:  <error>" on standard output; a file that does
// not decode is logged with error code 101300006. Both give the error.
absl::StatusOr<Config> LoadConfig(const std::string& path);

// The configured file's content, or the defaults; then DisableSSL is set and
// Debug cleared.
absl::StatusOr<Config> NewConfig();

}  // namespace qv::support
