#pragma once
// The S3-compatible test server named by QV_S3_ENDPOINT
// (scripts/s3-test-server), as the object-storage settings of one test.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "peers/s3_objects.h"
#include "support/s3_config.h"
#include "testkit/waits.h"

namespace qv::testkit {

inline constexpr char kNoS3TestServer[] = "no S3 test server: start scripts/s3-test-server and set QV_S3_ENDPOINT";

class S3TestServer {
 public:
  // The test server's fixed credentials.
  static constexpr char kKey[] = "S3RVER";

  S3TestServer() = default;
  S3TestServer(const S3TestServer&) = delete;
  S3TestServer& operator=(const S3TestServer&) = delete;
  // Puts back the settings found by Use.
  ~S3TestServer() {
    if (restore_) support::SetSettings(saved_);
  }

  // Points the settings at the server, and the keys of this test under
  // `folder` so that parallel tests do not meet. False when no server is
  // configured.
  bool Use(const std::string& folder) {
    const char* endpoint = std::getenv(support::kEndpointVariable);
    if (endpoint == nullptr || *endpoint == '\0') return false;
    endpoint_ = endpoint;
    saved_ = support::GetSettings();
    restore_ = true;
    UseSettings(endpoint_, kKey);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "-" + test->name();
    for (char& c : name) {
      if (c == '/') c = '-';
    }
    prefix_ = folder + "/" + name + "-" + std::to_string(::getpid()) + "/";
    return true;
  }

  // Settings of the endpoint, access key and configuration file given, with
  // the server's secret key; put back at the end like those of Use.
  static void UseSettings(const std::string& endpoint, const std::string& access_key,
                          const std::string& config_file = "") {
    support::Settings settings;
    settings.config_file = config_file;
    settings.endpoint = endpoint;
    settings.access_key = access_key;
    settings.secret_key = kKey;
    // The server is another process: on a busy machine it may answer late.
    settings.time_limits.low_speed_time = kConditionWait;
    support::SetSettings(settings);
  }

  const std::string& endpoint() const { return endpoint_; }
  // Every key Put gives starts with this.
  const std::string& prefix() const { return prefix_; }

  // Stores an object with a plain, unsigned PUT; gives its key.
  std::string Put(const std::string& name, const std::string& content) const {
    const std::string key = prefix_ + name;
    const absl::Status stored = peers::PutObject(endpoint_, key, content);
    EXPECT_TRUE(stored.ok()) << stored;
    return key;
  }

 private:
  std::string endpoint_;
  std::string prefix_;
  support::Settings saved_;
  bool restore_ = false;
};

}  // namespace qv::testkit
