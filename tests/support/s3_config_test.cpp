#include "support/s3_config.h"

#include <gtest/gtest.h>

#include "testkit/scratch.h"

namespace qv::support {
namespace {

using qv::testkit::LogCapture;
using qv::testkit::ScratchDir;

// Restores the package settings after each test.
class S3ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetSettings(); }
  void TearDown() override { SetSettings(saved_); }

  void UseConfigFile(const std::string& path) {
    Settings settings;
    settings.config_file = path;
    SetSettings(settings);
  }

  ScratchDir scratch_;
  Settings saved_;
};

TEST_F(S3ConfigTest, LoadConfigReadsFieldsInAnyLetterCase) {
  const std::string path = scratch_.Write("s3.json", R"({"AccessKey": "AKIAIOSFODNN7EXAMPLE", "secretkey": "s",
      "ENDPOINT": "https://storage.example:12000", "Bucket": null, "DisableSSL": true, "Other": [1]})");
  absl::StatusOr<Config> config = LoadConfig(path);
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->AccessKey, "AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(config->SecretKey, "s");
  EXPECT_EQ(config->Endpoint, "https://storage.example:12000");
  EXPECT_EQ(config->Bucket, "");  // null and missing keys leave fields empty
  EXPECT_TRUE(config->DisableSSL);
  EXPECT_FALSE(config->Debug);
}

TEST_F(S3ConfigTest, UnreadableFilePrintsOnStandardOutput) {
  const std::string path = scratch_.Join("missing.json");
  ::testing::internal::CaptureStdout();
  absl::StatusOr<Config> config = LoadConfig(path);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(config.ok());
  EXPECT_EQ(out, "load config conf failed:  open " + path + ": no such file or directory\n");
}

TEST_F(S3ConfigTest, UndecodableFileIsLoggedAndFailsWithoutEndingTheProcess) {
  struct Case {
    const char* content;
    const char* error;
  };
  for (const Case& c : {Case{"{\"Bucket\": ", "parse error"},
                        Case{R"({"Bucket": 5})", "cannot unmarshal number into Config.Bucket of type string"},
                        Case{R"({"Debug": "yes"})", "cannot unmarshal string into Config.Debug of type bool"},
                        Case{"[]", "cannot unmarshal array into Config"}}) {
    SCOPED_TRACE(c.content);
    LogCapture log;
    const std::string path = scratch_.Write("bad.json", c.content);
    absl::StatusOr<Config> config = LoadConfig(path);
    ASSERT_FALSE(config.ok());
    EXPECT_NE(config.status().message().find(c.error), absl::string_view::npos) << config.status();
    EXPECT_EQ(log.Matching("[ERROR] ErrorCode: 101300006, decode config file failed: ").size(), 1u);
  }
}

TEST_F(S3ConfigTest, DefaultsUseTheBuiltInBucketAndDeploymentSettings) {
  Settings settings;
  settings.endpoint = "storage.example:12000";
  settings.access_key = "AKIAIOSFODNN7EXAMPLE";
  settings.secret_key = "secret";
  SetSettings(settings);
  absl::StatusOr<Config> config = NewConfig();
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->Bucket, "bucket-task-map");
  EXPECT_EQ(config->Endpoint, "storage.example:12000");
  EXPECT_EQ(config->AccessKey, "AKIAIOSFODNN7EXAMPLE");
  EXPECT_EQ(config->SecretKey, "secret");
  EXPECT_TRUE(config->DisableSSL);
  EXPECT_FALSE(config->Debug);
}

TEST_F(S3ConfigTest, ConfigFileReplacesDefaultsButNotTheFlags) {
  UseConfigFile(
      scratch_.Write("s3.json", R"({"Bucket": "other", "Endpoint": "e", "DisableSSL": false, "Debug": true})"));
  absl::StatusOr<Config> config = NewConfig();
  ASSERT_TRUE(config.ok()) << config.status();
  EXPECT_EQ(config->Bucket, "other");
  EXPECT_EQ(config->Endpoint, "e");
  EXPECT_EQ(config->AccessKey, "");
  EXPECT_TRUE(config->DisableSSL);
  EXPECT_FALSE(config->Debug);
}

TEST_F(S3ConfigTest, UnreadableConfigFileGivesNoConfig) {
  UseConfigFile(scratch_.Join("missing.json"));
  ::testing::internal::CaptureStdout();
  absl::StatusOr<Config> config = NewConfig();
  ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(config.ok());
}

}  // namespace
}  // namespace qv::support
