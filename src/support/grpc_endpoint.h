#pragma once
// A configured gRPC endpoint and the two ways of opening a client channel
// to it.
#include <memory>
#include <string>

#include <grpcpp/channel.h>
#include <grpcpp/support/channel_arguments.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::support {

inline constexpr char kDefaultCaBundlePath[] = "/etc/ssl/certs/ca-certificates.crt";

struct GrpcEndpoint {
  std::string Url;        // gRPC target, normally host:port
  bool IsSecure = false;  // TLS verified against the CA bundle; else none

  // A channel that connects on its first call, with the caller's arguments
  // (for instance KeepaliveArguments()).
  absl::StatusOr<std::shared_ptr<grpc::Channel>> GetGrpcConnection(
      const grpc::ChannelArguments& args = grpc::ChannelArguments()) const;
  // A channel with keepalive, returned once it is ready; waits without limit
  // while the server cannot be reached.
  absl::StatusOr<std::shared_ptr<grpc::Channel>> GetGrpcConnectionWithKeepalive() const;
};

// Keepalive of GetGrpcConnectionWithKeepalive: a ping after 10 s idle (5 s
// asked, the runtime minimum is 10 s), 1 s for its answer, pings also
// without calls and without limit.
grpc::ChannelArguments KeepaliveArguments(int time_ms = 10'000, int timeout_ms = 1'000);

// OK when the CA bundle can be read and holds at least one certificate;
// else "unable to load ca-certificates: %w".
absl::Status CheckCaBundle();

// The PEM bundle of trust roots read at each secure dial. Tests point it
// elsewhere.
void SetCaBundlePath(std::string path);
std::string CaBundlePath();

}  // namespace qv::support
