/*
 * Builds each frame from a base that carries just the stream id, then fills in the one member that
 * gives the frame its kind. Nothing here checks sizes, order or stream state, so a test can build
 * sequences that break the protocol. The two metadata converters map between the header's plain
 * map and the protobuf form.
 */
#include "peers/tunnel_frames.h"

namespace qv::peers {

grpctunnel::v1::Metadata ToTunnelProto(const TunnelMetadata& metadata) {
  grpctunnel::v1::Metadata proto;
  for (const auto& [key, values] : metadata) {
    // Indexing creates the entry before any value is added, so a key with no values still reaches
    // the proto.
    auto& val = *(*proto.mutable_md())[key].mutable_val();
    val.Add(values.begin(), values.end());
  }
  return proto;
}

TunnelMetadata FromTunnelProto(const grpctunnel::v1::Metadata& metadata) {
  TunnelMetadata result;
  for (const auto& [key, values] : metadata.md()) result[key].assign(values.val().begin(), values.val().end());
  return result;
}

namespace frames {
namespace {

ClientToServer For(std::int64_t stream_id) {
  ClientToServer frame;
  frame.set_stream_id(stream_id);
  return frame;
}

}  // namespace

ClientToServer NewStream(std::int64_t stream_id, std::string method, std::optional<TunnelMetadata> headers,
                         grpctunnel::v1::ProtocolRevision revision, std::uint32_t window) {
  ClientToServer frame = For(stream_id);
  auto& open = *frame.mutable_new_stream();
  open.set_method_name(std::move(method));
  // Absent headers leave the field unset, while an empty map sets it to an empty message; the
  // receiver can tell the two apart.
  if (headers) *open.mutable_request_headers() = ToTunnelProto(*headers);
  open.set_initial_window_size(window);
  open.set_protocol_revision(revision);
  return frame;
}

// The announced size is independent of the data: 40000 with 16384 bytes leaves 23616 for
// MoreRequestData frames.
ClientToServer RequestMessage(std::int64_t stream_id, std::uint32_t size, std::string data) {
  ClientToServer frame = For(stream_id);
  frame.mutable_request_message()->set_size(size);
  frame.mutable_request_message()->set_data(std::move(data));
  return frame;
}

ClientToServer WholeMessage(std::int64_t stream_id, std::string data) {
  // Taken before the move, since argument evaluation order is unspecified.
  const auto size = static_cast<std::uint32_t>(data.size());
  return RequestMessage(stream_id, size, std::move(data));
}

ClientToServer MoreRequestData(std::int64_t stream_id, std::string data) {
  ClientToServer frame = For(stream_id);
  frame.set_more_request_data(std::move(data));
  return frame;
}

ClientToServer HalfClose(std::int64_t stream_id) {
  ClientToServer frame = For(stream_id);
  // Touching the mutable member is enough to mark it present; it has no content to set.
  frame.mutable_half_close();
  return frame;
}

ClientToServer Cancel(std::int64_t stream_id) {
  ClientToServer frame = For(stream_id);
  frame.mutable_cancel();
  return frame;
}

ClientToServer WindowUpdate(std::int64_t stream_id, std::uint32_t n) {
  ClientToServer frame = For(stream_id);
  frame.set_window_update(n);
  return frame;
}

ClientToServer Empty(std::int64_t stream_id) { return For(stream_id); }

}  // namespace frames
}  // namespace qv::peers
