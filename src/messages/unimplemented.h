#pragma once
// Gives every rpc that an implementation leaves out the answer
// Unimplemented "method NAME not implemented". The generated C++ service
// base answers Unimplemented with an empty message; this interceptor fills
// the message in for every service on a server.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/support/server_interceptor.h>

namespace qv::messages {

// "method NAME not implemented" for a method path "/pkg.Service/NAME".
std::string UnimplementedText(std::string_view method_path);

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> MakeUnimplementedTextInterceptor();

}  // namespace qv::messages
