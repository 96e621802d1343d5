// How tunneled calls end when the client breaks the protocol, cancels, or
// the handler fails.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunnel_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

using grpctunnel::v1::ClientToServer;

// Plays a table of bad frame sequences against one open tunnel, under both protocol revisions, and
// expects the same status for a violation whichever revision the call uses. A violation ends just
// its own call, so the next case can run on the same tunnel.
TEST_F(TunnelTest, ProtocolViolationsEndTheCall) {
  const std::string message = Bytes(Text("x"));
  struct Case {
    std::string name;
    std::vector<ClientToServer> frames;  // after new_stream
    int code;
    std::string text;
  };
  const std::int64_t id = 3;
  // The codes are gRPC status numbers: 3 is INVALID_ARGUMENT, 8 is RESOURCE_EXHAUSTED and 2 is
  // UNKNOWN. The size limit counts the announced size, not the data received: 4 * 1024 * 1024 + 1
  // gives 4194305, which is refused although a single byte came with it. In the (40/100) text the
  // first number is the data received so far and the second the size its envelope announced.
  const std::vector<Case> cases = {
      {"two requests on a unary rpc",
       {frames::WholeMessage(id, message), frames::WholeMessage(id, message)},
       3,
       "Already received request for non-client-stream method test.Echo/Say"},
      {"more data than the envelope",
       {frames::RequestMessage(id, 10, std::string(12, 'a'))},
       3,
       "received more data than indicated by request message envelope"},
      {"more data in a later chunk",
       {frames::RequestMessage(id, 10, std::string(6, 'a')), frames::MoreRequestData(id, std::string(6, 'b'))},
       3,
       "received more data than indicated by request message envelope"},
      {"envelope before the previous message finished",
       {frames::RequestMessage(id, 100, std::string(40, 'a')), frames::RequestMessage(id, 1, "b")},
       3,
       "received request message envelope before previous message finished (40/100)"},
      {"data before any envelope",
       {frames::MoreRequestData(id, "abc")},
       3,
       "never received envelope for request message"},
      {"frame without member", {frames::Empty(id)}, 2, "protocol error: unrecognized frame type"},
      {"message above the receive limit",
       {frames::RequestMessage(id, 4 * 1024 * 1024 + 1, "a")},
       8,
       "received message larger than max (4194305 vs. 4194304)"},
  };
  Open();
  // Without flow control a call's queue holds one frame: the handler must
  // be there to take the first before the second can be refused.
  for (auto revision : {grpctunnel::v1::REVISION_ONE, grpctunnel::v1::REVISION_ZERO}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (revision == grpctunnel::v1::REVISION_ZERO ? " (revision zero)" : ""));
      // The id stays 3 for the whole table, so a call that did not end properly would disturb the
      // next case. Revision zero has no flow control, hence its window of 0.
      tunnel_->Send(frames::NewStream(id, "/test.Echo/Say", peers::TunnelMetadata{}, revision,
                                      revision == grpctunnel::v1::REVISION_ZERO ? 0 : kInitialWindowSize));
      for (const auto& frame : c.frames) tunnel_->Send(frame);
      auto close = CloseOf(id);
      ASSERT_TRUE(close);
      EXPECT_EQ(close->status().code(), c.code);
      EXPECT_EQ(close->status().message(), c.text);
      // The id is free again once the call has ended.
    }
  }
}

// A size of 0 announces a message that is already complete, so no data frame needs to follow. Zero
// bytes are also the valid encoding of a StringValue holding an empty string, and the handler
// answers with the bare prefix.
TEST_F(TunnelTest, EmptyRequestMessageIsAWholeMessage) {
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Say"));
  tunnel_->Send(frames::RequestMessage(1, 0, ""));
  tunnel_->Send(frames::HalfClose(1));
  std::vector<ServerToClient> seen = FramesUntilClose(1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].response_message().data(), Bytes(Text("echo: ")));
}

// Cancels a call whose handler is still running, then checks both ends: the peer gets one close
// frame, and the handler finds the call finished.
TEST_F(TunnelTest, CancelFrameEndsTheCallOnce) {
  std::promise<std::pair<absl::Status, absl::Status>> after_end;
  echo_->hook = [&](CallStream& call) {
    call.context()->Wait();
    // The call has ended: trailers are ignored, and refused by the transport view.
    call.SetTrailer({{"late", {"x"}}});
    // Elements of a braced list are evaluated from left to right, so the trailer is tried before
    // the send. Both results travel back through the promise, because they arise in the handler
    // after the call has ended.
    after_end.set_value({SetTrailer(*call.context(), {{"late", {"y"}}}), call.SendMsg(Text("late"))});
    return absl::OkStatus();
  };
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook"));
  // The quiet spell also shows that opening a call sends no headers by itself. They come later,
  // just ahead of the close frame.
  ASSERT_TRUE(tunnel_->Quiet(1, absl::Milliseconds(50)));
  tunnel_->Send(frames::Cancel(1));
  std::vector<ServerToClient> seen = FramesUntilClose(1);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].has_response_headers());
  // The code is 2 (UNKNOWN), not gRPC's 1 for CANCELLED. The hook returns OK, but the status of
  // the cancelled context is what reaches the peer.
  EXPECT_EQ(seen[1].close_stream().status().code(), 2);
  EXPECT_EQ(seen[1].close_stream().status().message(), "context canceled");
  EXPECT_TRUE(seen[1].close_stream().response_trailers().md().empty());

  auto [trailer, late_send] = after_end.get_future().get();
  EXPECT_EQ(trailer.message(), "already finished");
  // Nothing of a call is sent after its end.
  EXPECT_EQ(late_send.message(), "context canceled");
  // A second cancel finds no active call under this id, so it must not produce another close
  // frame.
  tunnel_->Send(frames::Cancel(1));
  EXPECT_TRUE(tunnel_->Quiet(1, absl::Milliseconds(200)));
}

// The unrecognized frame ends the call while its handler waits on the context. The handler then
// tries three sends, which must fail without putting a frame on the tunnel.
TEST_F(TunnelTest, HandlerSendingAfterTheEndWritesNothing) {
  std::promise<std::vector<absl::Status>> sends;
  echo_->hook = [&](CallStream& call) {
    call.context()->Wait();
    std::vector<absl::Status> results;
    for (int i = 0; i < 3; ++i) results.push_back(call.SendMsg(Text("after")));
    sends.set_value(results);
    return absl::OkStatus();
  };
  Open();
  // Revision zero: without a window nothing else would hold the sends back.
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook", peers::TunnelMetadata{}, grpctunnel::v1::REVISION_ZERO));
  tunnel_->Send(frames::Empty(1));
  auto close = CloseOf(1);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->status().message(), "protocol error: unrecognized frame type");
  // Waiting for the promise makes sure that the three sends have been tried. The quiet check below
  // would prove nothing if it could run before them.
  for (const absl::Status& sent : sends.get_future().get()) EXPECT_FALSE(sent.ok());
  EXPECT_TRUE(tunnel_->Quiet(1, absl::Milliseconds(200)));
}

// The client sends no request and no half-close, so RecvMsg has nothing to return and the deadline
// is what ends its wait.
TEST_F(TunnelTest, ReadAfterTheDeadlineGivesTheContextError) {
  std::promise<absl::Status> read;
  echo_->hook = [&](CallStream& call) {
    google::protobuf::StringValue request;
    absl::Status status = call.RecvMsg(&request);
    read.set_value(status);
    return status;
  };
  Open();
  // In the gRPC timeout format the unit follows the number, and a small m means milliseconds, so
  // the call has 50 ms.
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook", peers::TunnelMetadata{{"grpc-timeout", {"50m"}}}));
  absl::Status status = read.get_future().get();
  EXPECT_EQ(status.code(), absl::StatusCode::kDeadlineExceeded);
  EXPECT_EQ(status.message(), "context deadline exceeded");
  auto close = CloseOf(1);
  ASSERT_TRUE(close);
  // The handler saw kDeadlineExceeded, which is 4 in gRPC, yet the peer gets 2 (UNKNOWN) with the
  // same text.
  EXPECT_EQ(close->status().code(), 2);
  EXPECT_EQ(close->status().message(), "context deadline exceeded");
}

// Keeps a chat call open while another call on the same tunnel throws. The exception has to become
// a status of the throwing call and leave the chat and the tunnel working.
TEST_F(TunnelTest, ThrowingHandlerEndsItsCallWithPanicOnly) {
  Open();
  peers::PeerCall chat(tunnel_, "/test.Echo/Chat");
  google::protobuf::StringValue echoed;
  ASSERT_TRUE(chat.Send(Text("one")));
  ASSERT_TRUE(chat.Receive(&echoed));
  EXPECT_EQ(echoed.value(), "echo: one");

  google::protobuf::StringValue response;
  grpc::Status thrown = peers::UnaryCall(tunnel_, "/test.Echo/Throw", Text("x"), &response);
  EXPECT_EQ(thrown.error_code(), grpc::StatusCode::INTERNAL);
  EXPECT_EQ(thrown.error_message(), "panic");

  // The second exchange uses the stream opened before the exception, so it fails if the throw took
  // down more than its own call.
  ASSERT_TRUE(chat.Send(Text("two")));
  ASSERT_TRUE(chat.Receive(&echoed));
  EXPECT_EQ(echoed.value(), "echo: two");
  chat.HalfClose();
  auto result = chat.Finish();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->status.ok());
}

TEST_F(TunnelTest, HandlerErrorsReachThePeerAsStatuses) {
  // The hook reads this on the handler's side while the test body writes it, hence the atomic. It
  // changes after the first call has closed, so each call sees one definite value.
  std::atomic<int> which{0};
  echo_->hook = [&](CallStream&) -> absl::Status {
    // A status made by support::Rpc keeps its code, so kNotFound arrives as 5. The plain absl
    // status below loses its code: kInternal would be 13, but the peer gets 2 (UNKNOWN). The
    // message text survives in both cases.
    if (which == 0) return support::Rpc(absl::StatusCode::kNotFound, "no such thing");
    return absl::InternalError("plain failure");
  };
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook"));
  auto marked = CloseOf(1);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->status().code(), 5);
  EXPECT_EQ(marked->status().message(), "no such thing");
  which = 1;
  tunnel_->Send(frames::NewStream(2, "/test.Echo/Hook"));
  auto plain = CloseOf(2);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status().code(), 2);
  EXPECT_EQ(plain->status().message(), "plain failure");
}

}  // namespace
}  // namespace qv::tunnel::fixtures
