#pragma once
// One unary rpc of a generated client under a process context. A
// grpc::ClientContext serves a single call, so every call (and every retry)
// gets a fresh one that carries the context's deadline and is cancelled
// when the context ends. Calls that share a context share its one absolute
// deadline.
//
// The peer's status comes back unchanged, marked as a gRPC status
// (support::FromGrpc). A call cut short by the context itself gives the
// runtime's own error: DeadlineExceeded "context deadline exceeded" or
// Canceled "context canceled".
#include <memory>
#include <type_traits>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "support/context.h"

namespace qv::clients {

// A unary rpc of a generated client interface, as `&Client::Rpc`.
template <class Client, class Request, class Response>
using UnaryRpc = grpc::Status (Client::*)(grpc::ClientContext*, const Request&, Response*);

// The grpc::ClientContext of one attempt, tied to `ctx`.
class Attempt {
 public:
  explicit Attempt(support::Context::Ptr ctx);
  ~Attempt();
  Attempt(const Attempt&) = delete;
  Attempt& operator=(const Attempt&) = delete;

  // The context's error when it has ended before the attempt starts.
  absl::Status Precheck() const;
  grpc::ClientContext* context() const { return client_context_.get(); }
  // The attempt's outcome as the process sees it.
  absl::Status Outcome(const grpc::Status& status) const;

 private:
  support::Context::Ptr ctx_;
  std::shared_ptr<grpc::ClientContext> client_context_;
  support::Context::CallbackId on_done_ = 0;
};

template <class Client, class Request, class Response>
absl::StatusOr<Response> Call(const support::Context::Ptr& ctx, std::type_identity_t<Client>& client,
                              UnaryRpc<Client, Request, Response> rpc, const Request& request) {
  Attempt attempt(ctx);
  if (absl::Status ended = attempt.Precheck(); !ended.ok()) return ended;
  Response response;
  absl::Status outcome = attempt.Outcome((client.*rpc)(attempt.context(), request, &response));
  if (!outcome.ok()) return outcome;
  return response;
}

}  // namespace qv::clients
