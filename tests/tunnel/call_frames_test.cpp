// The frames of tunneled calls, as the cloud end sees them.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunnel_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// Reads the answer one frame at a time to fix the order: window update, response headers, response
// message, close. A change that reorders or adds frames shows up at the exact step.
TEST_F(TunnelTest, UnaryCallFrameByFrame) {
  Open();
  const std::string request = Bytes(Text("hi"));
  tunnel_->Send(frames::NewStream(7, "/test.Echo/Say"));
  tunnel_->Send(frames::WholeMessage(7, request));

  // The request data is given back as the handler takes it; the handler
  // gets its request only once the client has half-closed.
  auto update = tunnel_->Next(7);
  ASSERT_TRUE(update);
  // The credit equals the encoded size, not the text length: "hi" takes a tag byte, a length byte
  // and two characters, so 4 bytes are given back.
  EXPECT_EQ(update->window_update(), request.size());
  // The request message is complete here, but the client could still send a second one. The unary
  // call therefore waits for the half-close before it answers.
  EXPECT_TRUE(tunnel_->Quiet(7, absl::Milliseconds(100)));
  tunnel_->Send(frames::HalfClose(7));

  auto headers = tunnel_->Next(7);
  ASSERT_TRUE(headers && headers->has_response_headers());
  EXPECT_THAT(headers->response_headers().md(), IsEmpty());

  auto message = tunnel_->Next(7);
  ASSERT_TRUE(message && message->has_response_message());
  const std::string expected = Bytes(Text("echo: hi"));
  // The announced size matches the data in this same frame, so the message is complete: "echo: hi"
  // has 8 characters and encodes to 10 bytes.
  EXPECT_EQ(message->response_message().size(), expected.size());
  EXPECT_EQ(message->response_message().data(), expected);

  auto close = tunnel_->Next(7);
  ASSERT_TRUE(close && close->has_close_stream());
  // Success is expressed by leaving the status out, not by sending one with code 0. The trailers
  // field is set even when it holds no entries.
  EXPECT_FALSE(close->close_stream().has_status());
  EXPECT_TRUE(close->close_stream().has_response_trailers());
  EXPECT_THAT(close->close_stream().response_trailers().md(), IsEmpty());

  EXPECT_TRUE(tunnel_->Quiet(7, absl::Milliseconds(100)));
}

TEST_F(TunnelTest, RevisionZeroCallHasNoWindowUpdates) {
  Open();
  // Revision zero goes with a window of 0. Under flow control that would stall the response, but
  // here it has no effect.
  tunnel_->Send(frames::NewStream(2, "/test.Echo/Say", peers::TunnelMetadata{}, grpctunnel::v1::REVISION_ZERO, 0));
  tunnel_->Send(frames::WholeMessage(2, Bytes(Text("zero"))));
  tunnel_->Send(frames::HalfClose(2));
  std::vector<ServerToClient> seen = FramesUntilClose(2);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].has_response_headers());
  EXPECT_EQ(seen[1].response_message().data(), Bytes(Text("echo: zero")));
  EXPECT_FALSE(seen[2].close_stream().has_status());
}

// Sends the method name with and without its leading slash. The stream and the context must both
// report the form without it.
TEST_F(TunnelTest, BothMethodNameFormsReachTheRpcWithoutLeadingSlash) {
  std::promise<std::pair<std::string, std::string>> seen;
  echo_->hook = [&](CallStream& call) {
    seen.set_value({call.Method(), MethodFromContext(*call.context())});
    return absl::OkStatus();
  };
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook"));
  EXPECT_EQ(seen.get_future().get(), std::make_pair(std::string("test.Echo/Hook"), std::string("test.Echo/Hook")));
  ASSERT_TRUE(CloseOf(1));

  // A promise can be set once and gives out one future, so the second call needs a fresh one. The
  // hook holds the variable by reference and picks up the new promise. The wait for the first
  // call's close comes before this assignment, so that the two calls do not share the variable.
  seen = {};
  tunnel_->Send(frames::NewStream(2, "test.Echo/Hook"));
  EXPECT_EQ(seen.get_future().get().first, "test.Echo/Hook");
  ASSERT_TRUE(CloseOf(2));
}

// Checks calls refused before a handler runs. Unlike a call that ran, they get no headers and no
// trailers, just a close frame with the reason.
TEST_F(TunnelTest, CallsThatFailToOpenGetOnlyCloseStream) {
  struct Case {
    std::string method;
    int revision;
    int code;
    std::string message;
  };
  // The texts quote the name without its leading slash, so both "" and "/" give a message that
  // starts with a space. A name without a slash between service and method is malformed (3,
  // INVALID_ARGUMENT). One slash too many still counts as well-formed and ends as 12
  // (UNIMPLEMENTED). The unsupported revision gives 14 (UNAVAILABLE), although its method exists.
  const std::vector<Case> cases = {
      {"test.Echo", 1, 3, "test.Echo is not a well-formed method name"},
      {"", 1, 3, " is not a well-formed method name"},
      {"/", 1, 3, " is not a well-formed method name"},
      {"/test.Echo/Nope", 1, 12, "test.Echo/Nope not implemented"},
      {"/no.Such/Say", 1, 12, "no.Such/Say not implemented"},
      {"/test.Echo/Say/extra", 1, 12, "test.Echo/Say/extra not implemented"},
      {"/test.Echo/Say", 2, 14, "server does not support protocol revision 2"},
  };
  Open();
  // Raised before use, so the seven cases take the ids 101 to 107, the range that the loop at the
  // end checks.
  std::int64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    ++id;
    tunnel_->Send(frames::NewStream(id, c.method, peers::TunnelMetadata{},
                                    static_cast<grpctunnel::v1::ProtocolRevision>(c.revision)));
    // Next is used here so that the close must be the very first frame of the call; a headers
    // frame ahead of it would fail the check.
    auto close = tunnel_->Next(id);
    ASSERT_TRUE(close && close->has_close_stream());
    EXPECT_EQ(close->close_stream().status().code(), c.code);
    EXPECT_EQ(close->close_stream().status().message(), c.message);
    EXPECT_FALSE(close->close_stream().has_response_trailers());
    // Later frames of the refused call are dropped.
    tunnel_->Send(frames::WholeMessage(id, Bytes(Text("x"))));
    tunnel_->Send(frames::HalfClose(id));
  }
  // The ids are checked after the last case, which gives a late reply to any of the dropped frames
  // time to show up.
  for (std::int64_t refused = 101; refused <= id; ++refused)
    EXPECT_TRUE(tunnel_->Quiet(refused, absl::Milliseconds(50)));
}

// Sends frames of several kinds for id 99, which was not opened. They must neither be answered nor
// harm the tunnel, and the ordinary call at the end shows that it still works.
TEST_F(TunnelTest, FramesForNoActiveCallAreDroppedSilently) {
  Open();
  for (auto frame : {frames::WholeMessage(99, "abc"), frames::MoreRequestData(99, "d"), frames::HalfClose(99),
                     frames::Cancel(99), frames::WindowUpdate(99, 10), frames::Empty(99)}) {
    tunnel_->Send(frame);
  }
  EXPECT_TRUE(tunnel_->Quiet(99, absl::Milliseconds(200)));
  google::protobuf::StringValue response;
  ASSERT_TRUE(peers::UnaryCall(tunnel_, "/test.Echo/Say", Text("still"), &response).ok());
  EXPECT_EQ(response.value(), "echo: still");
}

// Follows header state through a call: values can be added until the first message goes out, and
// after that SetHeader fails. Keys keep their upper-case letters on the way to the peer.
TEST_F(TunnelTest, HeadersAndTrailersKeepTheirKeys) {
  std::promise<absl::Status> second_header;
  echo_->hook = [&](CallStream& call) {
    EXPECT_TRUE(call.SetHeader({{"X-Key", {"a"}}}).ok());
    // The second call adds to the key instead of replacing it, so the peer sees "a" and "b" in the
    // order they were set.
    EXPECT_TRUE(call.SetHeader({{"X-Key", {"b"}}}).ok());
    // The first message takes the headers with it, which is why the SetHeader on the next line is
    // refused. Trailers can still be set, since they travel in the close frame.
    EXPECT_TRUE(call.SendMsg(Text("one")).ok());
    second_header.set_value(call.SetHeader({{"late", {"x"}}}));
    call.SetTrailer({{"Trailer-Key", {"t"}}});
    return absl::OkStatus();
  };
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook"));
  std::vector<ServerToClient> seen = FramesUntilClose(1);
  ASSERT_EQ(seen.size(), 3u);
  auto headers = peers::FromTunnelProto(seen[0].response_headers());
  EXPECT_THAT(headers, UnorderedElementsAre(Pair("X-Key", ElementsAre("a", "b"))));
  EXPECT_TRUE(seen[1].has_response_message());
  auto trailers = peers::FromTunnelProto(seen[2].close_stream().response_trailers());
  EXPECT_THAT(trailers, UnorderedElementsAre(Pair("Trailer-Key", ElementsAre("t"))));
  EXPECT_EQ(second_header.get_future().get().message(), "already sent headers");
}

// A unary handler gets a context and a request but no CallStream, so the free functions SetHeader
// and SetTrailer reach the call through the context.
TEST_F(TunnelTest, UnaryHandlerSetsHeadersThroughItsContext) {
  // The lambda is called on the spot, so a finished ServiceDesc is added, not a function that
  // builds one.
  extra_services_.push_back([] {
    ServiceDesc desc;
    desc.service_name = "test.Context";
    desc.methods.push_back(UnaryMethod<google::protobuf::Empty, google::protobuf::Empty>(
        "Headers", [](const support::Context::Ptr& context, const google::protobuf::Empty&) {
          EXPECT_EQ(MethodFromContext(*context), "test.Context/Headers");
          EXPECT_TRUE(SetHeader(*context, {{"h", {"1"}}}).ok());
          EXPECT_TRUE(SetTrailer(*context, {{"t", {"2"}}}).ok());
          return google::protobuf::Empty();
        }));
    return desc;
  }());
  Open();
  peers::PeerCall call(tunnel_, "/test.Context/Headers");
  ASSERT_TRUE(call.Send(google::protobuf::Empty()));
  call.HalfClose();
  auto result = call.Finish();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->status.ok());
  EXPECT_THAT(result->headers, UnorderedElementsAre(Pair("h", ElementsAre("1"))));
  EXPECT_THAT(result->trailers, UnorderedElementsAre(Pair("t", ElementsAre("2"))));
}

TEST_F(TunnelTest, RequestMetadataReachesTheCallWithItsCase) {
  std::promise<support::Metadata> incoming;
  std::promise<support::Metadata> tunnel_metadata;
  echo_->hook = [&](CallStream& call) {
    // Dereferencing copies the metadata into the promise, so the test can look at it after the
    // call and its context are gone.
    incoming.set_value(*call.context()->IncomingMetadata());
    tunnel_metadata.set_value(*call.context()->ValueAs<support::Metadata>(kTunnelMetadataIncomingContextKey));
    return absl::OkStatus();
  };
  // This metadata belongs to the tunnel itself, not to a call. The call sees it under its own
  // context key, apart from its request headers.
  Open({}, {}, {{"hostname", {"robot-1"}}, {"services", {R"({"a":"1"})"}}});
  EXPECT_EQ(tunnel_->MetadataValues("hostname"), std::vector<std::string>{"robot-1"});
  EXPECT_EQ(tunnel_->MetadataValues("services"), std::vector<std::string>{R"({"a":"1"})"});
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook", peers::TunnelMetadata{{"X-Mixed", {"1", "2"}}}));
  EXPECT_THAT(incoming.get_future().get(), UnorderedElementsAre(Pair("X-Mixed", ElementsAre("1", "2"))));
  // The tunnel's metadata holds one more entry than Open was given: the negotiation key is there
  // as well. An exact match also catches request headers leaking into this map.
  EXPECT_THAT(
      tunnel_metadata.get_future().get(),
      UnorderedElementsAre(Pair("hostname", ElementsAre("robot-1")), Pair("services", ElementsAre(R"({"a":"1"})")),
                           Pair("grpctunnel-negotiate", ElementsAre("on"))));
}

// With std::nullopt the frame carries no request headers. The handler must then see a null
// pointer, so code that reads IncomingMetadata has to check for it.
TEST_F(TunnelTest, CallWithoutRequestHeadersHasNoIncomingMetadata) {
  std::promise<bool> has_metadata;
  echo_->hook = [&](CallStream& call) {
    has_metadata.set_value(call.context()->IncomingMetadata() != nullptr);
    return absl::OkStatus();
  };
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook", std::nullopt));
  EXPECT_FALSE(has_metadata.get_future().get());
}

}  // namespace
}  // namespace qv::tunnel::fixtures
