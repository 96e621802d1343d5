#include "clients/call.h"

#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "support/status.h"

namespace qv::clients {
namespace {

// How far ahead of ours the peer may run out the deadline the call carries
// (it times the call from its arrival, by its own clock).
constexpr absl::Duration kPeerDeadlineLead = absl::Seconds(1);

absl::Status DeadlineError() {
  return support::Rpc(absl::StatusCode::kDeadlineExceeded, std::string(support::DeadlineExceededError().message()));
}

// How the runtime reports a call that its context ended.
absl::Status ContextError(const support::Context& ctx) {
  if (ctx.Err().code() == absl::StatusCode::kDeadlineExceeded) return DeadlineError();
  return support::Rpc(absl::StatusCode::kCancelled, std::string(ctx.Err().message()));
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
  // The runtime, or the peer, may expire the call a moment before the
  // context's own timer: the context's deadline is waited out (or its end),
  // so that an attempt after this one finds it passed.
  if (status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED && deadline &&
      *deadline - absl::Now() <= kPeerDeadlineLead) {
    ctx_->WaitUntil(*deadline);
    return DeadlineError();
  }
  if (status.error_code() == grpc::StatusCode::CANCELLED && ctx_->Done()) return ContextError(*ctx_);
  return support::FromGrpc(status);
}

}  // namespace qv::clients
