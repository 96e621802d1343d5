#pragma once
// The retry of the retrying wrappers: up to 3 attempts without pause, on any
// error, each with a fresh grpc::ClientContext under the same process
// context (so a shared deadline stays shared). Every failed attempt logs
// "[<operation>] err: <error>, try count: <attempt from 0>".
#include <string_view>

#include "absl/status/statusor.h"
#include "clients/call.h"

namespace qv::clients {

inline constexpr int kRetryAttempts = 3;

void LogFailedAttempt(std::string_view operation, const absl::Status& error, int attempt);

template <class Client, class Request, class Response>
absl::StatusOr<Response> CallWithRetry(std::string_view operation, const support::Context::Ptr& ctx,
                                       std::type_identity_t<Client>& client, UnaryRpc<Client, Request, Response> rpc,
                                       const Request& request) {
  absl::Status error;
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    absl::StatusOr<Response> response = Call<Client>(ctx, client, rpc, request);
    if (response.ok()) return response;
    error = response.status();
    LogFailedAttempt(operation, error, attempt);
  }
  return error;
}

}  // namespace qv::clients
