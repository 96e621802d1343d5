#pragma once
// A loopback gRPC server that answers any method of the generated pool
// through handlers registered by method path. Every peer is a set of
// handlers on such a server, so one server can host one peer or several,
// and every call goes through the same recording and scripted faults
// (RpcScript). Methods without a handler answer Unimplemented
// "method NAME not implemented".
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <google/protobuf/message.h>
#include <grpcpp/support/status.h>

#include "absl/status/status.h"
#include "peers/rpc_script.h"

namespace grpc {
class Server;
}  // namespace grpc

namespace qv::peers {

// A server certificate chain and its private key, in PEM.
struct TlsIdentity {
  std::string cert_pem;
  std::string key_pem;
};

struct PeerServerOptions {
  // Port 0: the kernel picks one; Address() tells which.
  std::string address = "127.0.0.1:0";
  // Serve TLS with this identity; plaintext when absent.
  std::optional<TlsIdentity> tls;
};

// Fills `response` from `request`; a status other than OK is the answer.
using Handler =
    std::function<grpc::Status(const google::protobuf::Message& request, google::protobuf::Message& response)>;

// "/" + service full name + "/" + rpc name.
std::string MethodPath(std::string_view service_full_name, std::string_view rpc);

class PeerServer {
 public:
  explicit PeerServer(PeerServerOptions options = {});
  ~PeerServer();
  PeerServer(const PeerServer&) = delete;
  PeerServer& operator=(const PeerServer&) = delete;

  // Answers `method` with `handler` from now on, replacing an earlier one.
  // The method must be in the generated pool.
  void Handle(std::string method, Handler handler);

  // Typed form of Handle: `answer(const Request&, Response&)` -> grpc::Status.
  template <class Request, class Response, class Answer>
  void On(std::string method, Answer answer) {
    Handle(std::move(method),
           [answer = std::move(answer)](const google::protobuf::Message& request, google::protobuf::Message& response) {
             return answer(static_cast<const Request&>(request), static_cast<Response&>(response));
           });
  }

  // Binds and starts serving; fails when the address cannot be bound.
  absl::Status Start();
  // Ends held calls, then shuts the server down. Safe to call twice.
  void Stop();

  int Port() const { return port_; }
  // "127.0.0.1:<port>" (the host of the configured address).
  std::string Address() const;

  RpcScript& Script() const;

 private:
  struct Core;
  class Service;
  class Call;

  PeerServerOptions options_;
  std::shared_ptr<Core> core_;
  std::unique_ptr<Service> service_;
  std::unique_ptr<grpc::Server> server_;
  int port_ = 0;
};

}  // namespace qv::peers
