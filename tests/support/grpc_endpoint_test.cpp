/*
 * Dials real peers on loopback through GrpcEndpoint, in plaintext and with TLS, and checks which
 * targets and certificate bundles it accepts. GetGrpcConnectionWithKeepalive is expected to hand
 * back a channel that is already connected, while GetGrpcConnection connects only with the first
 * call, so a dead or untrusted server shows up there. The bundle path is a setting outside the
 * endpoint, so a test sets it before dialing, and the fixture puts the default back afterwards.
 */
#include "support/grpc_endpoint.h"

#include <google/protobuf/empty.pb.h>
#include <grpcpp/client_context.h>
#include <gtest/gtest.h>

#include "cloud/robot_trigger.grpc.pb.h"
#include "peers/loopback_port.h"
#include "peers/peer_server.h"
#include "peers/tls_identity.h"
#include "support/file_io.h"
#include "testkit/scratch.h"
#include "testkit/seams.h"
#include "testkit/waits.h"

namespace qv::support {
namespace {

using qv::testkit::ScratchDir;

// The peer registers its handler under this path, so it must name the same method that the stub in
// GetVersion calls.
const std::string kGetVersion = peers::MethodPath("robot_trigger.RobotTriggerService", "GetVersion");

// Calls GetVersion; gives the status and the version. The deadline only
// keeps a broken test from hanging: a call that cannot connect fails at once
// with UNAVAILABLE.
std::pair<grpc::Status, std::string> GetVersion(const std::shared_ptr<grpc::Channel>& channel) {
  auto stub = robot_trigger::RobotTriggerService::NewStub(channel);
  grpc::ClientContext context;
  context.set_deadline(absl::ToChronoTime(absl::Now() + testkit::kConditionWait));
  google::protobuf::Empty request;
  utils::ServiceVersion response;
  grpc::Status status = stub->GetVersion(&context, request, &response);
  // When the call fails the version is empty, so callers look at the status first.
  return {status, response.version()};
}

// Members are destroyed in reverse order, so ca_bundle_ restores the default path before scratch_,
// which holds the tests' bundle files, goes away.
class GrpcEndpointTest : public ::testing::Test {
 protected:
  // Starts a peer answering GetVersion with "v1", with TLS when given.
  std::unique_ptr<peers::PeerServer> StartServer(std::optional<peers::TlsIdentity> tls = std::nullopt) {
    // Without an identity the options carry no TLS and the peer serves plaintext.
    auto server = std::make_unique<peers::PeerServer>(peers::PeerServerOptions{.tls = std::move(tls)});
    server->On<google::protobuf::Empty, utils::ServiceVersion>(
        kGetVersion, [](const google::protobuf::Empty&, utils::ServiceVersion& response) {
          response.set_version("v1");
          return grpc::Status::OK;
        });
    absl::Status started = server->Start();
    // A fatal assertion cannot be used in a function that returns a value, so a failed start is
    // recorded and the test runs on.
    EXPECT_TRUE(started.ok()) << started;
    return server;
  }

  ScratchDir scratch_;
  // The tests point the bundle at their own files; the default comes back.
  const testkit::ScopedCaBundle ca_bundle_{kDefaultCaBundlePath};
};

TEST_F(GrpcEndpointTest, PlaintextDialsNeverReadTheBundle) {
  // No file has this name, so a dial that tried to load the bundle would fail.
  SetCaBundlePath(scratch_.Join("no-bundle"));
  auto server = StartServer();
  GrpcEndpoint endpoint{.Url = server->Address(), .IsSecure = false};

  absl::StatusOr<std::shared_ptr<grpc::Channel>> ready = endpoint.GetGrpcConnectionWithKeepalive();
  ASSERT_TRUE(ready.ok()) << ready.status();
  // The false argument only reads the state without starting a connection, so READY proves that
  // the dial itself waited for one.
  EXPECT_EQ((*ready)->GetState(false), GRPC_CHANNEL_READY);
  auto [status, version] = GetVersion(*ready);
  EXPECT_TRUE(status.ok()) << status.error_message();
  EXPECT_EQ(version, "v1");

  absl::StatusOr<std::shared_ptr<grpc::Channel>> lazy = endpoint.GetGrpcConnection();
  ASSERT_TRUE(lazy.ok()) << lazy.status();
  EXPECT_TRUE(GetVersion(*lazy).first.ok());
}

TEST_F(GrpcEndpointTest, TlsDialsVerifyTheServerAgainstTheBundle) {
  absl::StatusOr<peers::LoopbackTls> tls = peers::MakeLoopbackTls();
  ASSERT_TRUE(tls.ok()) << tls.status();
  SetCaBundlePath(scratch_.Write("ca.pem", tls->ca_pem));
  auto server = StartServer(tls->server);

  // Both targets reach the same port, once by the peer's address and once by name, so the
  // certificate has to be accepted for either host.
  for (std::string url : {server->Address(), "localhost:" + std::to_string(server->Port())}) {
    GrpcEndpoint endpoint{.Url = url, .IsSecure = true};
    absl::StatusOr<std::shared_ptr<grpc::Channel>> ready = endpoint.GetGrpcConnectionWithKeepalive();
    ASSERT_TRUE(ready.ok()) << ready.status();
    EXPECT_EQ((*ready)->GetState(false), GRPC_CHANNEL_READY) << url;
    auto [status, version] = GetVersion(*ready);
    EXPECT_TRUE(status.ok()) << url << ": " << status.error_message();
    EXPECT_EQ(version, "v1");

    absl::StatusOr<std::shared_ptr<grpc::Channel>> lazy = endpoint.GetGrpcConnection();
    ASSERT_TRUE(lazy.ok()) << lazy.status();
    EXPECT_TRUE(GetVersion(*lazy).first.ok()) << url;
  }
}

TEST_F(GrpcEndpointTest, TlsRefusesAServerTheBundleDoesNotTrust) {
  absl::StatusOr<peers::LoopbackTls> served = peers::MakeLoopbackTls();
  // A second identity with its own authority: the server presents a certificate from the first,
  // while the bundle holds only the second.
  absl::StatusOr<peers::LoopbackTls> other = peers::MakeLoopbackTls();
  ASSERT_TRUE(served.ok() && other.ok());
  SetCaBundlePath(scratch_.Write("other-ca.pem", other->ca_pem));
  auto server = StartServer(served->server);

  GrpcEndpoint endpoint{.Url = server->Address(), .IsSecure = true};
  absl::StatusOr<std::shared_ptr<grpc::Channel>> lazy = endpoint.GetGrpcConnection();
  // The bundle itself loads, so the dial succeeds; the mismatch comes out in the handshake, which
  // the first call starts.
  ASSERT_TRUE(lazy.ok()) << lazy.status();
  EXPECT_EQ(GetVersion(*lazy).first.error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST_F(GrpcEndpointTest, BundleMissingOrWithoutCertificateFailsAtOnce) {
  absl::StatusOr<peers::LoopbackTls> tls = peers::MakeLoopbackTls();
  ASSERT_TRUE(tls.ok());
  const std::string missing = scratch_.Join("missing.pem");
  const std::string empty = scratch_.Write("empty.pem", "");
  // Valid PEM, but it holds a private key and no certificate, so being readable PEM is not enough.
  const std::string key_only = scratch_.Write("key.pem", tls->server.key_pem);
  // The opening marker alone must not count as a certificate when nothing behind it can be
  // decoded.
  const std::string garbage = scratch_.Write("garbage.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
  // Pairs of a bundle path and the cause expected after the common prefix. The last is a
  // directory, which can be opened but not read, so its message begins with "read" instead of
  // "open".
  const std::pair<std::string, std::string> cases[] = {
      {missing, "open " + missing + ": no such file or directory"},
      {empty, "no certificate found in " + empty},
      {key_only, "no certificate found in " + key_only},
      {garbage, "no certificate found in " + garbage},
      {scratch_.path().string(), "read " + scratch_.path().string() + ": is a directory"},
  };
  // The target would be reachable; the bundle stops the dial first.
  auto server = StartServer();
  GrpcEndpoint endpoint{.Url = server->Address(), .IsSecure = true};
  for (const auto& [bundle, cause] : cases) {
    // The path changes between dials of the same endpoint, so each dial has to load the bundle
    // anew. Both ways of dialing and CheckCaBundle must report the same cause.
    SetCaBundlePath(bundle);
    EXPECT_EQ(endpoint.GetGrpcConnection().status().message(), "unable to load ca-certificates: " + cause);
    EXPECT_EQ(endpoint.GetGrpcConnectionWithKeepalive().status().message(), "unable to load ca-certificates: " + cause);
    EXPECT_EQ(CheckCaBundle().message(), "unable to load ca-certificates: " + cause);
  }
  SetCaBundlePath(scratch_.Write("ca.pem", tls->ca_pem));
  // A usable bundle is accepted straight after the failures, so no earlier error may be
  // remembered.
  EXPECT_TRUE(CheckCaBundle().ok());
}

TEST_F(GrpcEndpointTest, LazyDialWhereNothingListensSucceedsUntilTheFirstCall) {
  GrpcEndpoint endpoint{.Url = peers::RefusingLoopbackAddress()};

  absl::StatusOr<std::shared_ptr<grpc::Channel>> lazy = endpoint.GetGrpcConnection();
  ASSERT_TRUE(lazy.ok()) << lazy.status();
  // Asking with true would itself start a connection and spoil the check.
  EXPECT_EQ((*lazy)->GetState(false), GRPC_CHANNEL_IDLE) << "no connection attempt before a call";
  EXPECT_EQ(GetVersion(*lazy).first.error_code(), grpc::StatusCode::UNAVAILABLE);
}

TEST_F(GrpcEndpointTest, TargetsAreCheckedBeforeDialing) {
  // These need only be well-formed. The dial is lazy, so nothing has to listen there and no name
  // has to resolve.
  for (const char* url :
       {"127.0.0.1:50051", "localhost:1", "robot-api.example.com:443", "[::1]:443", "[fe80::1%eth0]:8080",
        "dns:///localhost:50051", "dns://8.8.8.8/host:1", "dns:host", "ipv4:127.0.0.1:1,127.0.0.2:2", "ipv6:[::1]:1",
        "unix:/tmp/x.sock", "unix:///tmp/x.sock", "unix-abstract:name"}) {
    // Plaintext keeps the bundle out of it, so an error could only come from the target check.
    GrpcEndpoint endpoint{url, false};
    absl::StatusOr<std::shared_ptr<grpc::Channel>> channel = endpoint.GetGrpcConnection();
    EXPECT_TRUE(channel.ok()) << url << ": " << channel.status();
  }
  for (const char* url :
       {"", "localhost", "host:", ":50051", "host:0", "host:65536", "host:123456", "host:8o", "a b:1", "a/b:1", "[::1",
        "[::1]", "[zz]:1", "::1:80", "dns:///", "dns://auth", "ipv4:", "ipv4:127.0.0.1", "unix:",
        // Ports that are not a number in 1..65535.
        "127.0.0.1:99999", "host:+80", "host:-80", "host: 80", "host:80 ", "host:18446744073709551617", "[::1]:99999",
        "[::1]:+1", "dns:///host:99999", "dns://8.8.8.8/host:+1", "ipv4:127.0.0.1:1,127.0.0.2:65536",
        "ipv6:[::1]:-1"}) {
    GrpcEndpoint endpoint{url, false};
    // The message quotes the target exactly as given, so spaces as in "host:80 " remain visible
    // between the quotes.
    EXPECT_EQ(endpoint.GetGrpcConnection().status().message(),
              std::string("failed to dial gRPC server: invalid target \"") + url + "\"")
        << url;
    // The waiting dial must refuse the target as an invalid argument too, rather than try to
    // connect to it.
    EXPECT_EQ(endpoint.GetGrpcConnectionWithKeepalive().status().code(), absl::StatusCode::kInvalidArgument) << url;
  }
}

}  // namespace
}  // namespace qv::support
