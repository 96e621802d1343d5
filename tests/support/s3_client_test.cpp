// The object-storage client against small loopback HTTP servers that answer,
// stall or break off as a test needs.
#include "support/s3_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "peers/loopback_port.h"
#include "support/s3_download.h"
#include "testkit/content.h"
#include "testkit/scratch.h"
#include "testkit/waits.h"

namespace qv::support {
namespace {

using qv::testkit::Entries;
using qv::testkit::FileText;
using qv::testkit::LogCapture;
using qv::testkit::ScratchDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kAccessKey[] = "AKIAIOSFODNN7EXAMPLE";
constexpr char kSecretKey[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

// What a loopback server does after it has read a request.
enum class After { kClose, kStall, kSilent };

// Serves connections one after another on 127.0.0.1 until destroyed: reads
// the request head, writes `answer` (not for kSilent), then closes or keeps
// the connection open without sending more.
class LoopbackServer {
 public:
  LoopbackServer(std::string answer, After after) : answer_(std::move(answer)), after_(after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen on loopback";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string request() const {
    absl::MutexLock lock(&mutex_);
    return request_;
  }

 private:
  // Waits up to 100 ms for `fd` to become readable.
  static bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 100) > 0;
  }

  void Serve() {
    while (!stop_) {
      if (!Readable(listener_)) continue;
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string head;
      char buffer[4096];
      while (!stop_ && head.find("\r\n\r\n") == std::string::npos) {
        if (!Readable(connection)) continue;
        const ssize_t got = ::read(connection, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
      }
      {
        absl::MutexLock lock(&mutex_);
        request_ = head;
      }
      if (after_ != After::kSilent) {
        (void)!::write(connection, answer_.data(), answer_.size());
      }
      while (after_ != After::kClose && !stop_) {
        if (Readable(connection) && ::read(connection, buffer, sizeof buffer) <= 0) break;
      }
      ::close(connection);
    }
  }

  std::string answer_;
  After after_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable absl::Mutex mutex_;
  std::string request_ ABSL_GUARDED_BY(mutex_);
  std::thread thread_;
};

std::string OkAnswer(std::string_view body) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// Announces 100 bytes and sends 10.
const std::string kShortAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetSettings(); }
  void TearDown() override { SetSettings(saved_); }

  // The time limits only end a transfer that a quiet server leaves hanging
  // (`after` is kStall or kSilent); one that answers is never cut short by
  // them, however busy the machine.
  void UseEndpoint(const std::string& endpoint, After after = After::kClose) {
    Settings settings;
    settings.endpoint = endpoint;
    settings.access_key = kAccessKey;
    settings.secret_key = kSecretKey;
    settings.time_limits.connect = testkit::kConditionWait;
    // curl averages the speed over several seconds: a high floor trips at once.
    settings.time_limits.low_speed_bytes = 1000;
    settings.time_limits.low_speed_time = after == After::kClose ? testkit::kConditionWait : absl::Seconds(1);
    SetSettings(settings);
  }

  ScratchDir scratch_;
  Settings saved_;
};

TEST_F(DownloadTest, SendsASignedPathStyleGet) {
  LoopbackServer server(OkAnswer("content"), After::kClose);
  UseEndpoint(server.endpoint());
  const std::string path = scratch_.Join("map.pgm");
  ASSERT_TRUE(DownloadObjectVersions("maps/zone 1/map.pgm", "", path).ok());
  EXPECT_EQ(FileText(path), "content");

  const std::string request = server.request();
  EXPECT_THAT(request, StartsWith("GET /bucket-task-map/maps/zone%201/map.pgm HTTP/1.1\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nHost: 127.0.0.1:"));
  EXPECT_THAT(request, HasSubstr("\r\nx-amz-content-sha256: " + std::string(kEmptyPayloadHash) + "\r\n"));
  EXPECT_THAT(request, HasSubstr("\r\nx-amz-date: "));
  EXPECT_THAT(request, HasSubstr("\r\nAuthorization: AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/"));
  EXPECT_THAT(request, HasSubstr("/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
                                 "Signature="));
  EXPECT_THAT(request, Not(HasSubstr(kSecretKey)));
}

TEST_F(DownloadTest, SendsTheVersionIdOnlyWhenGiven) {
  LoopbackServer server(OkAnswer("v"), After::kClose);
  UseEndpoint(server.endpoint());
  ASSERT_TRUE(DownloadObjectVersions("k", "v/1+2", scratch_.Join("f")).ok());
  EXPECT_THAT(server.request(), StartsWith("GET /bucket-task-map/k?versionId=v%2F1%2B2 HTTP/1.1\r\n"));
}

TEST_F(DownloadTest, EndpointWithoutSchemeIsPlainHttp) {
  LoopbackServer server(OkAnswer("plain"), After::kClose);
  UseEndpoint(server.endpoint().substr(std::string("http://").size()));
  const std::string path = scratch_.Join("f");
  ASSERT_TRUE(DownloadObjectVersions("k", "", path).ok());
  EXPECT_EQ(FileText(path), "plain");
}

// Failures before the storage has answered with the object: returned, not
// logged, and the local file is not touched.
TEST_F(DownloadTest, RequestFailuresLeaveTheLocalFileAlone) {
  struct Case {
    const char* name;
    std::string answer;
    After after;
    std::string error;
  };
  const Case cases[] = {
      {"error answer without body", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", After::kClose,
       "status code: 500"},
      {"error answer",
       "HTTP/1.1 403 Forbidden\r\nContent-Length: 73\r\n\r\n"
       "<Error><Code>AccessDenied</Code><Message>Access &amp; Denied</Message></Error>",
       After::kClose, "AccessDenied: Access & Denied, status code: 403"},
      {"silent server", "", After::kSilent, "Operation too slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.answer, c.after);
    UseEndpoint(server.endpoint(), c.after);
    const std::string path = scratch_.Write("existing", "old");
    LogCapture log;
    absl::Status status = DownloadObjectVersions("k", "", path);
    EXPECT_THAT(std::string(status.message()), HasSubstr(c.error));
    EXPECT_EQ(FileText(path), "old");
    EXPECT_THAT(Entries(scratch_.path()), ::testing::ElementsAre("existing"));
    EXPECT_TRUE(log.Lines().empty());
  }
}

TEST_F(DownloadTest, UnreachableEndpointFails) {
  UseEndpoint("http://" + peers::RefusingLoopbackAddress());
  absl::Status status = DownloadObjectVersions("k", "", scratch_.Join("f"));
  EXPECT_TRUE(absl::IsUnavailable(status)) << status;
  EXPECT_TRUE(Entries(scratch_.path()).empty());
}

// Failures after the object began to arrive are logged, and what arrived is
// thrown away: an existing file keeps its content.
TEST_F(DownloadTest, BrokenOrStalledTransferLeavesNoPartialFile) {
  for (After after : {After::kClose, After::kStall}) {
    SCOPED_TRACE(after == After::kClose ? "broken off" : "stalled");
    LoopbackServer server(kShortAnswer, after);
    UseEndpoint(server.endpoint(), after);
    const std::string path = scratch_.Write("existing", "old");
    LogCapture log;
    absl::Status status = DownloadObjectVersions("k", "", path);
    EXPECT_FALSE(status.ok());
    EXPECT_EQ(FileText(path), "old");
    EXPECT_THAT(Entries(scratch_.path()), ::testing::ElementsAre("existing"));
    EXPECT_EQ(log.Matching("[INFO] " + std::string(status.message())).size(), 1u);
  }
}

TEST_F(DownloadTest, MissingFolderIsLoggedAndCreatesNothing) {
  LoopbackServer server(OkAnswer("content"), After::kClose);
  UseEndpoint(server.endpoint());
  const std::string path = scratch_.Join("missing/map.pgm");
  LogCapture log;
  absl::Status status = DownloadObjectVersions("k", "", path);
  EXPECT_EQ(status.message(), "open " + path + ": no such file or directory");
  EXPECT_EQ(log.Matching("[INFO] open " + path + ": no such file or directory").size(), 1u);
  EXPECT_TRUE(Entries(scratch_.path()).empty());
}

TEST_F(DownloadTest, MissingCredentialsOrEndpointFail) {
  Settings settings;
  settings.endpoint = "http://127.0.0.1:1";
  SetSettings(settings);
  EXPECT_THAT(std::string(DownloadObjectVersions("k", "", scratch_.Join("f")).message()),
              HasSubstr("credentials are empty"));
  settings = Settings();
  settings.access_key = kAccessKey;
  settings.secret_key = kSecretKey;
  SetSettings(settings);
  EXPECT_THAT(std::string(DownloadObjectVersions("k", "", scratch_.Join("f")).message()),
              HasSubstr("no object-storage endpoint"));
}

TEST(ParseEndpoint, SchemeHostAndPath) {
  struct Case {
    std::string text;
    bool disable_ssl;
    std::string scheme, authority, path, error;
  };
  const Case cases[] = {
      {"storage.example:12000", true, "http", "storage.example:12000", "", ""},
      {"storage.example:12000", false, "https", "storage.example:12000", "", ""},
      {"https://storage.example:12000", true, "https", "storage.example:12000", "", ""},
      {"HTTP://h/prefix/", false, "http", "h", "/prefix", ""},
      {"[::1]:9000", true, "http", "[::1]:9000", "", ""},
      {"ftp://h", true, "", "", "", "scheme must be http or https"},
      {"http://user@h", true, "", "", "", "bad character in host"},
      {"http://h/a?b", true, "", "", "", "bad character in path"},
      {"http://", true, "", "", "", "no host"},
      {"", true, "", "", "", "no object-storage endpoint configured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    absl::StatusOr<Endpoint> endpoint = ParseEndpoint(c.text, c.disable_ssl);
    if (!c.error.empty()) {
      EXPECT_THAT(std::string(endpoint.status().message()), HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(endpoint.ok()) << endpoint.status();
    EXPECT_EQ(endpoint->scheme, c.scheme);
    EXPECT_EQ(endpoint->authority, c.authority);
    EXPECT_EQ(endpoint->path, c.path);
  }
}

TEST(ProxyFromEnvironment, ByScheme) {
  const std::map<std::string, std::string> env = {{"HTTP_PROXY", "http://upper:1"},
                                                  {"http_proxy", "http://lower:1"},
                                                  {"https_proxy", "http://secure:2"},
                                                  {"no_proxy", ".internal"}};
  auto lookup = [&env](const char* name) -> const char* {
    auto found = env.find(name);
    return found != env.end() ? found->second.c_str() : nullptr;
  };
  struct Case {
    Endpoint endpoint;
    std::string url;
  };
  const Case cases[] = {
      {{"http", "storage.example:12000", ""}, "http://upper:1"},
      {{"https", "storage.example:12000", ""}, "http://secure:2"},
      {{"http", "127.0.0.1:9000", ""}, ""},
      {{"https", "localhost", ""}, ""},
      {{"http", "[::1]:9000", ""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint.scheme + "://" + c.endpoint.authority);
    Proxy proxy = ProxyFromEnvironment(c.endpoint, lookup);
    EXPECT_EQ(proxy.url, c.url);
    EXPECT_EQ(proxy.no_proxy, c.url.empty() ? "" : ".internal");
  }
  EXPECT_EQ(ProxyFromEnvironment({"http", "h", ""}, [](const char*) -> const char* { return nullptr; }).url, "");
}

}  // namespace
}  // namespace qv::support
