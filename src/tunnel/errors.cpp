/*
 * Builds the statuses that end a stream or refuse work over a limit. The limit errors are
 * ResourceExhausted made through support::Rpc, while the end of a stream is a bare absl status
 * that IsEndOfStream tells apart.
 */
#include "tunnel/errors.h"

#include "absl/strings/str_format.h"
#include "support/status.h"

namespace qv::tunnel {
namespace {

constexpr char kEndOfStreamText[] = "EOF";

}  // namespace

// Must stay outside support::Rpc: IsEndOfStream needs support::IsCode to report kUnknown for it.
absl::Status EndOfStream() { return absl::OutOfRangeError(kEndOfStreamText); }

bool IsEndOfStream(const absl::Status& status) {
  // Unmarked: a peer's OutOfRange "EOF" status is not the end of a stream.
  return status.code() == absl::StatusCode::kOutOfRange && status.message() == kEndOfStreamText &&
         support::IsCode(status, absl::StatusCode::kUnknown);
}

absl::Status WindowExceededError() {
  // Built once on first use and never deleted, so it stays valid during static destruction;
  // callers get a copy.
  static const absl::Status* const error =
      new absl::Status(support::Rpc(absl::StatusCode::kResourceExhausted, "flow control window exceeded"));
  return *error;
}

// Accept passes its limit, not the queue length: with 131072 frames queued, the next one gets
// "more than 131072".
absl::Status QueuedFramesExceededError(std::size_t maximum) {
  return support::Rpc(absl::StatusCode::kResourceExhausted,
                     absl::StrFormat("flow control: more than %d frames queued", maximum));
}

absl::Status TooManyCallsError(std::size_t maximum) {
  return support::Rpc(absl::StatusCode::kResourceExhausted,
                     absl::StrFormat("too many concurrent calls on the tunnel (at most %d)", maximum));
}

absl::Status HeldBytesExceededError(std::size_t maximum) {
  return support::Rpc(absl::StatusCode::kResourceExhausted,
                     absl::StrFormat("tunnel holds more than %d bytes queued", maximum));
}

absl::Status NoThreadError() {
  return support::Rpc(absl::StatusCode::kResourceExhausted, "no thread can be started for the call");
}

absl::Status MessageTooLargeError(std::uint64_t size, std::uint64_t maximum) {
  return support::Rpc(absl::StatusCode::kResourceExhausted,
                     absl::StrFormat("serialized message is too large: %d bytes > maximum %d bytes", size, maximum));
}

}  // namespace qv::tunnel
