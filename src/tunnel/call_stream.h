#pragma once
// What a service handler sees of one tunneled call.
#include <memory>
#include <string>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "support/context.h"

namespace qv::tunnel {

using support::Metadata;

class CallStream {
 public:
  virtual ~CallStream() = default;

  // The call's context: incoming request metadata, deadline, cancellation.
  virtual const support::Context::Ptr& context() const = 0;
  // The method path without its leading slash, "pkg.Service/Method".
  virtual const std::string& Method() const = 0;

  // Merge into the pending response headers; SendHeader also sends them.
  // Both fail with "already sent headers" once the headers are out.
  virtual absl::Status SetHeader(const Metadata& metadata) = 0;
  virtual absl::Status SendHeader(const Metadata& metadata) = 0;
  // Merges into the trailers; does nothing once the call has ended.
  virtual void SetTrailer(const Metadata& metadata) = 0;

  virtual absl::Status SendMsg(const google::protobuf::Message& message) = 0;
  // Fills `message` with the next request. EndOfStream() once the client
  // has half-closed and every request has been read.
  virtual absl::Status RecvMsg(google::protobuf::Message* message) = 0;
};

// The call as the header, trailer and method-name helpers below find it in
// a handler's context.
class ServerTransportStream {
 public:
  virtual ~ServerTransportStream() = default;
  virtual std::string Method() const = 0;
  virtual absl::Status SetHeader(const Metadata& metadata) const = 0;
  virtual absl::Status SendHeader(const Metadata& metadata) const = 0;
  // Fails with "already finished" once the call has ended.
  virtual absl::Status SetTrailer(const Metadata& metadata) const = 0;
};

inline constexpr support::ContextKey kServerTransportStreamKey{"server transport stream"};

// The helpers fail when the context belongs to no call.
absl::Status SetHeader(const support::Context& context, const Metadata& metadata);
absl::Status SendHeader(const support::Context& context, const Metadata& metadata);
absl::Status SetTrailer(const support::Context& context, const Metadata& metadata);
// Empty when the context belongs to no call.
std::string MethodFromContext(const support::Context& context);

}  // namespace qv::tunnel
