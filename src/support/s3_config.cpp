/*
 * Supplies the storage configuration in two layers. Settings are read from the environment on
 * first use, or put in place by SetSettings, and kept in one mutex-guarded variable that is handed
 * out by copy. NewConfig takes such a copy and either loads the JSON file it names or fills a
 * Config from the endpoint and credentials in it; the two sources are not merged. File content
 * passes through Decode, which turns parser exceptions and wrong value types into statuses.
 */
#include "support/s3_config.h"

#include <cstdlib>
#include <iostream>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "absl/base/thread_annotations.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/status.h"

namespace qv::support {
namespace {

constexpr int kErrorCodeDecodeConfig = 101300006;

ABSL_CONST_INIT absl::Mutex settings_mutex(absl::kConstInit);
// Empty means neither read nor set yet, which is what makes GetSettings consult the environment.
std::optional<Settings> settings ABSL_GUARDED_BY(settings_mutex);

// An unset variable and an empty one look the same to callers; the null check is needed because a
// std::string cannot be built from a null pointer.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The time limits have no variable and keep their struct defaults; only SetSettings can change
// them.
Settings FromEnvironment() {
  Settings result;
  result.config_file = Env(kConfigFileVariable);
  result.endpoint = Env(kEndpointVariable);
  result.access_key = Env(kAccessKeyVariable);
  result.secret_key = Env(kSecretKeyVariable);
  std::uint64_t max_object_bytes = 0;
  // SimpleAtoi refuses empty, negative, overflowing or suffixed text, and the second test refuses
  // 0. So "1048576" sets a limit of 1 MiB, while "1MB" or "0" leaves 2147483648.
  if (absl::SimpleAtoi(Env(kMaxObjectBytesVariable), &max_object_bytes) && max_object_bytes > 0) {
    result.max_object_bytes = max_object_bytes;
  }
  return result;
}

// Null would fall into the default branch and be called a number, so callers deal with null first.
const char* KindOf(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: return "object";
    case nlohmann::ordered_json::value_t::array: return "array";
    case nlohmann::ordered_json::value_t::string: return "string";
    case nlohmann::ordered_json::value_t::boolean: return "bool";
    default: return "number";
  }
}

// Names the kind of the value, not the value itself: {"Bucket": 5} gives "json: cannot unmarshal
// number into Config.Bucket of type string".
absl::Status TypeError(const nlohmann::ordered_json& value, const std::string& field, const char* type) {
  return absl::InvalidArgumentError(
      absl::StrCat("json: cannot unmarshal ", KindOf(value), " into Config.", field, " of type ", type));
}

// A null value leaves the field as it is.
absl::Status DecodeField(const nlohmann::ordered_json& value, const std::string& field, std::string& out) {
  if (value.is_null()) return absl::OkStatus();
  if (!value.is_string()) return TypeError(value, field, "string");
  out = value.get<std::string>();
  return absl::OkStatus();
}

absl::Status DecodeField(const nlohmann::ordered_json& value, const std::string& field, bool& out) {
  if (value.is_null()) return absl::OkStatus();
  // No conversion is tried: the string "true" is an error here, not a true.
  if (!value.is_boolean()) return TypeError(value, field, "bool");
  out = value.get<bool>();
  return absl::OkStatus();
}

absl::StatusOr<Config> Decode(const std::string& content) {
  // The ordered type keeps the file's key order, which decides between keys that differ only in
  // case: {"bucket":"b","Bucket":"a"} ends with "a", the later one.
  nlohmann::ordered_json document;
  try {
    document = nlohmann::ordered_json::parse(content);
  } catch (const nlohmann::ordered_json::exception& e) {
    return absl::InvalidArgumentError(e.what());
  }
  Config config;
  // A file holding just null is valid and gives a Config with its defaults.
  if (document.is_null()) return config;
  if (!document.is_object()) {
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", KindOf(document), " into Config"));
  }
  for (const auto& [key, value] : document.items()) {
    absl::string_view name(key.data(), key.size());
    absl::Status decoded = absl::OkStatus();
    // Names in any letter case; unknown keys are ignored.
    auto is = [&](const char* field) { return absl::EqualsIgnoreCase(name, field); };
    if (is("AccessKey")) {
      decoded = DecodeField(value, "AccessKey", config.AccessKey);
    } else if (is("SecretKey")) {
      decoded = DecodeField(value, "SecretKey", config.SecretKey);
    } else if (is("Endpoint")) {
      decoded = DecodeField(value, "Endpoint", config.Endpoint);
    } else if (is("Bucket")) {
      decoded = DecodeField(value, "Bucket", config.Bucket);
    } else if (is("DisableSSL")) {
      decoded = DecodeField(value, "DisableSSL", config.DisableSSL);
    } else if (is("Debug")) {
      decoded = DecodeField(value, "Debug", config.Debug);
    }
    // The first bad field ends the decoding, and the partly filled Config is dropped.
    if (!decoded.ok()) return decoded;
  }
  return config;
}

}  // namespace

Settings GetSettings() {
  absl::MutexLock lock(&settings_mutex);
  // Runs under the lock, so concurrent first callers read the environment once. Later changes to
  // the variables are not seen, and a SetSettings made earlier means they are not read at all.
  if (!settings) settings = FromEnvironment();
  return *settings;
}

void SetSettings(Settings replacement) {
  absl::MutexLock lock(&settings_mutex);
  settings = std::move(replacement);
}

absl::StatusOr<Config> LoadConfig(const std::string& path) {
  absl::StatusOr<std::string> content = ReadWhole(path);
  if (!content.ok()) {
    std::cout << "load config conf failed:  " << Text(content.status()) << std::endl;
    return content.status();
  }
  absl::StatusOr<Config> config = Decode(*content);
  if (!config.ok()) {
    // Logged, not fatal: a bad file fails the downloads, not the process.
    Errorf("ErrorCode: %d, decode config file failed: %s", kErrorCodeDecodeConfig, Text(config.status()));
    return Wrap(config.status(), absl::StrCat("decode config file ", path, " failed"));
  }
  return config;
}

absl::StatusOr<Config> NewConfig() {
  // One copy serves the whole function, so the file name and the fallback fields belong together
  // even if SetSettings runs meanwhile.
  const Settings current = GetSettings();
  Config config;
  if (!current.config_file.empty()) {
    absl::StatusOr<Config> loaded = LoadConfig(current.config_file);
    if (!loaded.ok()) return loaded.status();
    // Replaces the whole Config: a key missing from the file stays empty and is not filled from
    // the environment.
    config = *std::move(loaded);
  } else {
    config.Bucket = kDefaultBucket;
    config.Endpoint = current.endpoint;
    config.AccessKey = current.access_key;
    config.SecretKey = current.secret_key;
  }
  // Set after both branches, so these two values win over whatever the file says.
  config.DisableSSL = true;
  config.Debug = false;
  return config;
}

}  // namespace qv::support
