/*
 * Lets a handler that holds only its context set headers and trailers or read the method name, by
 * forwarding to the stream stored there under kServerTransportStreamKey.
 */
#include "tunnel/call_stream.h"

namespace qv::tunnel {
namespace {

// Null when the context carries no stream, so each helper tests it before use.
std::shared_ptr<const ServerTransportStream> StreamOf(const support::Context& context) {
  return context.ValueAs<ServerTransportStream>(kServerTransportStreamKey);
}

absl::Status NoStream() { return absl::InternalError("failed to fetch the stream from the context"); }

}  // namespace

absl::Status SetHeader(const support::Context& context, const Metadata& metadata) {
  auto stream = StreamOf(context);
  return stream ? stream->SetHeader(metadata) : NoStream();
}

absl::Status SendHeader(const support::Context& context, const Metadata& metadata) {
  auto stream = StreamOf(context);
  return stream ? stream->SendHeader(metadata) : NoStream();
}

absl::Status SetTrailer(const support::Context& context, const Metadata& metadata) {
  auto stream = StreamOf(context);
  return stream ? stream->SetTrailer(metadata) : NoStream();
}

// With no status to return, a missing stream shows only as an empty string.
std::string MethodFromContext(const support::Context& context) {
  auto stream = StreamOf(context);
  return stream ? stream->Method() : std::string();
}

}  // namespace qv::tunnel
