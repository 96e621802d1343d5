// Writes of a tunnel whose cloud peer stops reading: the robot's senders are
// held back instead of buffering without bound, and a tunnel that breaks
// meanwhile fails every sender that waits.
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "tunnel_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

constexpr std::size_t kMessage = 64 * 1024;
constexpr std::uint64_t kTotal = 64ull << 20;
// Far above what gRPC's buffers and the socket's hold together.
constexpr std::uint64_t kBackedUpBound = 32ull << 20;

// Revision zero: no send window holds the sender back, only the tunnel.
void OpenUnwindowedCall(peers::PeerTunnel& tunnel, std::int64_t id) {
  tunnel.Send(frames::NewStream(id, "/test.Echo/Hook", peers::TunnelMetadata{}, grpctunnel::v1::REVISION_ZERO, 0));
}

// Handlers that send kTotal bytes each, counting what their sends took.
struct Senders {
  static constexpr int kSlots = 2;
  std::atomic<int> next{0};
  std::atomic<std::uint64_t> sent[kSlots] = {};
  std::promise<absl::Status> ended[kSlots];

  StreamHandler Handler() {
    return [this](CallStream& call) {
      const int slot = next++;
      google::protobuf::BytesValue chunk;
      chunk.set_value(std::string(kMessage, 's'));
      absl::Status status;
      for (std::uint64_t total = 0; total < kTotal && status.ok(); total += kMessage) {
        status = call.SendMsg(chunk);
        if (status.ok()) sent[slot] += kMessage;
      }
      ended[slot].set_value(status);
      return status;
    };
  }

  std::uint64_t Sent() const { return sent[0] + sent[1]; }

  // Waits until the senders have stopped making progress (bounded).
  void WaitUntilHeldBack() const {
    std::uint64_t before = Sent();
    for (int i = 0; i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::uint64_t now = Sent();
      if (now == before && now > 0) return;
      before = now;
    }
  }
};

class BackedUpTunnelTest : public TunnelTest {
 protected:
  // Opens `calls` sending calls on a tunnel whose peer reads nothing, and
  // waits until their senders are held back.
  void OpenBackedUp(int calls) {
    echo_->hook = senders_.Handler();
    Open();
    tunnel_->PauseReads();
    for (int id = 1; id <= calls; ++id) OpenUnwindowedCall(*tunnel_, id);
    senders_.WaitUntilHeldBack();
  }

  Senders senders_;
};

TEST_F(BackedUpTunnelTest, HoldsTheSenderUntilThePeerReadsAgain) {
  OpenBackedUp(1);
  EXPECT_GT(senders_.Sent(), 0u);
  EXPECT_LT(senders_.Sent(), kBackedUpBound);
  auto ended = senders_.ended[0].get_future();
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // Once the peer reads again, everything goes out, in order and whole.
  tunnel_->ResumeReads();
  std::uint64_t received = 0;
  std::optional<grpctunnel::v1::CloseStream> close;
  while (auto frame = tunnel_->Next(1)) {
    if (frame->has_response_message()) received += frame->response_message().data().size();
    if (frame->has_more_response_data()) received += frame->more_response_data().size();
    if (frame->has_close_stream()) {
      close = frame->close_stream();
      break;
    }
  }
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->has_status());
  // Each message's encoding adds a few bytes to its value.
  EXPECT_GE(received, kTotal);
  EXPECT_TRUE(ended.get().ok());
}

TEST_F(BackedUpTunnelTest, BreakingFailsEverySenderThatWaits) {
  OpenBackedUp(2);
  ASSERT_LT(senders_.Sent(), kBackedUpBound);

  tunnel_->Abort();
  for (auto& ended : senders_.ended) {
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(absl::ToChronoNanoseconds(peers::kTunnelWait)), std::future_status::ready);
    EXPECT_FALSE(future.get().ok());
  }
  auto result = ServeResult();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error.ok());
}

}  // namespace
}  // namespace qv::tunnel::fixtures
