/*
 * Turns a configured address into a running gRPC server without TLS and blocks on it. The address
 * text is normalised first, then one server is built around one service, and the blocking entry
 * point ends the process both when the start fails and when waiting returns. The service is
 * borrowed, not owned, so it must outlive the server.
 */
#include "taskmanager/app/local_server.h"

#include <utility>
#include <vector>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "messages/unimplemented.h"
#include "support/host_port.h"
#include "support/log.h"
#include "support/status.h"

namespace qv::taskmanager {

absl::StatusOr<std::string> ListenAddress(const std::string& server_addr) {
  absl::StatusOr<support::HostPort> split = support::SplitHostPort(server_addr, support::PortUse::kListen);
  if (!split.ok()) {
    return absl::InvalidArgumentError(absl::StrCat("listen tcp ", server_addr, ": ", split.status().message()));
  }
  const std::string host(split->host);
  if (host.empty()) return absl::StrCat("[::]:", split->port);
  // A colon in the host marks an IPv6 literal, which needs its brackets back so that its last
  // group is not read as the port: host "::1" with port 8080 gives "[::1]:8080".
  if (absl::StrContains(host, ':')) return absl::StrCat("[", host, "]:", split->port);
  return absl::StrCat(host, ":", split->port);
}

absl::StatusOr<std::unique_ptr<grpc::Server>> StartLocalServer(const std::string& server_addr, grpc::Service& service) {
  absl::StatusOr<std::string> address = ListenAddress(server_addr);
  if (!address.ok()) return address.status();
  grpc::ServerBuilder builder;
  // gRPC writes the bound port here during BuildAndStart, so this variable must stay in scope
  // until then.
  int port = 0;
  builder.AddListeningPort(*address, grpc::InsecureServerCredentials(), &port);
  // Without this a second process could bind the same port and share it.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  builder.RegisterService(&service);
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(messages::MakeUnimplementedTextInterceptor());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  // A port still at 0 means nothing was bound, even if a server object came back. The error names
  // the address as configured, not the normalised form.
  if (server == nullptr || port == 0) {
    return absl::UnavailableError(absl::StrCat("listen tcp ", server_addr, ": address invalid or already in use"));
  }
  return server;
}

void TcpServer(const std::string& server_addr, grpc::Service& service) {
  absl::StatusOr<std::unique_ptr<grpc::Server>> server = StartLocalServer(server_addr, service);
  if (!server.ok()) support::Fatalf("ErrorCode: %d, net.Listen err: %s", kServerErrorCode, support::Text(server.status()));
  support::Infof("%s net.Listing...", server_addr);
  (*server)->Wait();
  support::Fatalf("ErrorCode: %d, grpcServer.Serve err: %s", kServerErrorCode, "server stopped serving");
}

}  // namespace qv::taskmanager
