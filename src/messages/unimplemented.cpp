/*
 * Gives calls that end as UNIMPLEMENTED without a message a text naming the method. The factory
 * makes one interceptor per call, which holds the method path and rewrites the status just before
 * it is sent.
 */
#include "messages/unimplemented.h"

#include <grpcpp/support/status.h>

namespace qv::messages {

std::string UnimplementedText(std::string_view method_path) {
  // "/pkg.Greeter/Hello" gives "Hello"; a path without a slash is used whole.
  const size_t slash = method_path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? method_path : method_path.substr(slash + 1);
  return "method " + std::string(name) + " not implemented";
}

namespace {

class UnimplementedTextInterceptor : public grpc::experimental::Interceptor {
 public:
  explicit UnimplementedTextInterceptor(std::string method) : method_(std::move(method)) {}

  void Intercept(grpc::experimental::InterceptorBatchMethods* methods) override {
    if (methods->QueryInterceptionHookPoint(grpc::experimental::InterceptionHookPoints::PRE_SEND_STATUS)) {
      const grpc::Status status = methods->GetSendStatus();
      // A handler's own message is kept; only an empty one is filled in.
      if (status.error_code() == grpc::StatusCode::UNIMPLEMENTED && status.error_message().empty()) {
        methods->ModifySendStatus(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, UnimplementedText(method_)));
      }
    }
    // Needed at every hook point, changed or not, since the call waits until the interceptor
    // proceeds.
    methods->Proceed();
  }

 private:
  std::string method_;
};

class UnimplementedTextFactory : public grpc::experimental::ServerInterceptorFactoryInterface {
 public:
  grpc::experimental::Interceptor* CreateServerInterceptor(grpc::experimental::ServerRpcInfo* info) override {
    return new UnimplementedTextInterceptor(info->method() == nullptr ? "" : info->method());
  }
};

}  // namespace

std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface> MakeUnimplementedTextInterceptor() {
  return std::make_unique<UnimplementedTextFactory>();
}

}  // namespace qv::messages
