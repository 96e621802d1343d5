#include "clients/call.h"

#include <string_view>

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "support/status.h"

namespace qv::clients {
namespace {

// The text gRPC gives a call whose deadline it ran out, at either end.
constexpr std::string_view kGrpcDeadlineText = "Deadline Exceeded";

absl::Status DeadlineError() {
  return status::Rpc(absl::StatusCode::kDeadlineExceeded, std::string(support::DeadlineExceededError().message()));
}

// How the runtime reports a call that its context ended.
absl::Status ContextError(const support::Context& ctx) {
  if (ctx.Err().code() == absl::StatusCode::kDeadlineExceeded) return DeadlineError();
  return status::Rpc(absl::StatusCode::kCancelled, std::string(ctx.Err().message()));
}

}  // namespace

Attempt::Attempt(support::Context::Ptr ctx)
    : ctx_(std::move(ctx)), client_context_(std::make_shared<grpc::ClientContext>()) {
  if (std::optional<absl::Time> deadline = ctx_->Deadline())
    client_context_->set_deadline(absl::ToChronoTime(*deadline));
  // The callback may still run after it is removed, so it shares the context.
  on_done_ = ctx_->OnDone([client_context = client_context_] { client_context->TryCancel(); });
}

Attempt::~Attempt() { ctx_->RemoveOnDone(on_done_); }

absl::Status Attempt::Precheck() const {
  if (ctx_->Done()) return ContextError(*ctx_);
  // The context's timer may fire a moment after its deadline.
  const std::optional<absl::Time> deadline = ctx_->Deadline();
  if (deadline && absl::Now() >= *deadline) return DeadlineError();
  return absl::OkStatus();
}

absl::Status Attempt::Outcome(const grpc::Status& status) const {
  if (status.ok()) return absl::OkStatus();
  const std::optional<absl::Time> deadline = ctx_->Deadline();
  // The call carries the context's deadline: the runtime may expire it a
  // moment before the context's own timer, and the peer's clock, which runs
  // the same deadline out at its end, may do so before ours.
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && deadline &&
      (absl::Now() >= *deadline || status.error_message() == kGrpcDeadlineText)) {
    return DeadlineError();
  }
  if (status.error_code() == grpc::StatusCode::CANCELLED && ctx_->Done()) return ContextError(*ctx_);
  return status::FromGrpc(status);
}

}  // namespace qv::clients
