// Downloads from a real S3-compatible server on loopback (scripts/s3-test-server),
// found through QV_S3_ENDPOINT.
#include "support/s3_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "peers/s3_objects.h"
#include "support/s3_config.h"
#include "support/s3_signer.h"
#include "testkit/content.h"
#include "testkit/s3_test_server.h"
#include "testkit/scratch.h"

namespace qv::support {
namespace {

using qv::testkit::Entries;
using qv::testkit::FileText;
using qv::testkit::LogCapture;
using qv::testkit::ScratchDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class S3ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.Use("tests")) GTEST_SKIP() << testkit::kNoS3TestServer;
  }

  std::string Put(const std::string& name, const std::string& content) const { return server_.Put(name, content); }
  const std::string& endpoint() const { return server_.endpoint(); }
  const std::string& prefix() const { return server_.prefix(); }

  testkit::S3TestServer server_;
  ScratchDir scratch_;
};

TEST_F(S3ServerTest, DownloadsFromTheDefaultBucketWithAndWithoutVersion) {
  const std::string content = std::string("P5\n2 1\n255\n") + std::string("\x00\xff", 2);
  const std::string key = Put("zone 1/usemap.pgm", content);
  for (const char* version : {"", "3HL4kqtJlcpXroDTDmJ+rmSpXd3dIbrHY"}) {
    SCOPED_TRACE(version);
    const std::string path = scratch_.Join("usemap.pgm");
    absl::Status status = DownloadObjectVersions(key, version, path);
    ASSERT_TRUE(status.ok()) << status;
    EXPECT_EQ(FileText(path), content);
    EXPECT_THAT(Entries(scratch_.path()), ElementsAre("usemap.pgm"));
  }
  struct stat info {};
  ASSERT_EQ(::stat(scratch_.Join("usemap.pgm").c_str(), &info), 0);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(S3ServerTest, ReplacesAnExistingFileWhole) {
  const std::string key = Put("map.yaml", "image: map.pgm\n");
  const std::string path = scratch_.Write("map.yaml", "a much longer old content that must not survive\n");
  ASSERT_TRUE(DownloadObjectVersions(key, "", path).ok());
  EXPECT_EQ(FileText(path), "image: map.pgm\n");
}

TEST_F(S3ServerTest, EmptyObjectGivesEmptyFile) {
  const std::string key = Put("empty", "");
  const std::string path = scratch_.Join("empty");
  ASSERT_TRUE(DownloadObjectVersions(key, "", path).ok());
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(FileText(path), "");
}

TEST_F(S3ServerTest, ObjectOverTheSizeLimitFailsAndTouchesNothing) {
  Settings settings = GetSettings();
  EXPECT_EQ(settings.max_object_bytes, kDefaultMaxObjectBytes);
  settings.max_object_bytes = 100000;
  SetSettings(settings);
  const std::string path = scratch_.Write("map.pbstream", "old");
  const std::string fits = Put("fits", std::string(100000, 'f'));
  const std::string over = Put("over", std::string(100001, 'o'));
  absl::Status refused = DownloadObjectVersions(over, "", path);
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted) << refused;
  EXPECT_THAT(std::string(refused.message()), HasSubstr("object larger than the limit of 100000 bytes"));
  EXPECT_EQ(FileText(path), "old");
  EXPECT_THAT(Entries(scratch_.path()), ElementsAre("map.pbstream"));
  ASSERT_TRUE(DownloadObjectVersions(fits, "", path).ok());
  EXPECT_EQ(FileText(path), std::string(100000, 'f'));
}

TEST_F(S3ServerTest, MissingObjectIsNotFoundAndTouchesNothing) {
  const std::string path = scratch_.Write("map.pgm", "old");
  LogCapture log;
  absl::Status status = DownloadObjectVersions(prefix() + "absent.pgm", "", path);
  EXPECT_TRUE(absl::IsNotFound(status)) << status;
  EXPECT_THAT(std::string(status.message()), HasSubstr("NoSuchKey"));
  EXPECT_EQ(FileText(path), "old");
  EXPECT_THAT(Entries(scratch_.path()), ElementsAre("map.pgm"));
  EXPECT_THAT(log.Lines(), IsEmpty());
}

TEST_F(S3ServerTest, MissingLocalFolderFailsAndLeavesNoFile) {
  const std::string key = Put("thumbnail.pgm", "thumb");
  const std::string path = scratch_.Join("absent/thumbnail.pgm");
  LogCapture log;
  absl::Status status = DownloadObjectVersions(key, "", path);
  EXPECT_EQ(status.message(), "open " + path + ": no such file or directory");
  EXPECT_EQ(log.Matching("[INFO] open " + path).size(), 1u);
  EXPECT_THAT(Entries(scratch_.path()), IsEmpty());
}

TEST_F(S3ServerTest, UnknownAccessKeyIsRefused) {
  const std::string key = Put("map.pbstream", "stream");
  server_.UseSettings(endpoint(), "AKIAIOSFODNN7EXAMPLE");
  absl::Status status = DownloadObjectVersions(key, "", scratch_.Join("map.pbstream"));
  EXPECT_THAT(std::string(status.message()), HasSubstr("InvalidAccessKeyId"));
  EXPECT_THAT(Entries(scratch_.path()), IsEmpty());
}

// A configuration file names endpoint, bucket and keys; its endpoint without
// a scheme is plain HTTP even when the file asks for TLS.
TEST_F(S3ServerTest, ConfigurationFileNamesEndpointAndBucket) {
  const std::string key = Put("map.yaml", "resolution: 0.05\n");
  const std::string bare = endpoint().substr(endpoint().find("://") + 3);
  auto config = [&](const std::string& bucket) {
    return scratch_.Write("conf/s3.json", R"({"AccessKey": "S3RVER", "SecretKey": "S3RVER", "Endpoint": ")" + bare +
                                              R"(", "Bucket": ")" + bucket + R"(", "DisableSSL": false})");
  };
  std::filesystem::create_directories(scratch_.Join("out"));
  const std::string path = scratch_.Join("out/map.yaml");

  server_.UseSettings("", "", config(kDefaultBucket));
  absl::Status status = DownloadObjectVersions(key, "", path);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_EQ(FileText(path), "resolution: 0.05\n");

  server_.UseSettings("", "", config("bucket-absent"));
  status = DownloadObjectVersions(key, "", path);
  EXPECT_THAT(std::string(status.message()), HasSubstr("NoSuchBucket"));
}

TEST_F(S3ServerTest, UnreadableConfigurationFailsTheDownload) {
  const std::string key = Put("map.yaml", "x");
  server_.UseSettings(endpoint(), testkit::S3TestServer::kKey, scratch_.Join("absent.json"));
  ::testing::internal::CaptureStdout();
  absl::Status status = DownloadObjectVersions(key, "", scratch_.Join("map.yaml"));
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr("load config conf failed:  open "));
  EXPECT_FALSE(status.ok());
  EXPECT_THAT(Entries(scratch_.path()), IsEmpty());
}

}  // namespace
}  // namespace qv::support
