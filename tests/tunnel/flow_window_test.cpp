// Send and receive windows of tunneled calls, through the cloud peer.
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunnel_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A message whose encoding is exactly `size` bytes.
google::protobuf::BytesValue Sized(std::size_t size) {
  google::protobuf::BytesValue message;
  // The encoding adds a tag byte and a length of one or more bytes, so the search starts at size
  // and goes down through the six nearest values. For 40000 it stops at 39996: one tag byte and
  // three length bytes make up the rest. The check value <= size and the break at 0 guard the
  // unsigned counter against wrapping. Some sizes cannot be hit, such as 1, and those give an
  // empty message.
  for (std::size_t value = size; value + 6 > size && value <= size; --value) {
    message.set_value(std::string(value, 'w'));
    if (message.ByteSizeLong() == size) return message;
    if (value == 0) break;
  }
  message.clear_value();
  return message;
}

// The data lengths of the next `count` response chunks of call `id`.
std::vector<std::size_t> ReadChunks(peers::PeerTunnel& tunnel, std::int64_t id, std::size_t count) {
  std::vector<std::size_t> chunks;
  // Frames of other kinds are skipped. The result is shorter than count if no frame comes or the
  // call closes, and that close frame is then used up. A count of 0 reads nothing.
  while (chunks.size() < count) {
    auto frame = tunnel.Next(id);
    if (!frame) break;
    if (frame->has_response_message()) chunks.push_back(frame->response_message().data().size());
    if (frame->has_more_response_data()) chunks.push_back(frame->more_response_data().size());
    if (frame->has_close_stream()) break;
  }
  return chunks;
}

// One run of a sender against a fixed window: what it writes before it stalls, the updates the
// peer sends, and what those updates set free.
struct WindowCase {
  std::string name;
  std::uint32_t window;
  std::vector<std::size_t> messages;
  std::vector<std::size_t> before_stall;
  std::vector<std::uint32_t> updates;
  std::vector<std::size_t> released;  // exactly what the updates release
  bool done_after_release;
};

TEST_F(TunnelTest, SendWindowStallsTheSenderAndAnUpdateReleasesExactly) {
  // In the first case the messages add up to 65537 bytes, one more than the window, so the last
  // byte waits for an update of 1. In the last case the update of 0 must not release the empty
  // message, but the update of 1 does.
  const std::vector<WindowCase> cases = {
      {"40000 and 25537 bytes in 65536", 65536, {40000, 25537}, {16384, 16384, 7232, 16384, 9152}, {1}, {1}, true},
      {"30000 bytes in 10000", 10000, {30000}, {10000}, {5000}, {5000}, false},
      {"an empty message waits for window", 0, {0}, {}, {0, 1}, {0}, true},
  };
  // The hook reads this by reference. It is filled before a stream is opened and left alone until
  // that call has closed, so the handler does not see it change.
  std::vector<std::size_t> messages;
  echo_->hook = [&](CallStream& call) {
    for (std::size_t size : messages) {
      if (absl::Status sent = call.SendMsg(Sized(size)); !sent.ok()) return sent;
    }
    return absl::OkStatus();
  };
  Open();
  std::int64_t id = 0;
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    messages = c.messages;
    ++id;
    tunnel_->Send(
        frames::NewStream(id, "/test.Echo/Hook", peers::TunnelMetadata{}, grpctunnel::v1::REVISION_ONE, c.window));
    // Headers arrive even with a window of 0, so they are not held back by flow control.
    auto headers = tunnel_->Next(id);
    ASSERT_TRUE(headers && headers->has_response_headers());
    EXPECT_THAT(ReadChunks(*tunnel_, id, c.before_stall.size()), ElementsAreArray(c.before_stall));
    // The sender waits: nothing more comes.
    EXPECT_TRUE(tunnel_->Quiet(id, absl::Milliseconds(200)));
    for (std::uint32_t update : c.updates) tunnel_->Send(frames::WindowUpdate(id, update));
    EXPECT_THAT(ReadChunks(*tunnel_, id, c.released.size()), ElementsAreArray(c.released));
    if (!c.done_after_release) {
      EXPECT_TRUE(tunnel_->Quiet(id, absl::Milliseconds(200)));
      // Enough window for the rest.
      tunnel_->Send(frames::WindowUpdate(id, 1 << 20));
    }
    auto close = CloseOf(id);
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->has_status());
  }
}

TEST_F(TunnelTest, EmptyMessageIsOneFrameAnnouncingSizeZero) {
  echo_->hook = [](CallStream& call) { return call.SendMsg(google::protobuf::BytesValue()); };
  Open();
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook"));
  std::vector<ServerToClient> seen = FramesUntilClose(1);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[1].has_response_message());
  // The peer needs this frame to tell an empty message from no message at all, so it is sent
  // although it carries no data.
  EXPECT_EQ(seen[1].response_message().size(), 0u);
  EXPECT_THAT(seen[1].response_message().data(), IsEmpty());
}

TEST_F(TunnelTest, RequestDataBeyondTheReceiveWindowEndsTheCall) {
  OpenCallThatReadsNothing(1);
  // The data fills the receive window exactly, which is still allowed. The envelope announces
  // 70000, so the extra byte sent next fits the message and the error can come just from the
  // window.
  tunnel_->Send(frames::RequestMessage(1, 70000, std::string(65536, 'r')));
  EXPECT_TRUE(tunnel_->Quiet(1, absl::Milliseconds(200)));
  tunnel_->Send(frames::MoreRequestData(1, "r"));
  auto close = CloseOf(1);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->status().code(), 8);
  EXPECT_EQ(close->status().message(), "flow control window exceeded");
}

TEST_F(TunnelTest, FloodOfEmptyRequestFramesEndsTheCall) {
  OpenCallThatReadsNothing(1);
  // The frames carry no data and so leave the window untouched. The loop sends one frame more than
  // the cap of 131072, and that last one ends the call.
  for (std::size_t i = 0; i <= kMaxQueuedFrames; ++i) tunnel_->Send(frames::RequestMessage(1, 0, ""));
  auto close = CloseOf(1);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->status().code(), 8);
  EXPECT_EQ(close->status().message(), "flow control: more than 131072 frames queued");
}

// Moves more data than fits in one window, which works only if both ends keep giving window back
// while a transfer is running.
TEST_F(TunnelTest, LargeTransfersFlowBothWays) {
  Open();
  peers::PeerCall download(tunnel_, "/test.Echo/Download");
  google::protobuf::UInt32Value size;
  size.set_value(1000000);
  ASSERT_TRUE(download.Send(size));
  download.HalfClose();
  std::size_t received = 0;
  // Receive hands out serialized messages and returns nothing when the stream has no more, which
  // ends the loop. The sum counts payload bytes, without the encoding around each chunk.
  while (auto message = download.Receive()) {
    google::protobuf::BytesValue chunk;
    ASSERT_TRUE(chunk.ParseFromString(*message));
    received += chunk.value().size();
  }
  EXPECT_EQ(received, 1000000u);

  peers::PeerCall chat(tunnel_, "/test.Echo/Chat");
  // This one message is about three times the 65536-byte receive window. The data has to be
  // credited before the message is complete, or the send would stall for good.
  const std::string big(200000, 'c');
  ASSERT_TRUE(chat.Send(Text(big)));
  google::protobuf::StringValue echoed;
  ASSERT_TRUE(chat.Receive(&echoed));
  EXPECT_EQ(echoed.value(), "echo: " + big);
  chat.HalfClose();
  auto result = chat.Finish();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->status.ok());
}

}  // namespace
}  // namespace qv::tunnel::fixtures
