#pragma once
// The local TaskManage server on ServerAddr: plain TCP, every rpc an
// implementation leaves out answering "method NAME not implemented".
#include <memory>
#include <string>

#include <grpcpp/impl/codegen/service_type.h>
#include <grpcpp/server.h>

#include "absl/status/statusor.h"

namespace qv::taskmanager {

inline constexpr int kServerErrorCode = 101300007;

// The listen address as gRPC takes it: ":port" (every interface) becomes
// "[::]:port", the port written plainly. A port that is not a number in
// 0..65535 (0: the kernel picks one) is the error "listen tcp ADDR: bad
// port ...", as is a missing one.
absl::StatusOr<std::string> ListenAddress(const std::string& server_addr);

// Listens on `server_addr` and serves `service`. An address that cannot be
// listened on, a busy one included, is an error.
absl::StatusOr<std::unique_ptr<grpc::Server>> StartLocalServer(const std::string& server_addr, grpc::Service& service);

// TcpServer: StartLocalServer, logs "<addr> net.Listing...", then serves
// until the server stops. A listen failure is fatal ("ErrorCode: 101300007,
// net.Listen err: %s"), and so is the end of serving ("ErrorCode: 101300007,
// grpcServer.Serve err: %s"). Never returns.
[[noreturn]] void TcpServer(const std::string& server_addr, grpc::Service& service);

}  // namespace qv::taskmanager
