#pragma once
// Builders for the frames the cloud end of a tunnel sends.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "grpctunnel/v1/tunnel.pb.h"

namespace qv::peers {

// Tunnel metadata: key to values, keys kept as given.
using TunnelMetadata = std::map<std::string, std::vector<std::string>>;

grpctunnel::v1::Metadata ToTunnelProto(const TunnelMetadata& metadata);
TunnelMetadata FromTunnelProto(const grpctunnel::v1::Metadata& metadata);

namespace frames {

using grpctunnel::v1::ClientToServer;

ClientToServer NewStream(std::int64_t stream_id, std::string method,
                         std::optional<TunnelMetadata> headers = TunnelMetadata{},
                         grpctunnel::v1::ProtocolRevision revision = grpctunnel::v1::REVISION_ONE,
                         std::uint32_t window = 65536);
ClientToServer RequestMessage(std::int64_t stream_id, std::uint32_t size, std::string data);
// The whole message in one request_message frame.
ClientToServer WholeMessage(std::int64_t stream_id, std::string data);
ClientToServer MoreRequestData(std::int64_t stream_id, std::string data);
ClientToServer HalfClose(std::int64_t stream_id);
ClientToServer Cancel(std::int64_t stream_id);
ClientToServer WindowUpdate(std::int64_t stream_id, std::uint32_t n);
// A frame with no member set.
ClientToServer Empty(std::int64_t stream_id);

}  // namespace frames
}  // namespace qv::peers
