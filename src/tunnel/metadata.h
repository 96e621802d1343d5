#pragma once
// gRPC metadata and its form in tunnel frames.
#include <cstddef>

#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"

namespace qv::tunnel {

grpctunnel::v1::Metadata ToProto(const support::Metadata& metadata);
support::Metadata FromProto(const grpctunnel::v1::Metadata& metadata);

// The bytes of its keys and values.
std::size_t MetadataBytes(const support::Metadata& metadata);

// Appends the values of `more` after those already held, key by key.
void MergeInto(support::Metadata& target, const support::Metadata& more);

}  // namespace qv::tunnel
