#pragma once
// The deadline a tunneled call's request metadata asks for ("grpc-timeout").
#include <cstdint>
#include <optional>

#include "absl/time/time.h"
#include "support/context.h"

namespace qv::tunnel {

// The duration of the last "grpc-timeout" value: a decimal number with an
// optional sign, then one unit letter of "HMSmun". Nothing when there is no
// valid value. A product beyond the range of 64-bit nanoseconds saturates.
std::optional<absl::Duration> TimeoutFromHeaders(const support::Metadata& metadata);

}  // namespace qv::tunnel
