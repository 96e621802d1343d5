/*
 * Describes a service whose handlers cover plain replies, a thrown exception, bulk output and an
 * open-ended conversation. Desc() gathers them into a ServiceDesc for a tunnel server to register.
 * Most handlers keep no state, but the Hook entry points back to its EchoService, which must
 * outlive the description and stay at its address.
 */
#pragma once
// "test.Echo", the small service the tunnel's tests and its fuzz target
// serve through the tunnel.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include <google/protobuf/wrappers.pb.h>

#include "support/context.h"
#include "tunnel/errors.h"
#include "tunnel/service.h"

namespace qv::testkit {

inline google::protobuf::StringValue Text(std::string value) {
  google::protobuf::StringValue message;
  message.set_value(std::move(value));
  return message;
}

// "test.Echo": Say (unary), Throw (unary, throws), Download (server stream
// of `value` bytes in messages of at most 40000), Chat (bidirectional
// echo), and Hook (server stream), whose body each test sets.
class EchoService {
 public:
  // Until a test replaces it, the stream ends at once with OK and the request is left unread.
  tunnel::StreamHandler hook = [](tunnel::CallStream&) { return absl::OkStatus(); };

  tunnel::ServiceDesc Desc() {
    tunnel::ServiceDesc desc;
    desc.service_name = "test.Echo";
    desc.metadata = "test/echo.proto";
    desc.methods.push_back(tunnel::UnaryMethod<google::protobuf::StringValue, google::protobuf::StringValue>(
        "Say", [](const support::Context::Ptr& context, const google::protobuf::StringValue& request) {
          return Text("echo: " + request.value());
        }));
    // The lambda needs its return type spelled out: its body only throws, so the deduced type
    // would be void.
    desc.methods.push_back(tunnel::UnaryMethod<google::protobuf::StringValue, google::protobuf::StringValue>(
        "Throw",
        [](const support::Context::Ptr&, const google::protobuf::StringValue&)
            -> absl::StatusOr<google::protobuf::StringValue> { throw std::runtime_error("handler failed"); }));
    desc.streams.push_back({"Download", &EchoService::Download, true, false});
    desc.streams.push_back({"Chat", &EchoService::Chat, true, true});
    // The member is looked up at call time, so a hook set after Desc() still takes effect.
    desc.streams.push_back({"Hook", [this](tunnel::CallStream& call) { return hook(call); }, true, false});
    return desc;
  }

 private:
  static absl::Status Download(tunnel::CallStream& call) {
    google::protobuf::UInt32Value request;
    if (absl::Status received = call.RecvMsg(&request); !received.ok()) return received;
    std::uint32_t left = request.value();
    // A request for 100000 gives messages of 40000, 40000 and 20000 bytes; a request for 0 sends
    // none and ends with OK.
    while (left > 0) {
      const std::uint32_t size = std::min<std::uint32_t>(left, 40000);
      google::protobuf::BytesValue chunk;
      chunk.set_value(std::string(size, 'd'));
      if (absl::Status sent = call.SendMsg(chunk); !sent.ok()) return sent;
      left -= size;
    }
    return absl::OkStatus();
  }

  static absl::Status Chat(tunnel::CallStream& call) {
    for (;;) {
      google::protobuf::StringValue message;
      absl::Status received = call.RecvMsg(&message);
      // The end of the client's messages is the normal way out and becomes OK; other receive
      // errors end the call with their own status.
      if (!received.ok()) return tunnel::IsEndOfStream(received) ? absl::OkStatus() : received;
      if (absl::Status sent = call.SendMsg(Text("echo: " + message.value())); !sent.ok()) return sent;
    }
  }
};

}  // namespace qv::testkit
