#pragma once
// The tunnel's service layer: descriptions of the services it serves, with
// handlers that take our call stream, and the registrar interface that
// registration code writes against.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "support/context.h"
#include "tunnel/call_stream.h"

namespace qv::tunnel {

// Decodes the call's request into the message given.
using Decoder = std::function<absl::Status(google::protobuf::Message* request)>;
// A unary rpc: decodes its request through `decode` and returns the response.
using UnaryHandler = std::function<absl::StatusOr<std::unique_ptr<google::protobuf::Message>>(
    const support::Context::Ptr& context, const Decoder& decode)>;
// A streaming rpc: works the stream and returns the call's final status.
using StreamHandler = std::function<absl::Status(CallStream& stream)>;

struct UnaryMethodDesc {
  std::string method_name;
  UnaryHandler handler;
};

struct StreamDesc {
  std::string stream_name;
  StreamHandler handler;
  bool server_streams = false;
  bool client_streams = false;
};

// One service. The handlers carry the implementation they call.
struct ServiceDesc {
  std::string service_name;  // full name, "pkg.Service"
  std::vector<UnaryMethodDesc> methods;
  std::vector<StreamDesc> streams;
  std::string metadata;  // the schema file name
};

// A unary method over typed messages: `call(context, request)` returns the
// response or the call's error. A request that fails to decode is answered
// with the decode error, and `call` is not made.
template <typename Request, typename Response, typename Call>
UnaryMethodDesc UnaryMethod(std::string name, Call call) {
  UnaryHandler handler = [call = std::move(call)](
                             const support::Context::Ptr& context,
                             const Decoder& decode) -> absl::StatusOr<std::unique_ptr<google::protobuf::Message>> {
    Request request;
    if (absl::Status decoded = decode(&request); !decoded.ok()) return decoded;
    absl::StatusOr<Response> response = call(context, request);
    if (!response.ok()) return response.status();
    return std::make_unique<Response>(*std::move(response));
  };
  return UnaryMethodDesc{std::move(name), std::move(handler)};
}

struct MethodInfo {
  std::string name;
  bool is_client_stream = false;
  bool is_server_stream = false;
};

struct ServiceInfo {
  std::vector<MethodInfo> methods;  // unary methods first, then the streams
  std::string metadata;
};

using ServiceInfoMap = std::map<std::string, ServiceInfo>;

// The methods of a description, in the order GetServiceInfo lists them.
ServiceInfo InfoOf(const ServiceDesc& desc);

class ServiceRegistrar {
 public:
  virtual ~ServiceRegistrar() = default;
  virtual void RegisterService(ServiceDesc desc) = 0;
};

class ServiceInfoProvider {
 public:
  virtual ~ServiceInfoProvider() = default;
  virtual ServiceInfoMap GetServiceInfo() const = 0;
};

}  // namespace qv::tunnel
