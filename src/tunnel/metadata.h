#pragma once
// gRPC metadata and its form in tunnel frames.
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"

namespace qv::tunnel {

grpctunnel::v1::Metadata ToProto(const support::Metadata& metadata);
support::Metadata FromProto(const grpctunnel::v1::Metadata& metadata);

// Appends the values of `more` after those already held, key by key.
void MergeInto(support::Metadata& target, const support::Metadata& more);

}  // namespace qv::tunnel
