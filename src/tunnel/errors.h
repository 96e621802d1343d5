#pragma once
// Errors the tunnel hands to handlers and to the code that serves it.
#include <cstddef>
#include <cstdint>

#include "absl/status/status.h"

namespace qv::tunnel {

// The end of a stream: the client has half-closed, or the tunnel was ended
// cleanly. A peer that is given it as a final status sees Unknown "EOF".
absl::Status EndOfStream();
bool IsEndOfStream(const absl::Status& status);

// ResourceExhausted "flow control window exceeded": request data beyond a
// call's receive window.
absl::Status WindowExceededError();

// ResourceExhausted "flow control: more than N frames queued": a call's
// queue of request frames is full.
absl::Status QueuedFramesExceededError(std::size_t maximum);

// ResourceExhausted "too many concurrent calls on the tunnel (at most N)":
// a new call past the tunnel's limit.
absl::Status TooManyCallsError(std::size_t maximum);

// ResourceExhausted "tunnel holds more than N bytes queued": the call whose
// frame or message would pass the tunnel's budget.
absl::Status HeldBytesExceededError(std::size_t maximum);

// ResourceExhausted "no thread can be started for the call".
absl::Status NoThreadError();

// ResourceExhausted "serialized message is too large: N bytes > maximum M bytes".
absl::Status MessageTooLargeError(std::uint64_t size, std::uint64_t maximum);

}  // namespace qv::tunnel
