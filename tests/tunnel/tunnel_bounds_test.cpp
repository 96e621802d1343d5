// What one tunnel may hold at once: open calls, bytes queued across its
// calls, and threads. The call that passes a bound ends with
// RESOURCE_EXHAUSTED; the tunnel and its other calls go on.
#include <thread>

#include <google/protobuf/wrappers.pb.h>
#include <gtest/gtest.h>

#include "absl/strings/str_format.h"
#include "absl/synchronization/notification.h"

#include "testkit/proc_kb.h"
#include "tunnel/tasks.h"
#include "tunnel/tick_watch.h"
#include "tunnel/tunnel_budget.h"
#include "tunnel_fixture.h"

namespace qv::tunnel::fixtures {
namespace {

constexpr int kResourceExhausted = 8;
constexpr int kUnknown = 2;  // a cancel frame's "context canceled"

TunnelOption Bounds(std::size_t calls, std::size_t bytes) {
  return [calls, bytes](TunnelOpts& opts) {
    opts.max_concurrent_calls = calls;
    opts.max_held_bytes = bytes;
  };
}

class TunnelBoundsTest : public TunnelTest {
 protected:
  // Opens the tunnel; Hook takes no message and runs until its call ends.
  void OpenWithBounds(std::size_t calls, std::size_t bytes) {
    echo_->hook = [](CallStream& call) {
      call.context()->Wait();
      return absl::OkStatus();
    };
    Open({}, {Bounds(calls, bytes)});
  }

  void ExpectClosedWith(std::int64_t id, int code, const std::string& message) {
    std::optional<grpctunnel::v1::CloseStream> close = CloseOf(id);
    ASSERT_TRUE(close) << "call " << id;
    EXPECT_EQ(close->status().code(), code) << "call " << id;
    EXPECT_EQ(close->status().message(), message) << "call " << id;
  }

  // Queues `count` empty request messages on call `id`.
  void QueueEmptyMessages(std::int64_t id, int count) {
    for (int i = 0; i < count; ++i) tunnel_->Send(frames::RequestMessage(id, 0, ""));
  }
};

TEST_F(TunnelBoundsTest, CallsPastTheLimitAreRefusedWhileTheOthersRunOn) {
  OpenWithBounds(3, kMaxHeldBytes);
  for (std::int64_t id = 1; id <= 3; ++id) tunnel_->Send(frames::NewStream(id, "/test.Echo/Hook"));

  tunnel_->Send(frames::NewStream(4, "/test.Echo/Hook"));
  const std::vector<ServerToClient> refused = FramesUntilClose(4);
  ASSERT_EQ(refused.size(), 1u) << "a refused call gets its close_stream only";
  EXPECT_EQ(refused[0].close_stream().status().code(), kResourceExhausted);
  EXPECT_EQ(refused[0].close_stream().status().message(), "too many concurrent calls on the tunnel (at most 3)");

  // A call that has ended gives its place back.
  tunnel_->Send(frames::Cancel(1));
  ExpectClosedWith(1, kUnknown, "context canceled");
  std::optional<grpctunnel::v1::CloseStream> answered;
  for (std::int64_t id = 10; id < 510 && !answered; ++id) {
    tunnel_->SendAll({frames::NewStream(id, "/test.Echo/Say"), frames::WholeMessage(id, Bytes(Text("x"))),
                      frames::HalfClose(id)});
    std::optional<grpctunnel::v1::CloseStream> close = CloseOf(id);
    ASSERT_TRUE(close);
    if (!close->has_status()) answered = close;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(answered) << "the cancelled call's place never came back";

  // The calls that were open all along are untouched.
  for (std::int64_t id : {2, 3}) {
    EXPECT_TRUE(tunnel_->Quiet(id, absl::Milliseconds(50)));
    tunnel_->Send(frames::Cancel(id));
    ExpectClosedWith(id, kUnknown, "context canceled");
  }
}

TEST_F(TunnelBoundsTest, QueuedFramesPastTheBudgetEndTheCallThatPassesIt) {
  // Room for three calls and 100 empty frames over all of them.
  const std::size_t opening = frames::NewStream(1, "/test.Echo/Hook").new_stream().ByteSizeLong();
  const std::size_t budget = 3 * opening + 100 * kQueuedFrameOverhead;
  OpenWithBounds(kMaxConcurrentCalls, budget);
  for (std::int64_t id = 1; id <= 3; ++id) tunnel_->Send(frames::NewStream(id, "/test.Echo/Hook"));

  QueueEmptyMessages(1, 60);
  QueueEmptyMessages(2, 41);
  ExpectClosedWith(2, kResourceExhausted, absl::StrFormat("tunnel holds more than %d bytes queued", budget));
  // The ended call's frames are given back: the third call's 40 fit.
  QueueEmptyMessages(3, 40);
  for (std::int64_t id : {1, 3}) {
    EXPECT_TRUE(tunnel_->Quiet(id, absl::Milliseconds(100))) << "call " << id;
    tunnel_->Send(frames::Cancel(id));
    ExpectClosedWith(id, kUnknown, "context canceled");
  }
}

TEST_F(TunnelBoundsTest, WhatACallHoldsCountsAgainstTheBudget) {
  constexpr std::size_t kBudget = 32 * 1024;
  OpenWithBounds(kMaxConcurrentCalls, kBudget);
  const std::string exceeded = absl::StrFormat("tunnel holds more than %d bytes queued", kBudget);

  // Its metadata, held for the call's life.
  tunnel_->Send(frames::NewStream(4, "/test.Echo/Hook", peers::TunnelMetadata{{"big", {std::string(kBudget, 'h')}}}));
  const std::vector<ServerToClient> refused = FramesUntilClose(4);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].close_stream().status().code(), kResourceExhausted);
  EXPECT_EQ(refused[0].close_stream().status().message(), exceeded);

  // A request put together chunk by chunk by a reading handler (without
  // flow control, so only the budget stops it).
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Chat", peers::TunnelMetadata{}, grpctunnel::v1::REVISION_ZERO, 0));
  tunnel_->Send(frames::RequestMessage(1, 1 << 20, std::string(16384, 'a')));
  for (int chunk = 0; chunk < 8; ++chunk) tunnel_->Send(frames::MoreRequestData(1, std::string(16384, 'b')));
  ExpectClosedWith(1, kResourceExhausted, exceeded);

  // A response larger than the budget is refused to its handler.
  google::protobuf::UInt32Value size;
  size.set_value(40000);
  tunnel_->SendAll(
      {frames::NewStream(2, "/test.Echo/Download"), frames::WholeMessage(2, Bytes(size)), frames::HalfClose(2)});
  ExpectClosedWith(2, kResourceExhausted, exceeded);

  // Within the budget the same calls are served.
  size.set_value(20000);
  tunnel_->SendAll(
      {frames::NewStream(3, "/test.Echo/Download"), frames::WholeMessage(3, Bytes(size)), frames::HalfClose(3)});
  std::optional<grpctunnel::v1::CloseStream> close = CloseOf(3);
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->has_status()) << close->status().message();
}

TEST_F(TunnelBoundsTest, AnEndedCallGivesItsBytesBackBeforeItsCloseStream) {
  const peers::TunnelMetadata large{{"big", {std::string(20000, 'h')}}};
  const std::size_t opening = frames::NewStream(1, "/test.Echo/Hook", large).new_stream().ByteSizeLong();
  // Room for one such opening at a time.
  OpenWithBounds(kMaxConcurrentCalls, opening + opening / 2);
  // The handlers run on after their call has ended, until released.
  auto release = std::make_shared<absl::Notification>();
  echo_->hook = [release](CallStream& call) {
    call.context()->Wait();
    release->WaitForNotificationWithTimeout(absl::Seconds(60));
    return absl::OkStatus();
  };
  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook", large));
  tunnel_->Send(frames::Cancel(1));
  ExpectClosedWith(1, kUnknown, "context canceled");

  // A call opened once the first one's end is seen finds its bytes back,
  // though its handler still runs.
  tunnel_->Send(frames::NewStream(2, "/test.Echo/Hook", large));
  tunnel_->Send(frames::Cancel(2));
  ExpectClosedWith(2, kUnknown, "context canceled");
  release->Notify();
}

TEST_F(TunnelBoundsTest, RefusalsToAPeerThatReadsNothingTakeNoThreadEach) {
  OpenWithBounds(kMaxConcurrentCalls, kMaxHeldBytes);
  tunnel_->PauseReads();
  // Each refusal repeats the method name: far more than the transport's
  // buffers hold, so that the robot's writes back up.
  const std::string method = "/test.Echo/" + std::string(8192, 'm');
  constexpr int kCalls = 2000;
  const long threads_before = testkit::ProcKb(getpid(), "status", "Threads");
  for (int id = 1; id <= kCalls; ++id) tunnel_->Send(frames::NewStream(id, method));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(testkit::ProcKb(getpid(), "status", "Threads") - threads_before, 20);

  tunnel_->ResumeReads();
  for (int id = 1; id <= kCalls; ++id) {
    std::optional<grpctunnel::v1::CloseStream> close = CloseOf(id);
    ASSERT_TRUE(close) << "call " << id;
    ASSERT_EQ(close->status().code(), 12) << "call " << id;
  }
}

// Puts the task limit back however the test ends.
class ScopedTaskThreadLimit {
 public:
  explicit ScopedTaskThreadLimit(std::size_t limit) { SetTaskThreadLimit(limit); }
  ~ScopedTaskThreadLimit() { SetTaskThreadLimit(kMaxTaskThreads); }
};

// Holds the tick watch's actions back however the test ends: a unary call's
// frames then never race the tick that would start it in a task of its own.
class ScopedTicksHeld {
 public:
  ScopedTicksHeld() { TickWatch::Get().Hold(true); }
  ~ScopedTicksHeld() { TickWatch::Get().Hold(false); }
};

TEST_F(TunnelBoundsTest, ACallNoThreadCanBeStartedForEndsWithResourceExhausted) {
  ScopedTaskThreadLimit no_threads(0);
  OpenWithBounds(kMaxConcurrentCalls, kMaxHeldBytes);
  const std::string no_thread = "no thread can be started for the call";

  tunnel_->Send(frames::NewStream(1, "/test.Echo/Hook"));
  ExpectClosedWith(1, kResourceExhausted, no_thread);

  // A unary call whose request comes whole runs in the reading task.
  {
    ScopedTicksHeld held;
    tunnel_->SendAll(
        {frames::NewStream(2, "/test.Echo/Say"), frames::WholeMessage(2, Bytes(Text("x"))), frames::HalfClose(2)});
    std::optional<grpctunnel::v1::CloseStream> close = CloseOf(2);
    ASSERT_TRUE(close);
    EXPECT_FALSE(close->has_status()) << close->status().message();
  }

  // One whose half-close does not follow needs a task of its own.
  tunnel_->SendAll({frames::NewStream(3, "/test.Echo/Say"), frames::WholeMessage(3, Bytes(Text("x")))});
  ExpectClosedWith(3, kResourceExhausted, no_thread);
}

// The reading of a tunnel lent to a unary call while no task can take it
// up: the call never waits for window that only the reading brings, and
// the reading is handed over as soon as a task can be had.
class LentReadingTest : public TunnelBoundsTest {
 protected:
  // "test.Slow/Wait" answers once `release_` is notified.
  void OpenWithSlowCall() {
    extra_services_.push_back([this] {
      ServiceDesc desc;
      desc.service_name = "test.Slow";
      desc.methods.push_back(UnaryMethod<google::protobuf::StringValue, google::protobuf::StringValue>(
          "Wait", [this](const support::Context::Ptr&, const google::protobuf::StringValue&) {
            started_.Notify();
            release_.WaitForNotificationWithTimeout(absl::Seconds(60));
            return Text("done");
          }));
      return desc;
    }());
    OpenWithBounds(kMaxConcurrentCalls, kMaxHeldBytes);
  }

  // A unary call with a whole request; `window`: the peer's window for its response.
  void Call(std::int64_t id, const std::string& method, const std::string& text, std::uint32_t window = 65536) {
    tunnel_->SendAll({frames::NewStream(id, method, peers::TunnelMetadata{}, grpctunnel::v1::REVISION_ONE, window),
                      frames::WholeMessage(id, Bytes(Text(text))), frames::HalfClose(id)});
  }

  // Reads call `id` to its close_stream, giving back the window of each
  // chunk of response data as it comes; the data bytes come in `received`.
  std::optional<grpctunnel::v1::CloseStream> ReadGivingWindowBack(std::int64_t id, std::size_t* received) {
    while (auto frame = tunnel_->Next(id)) {
      std::size_t data = 0;
      if (frame->has_response_message()) data = frame->response_message().data().size();
      if (frame->has_more_response_data()) data = frame->more_response_data().size();
      if (data > 0) tunnel_->Send(frames::WindowUpdate(id, static_cast<std::uint32_t>(data)));
      *received += data;
      if (frame->has_close_stream()) return frame->close_stream();
    }
    return std::nullopt;
  }

  absl::Notification started_;
  absl::Notification release_;
};

TEST_F(LentReadingTest, AResponsePastTheWindowEndsTheCallWhenNoTaskCanReadOn) {
  OpenWithSlowCall();
  ScopedTicksHeld held;
  const std::string large(5000, 'w');
  {
    ScopedTaskThreadLimit no_tasks(0);
    Call(1, "/test.Echo/Say", large, 1000);
    std::size_t received = 0;
    std::optional<grpctunnel::v1::CloseStream> close = ReadGivingWindowBack(1, &received);
    ASSERT_TRUE(close) << "the call waits for window that only its own reading could bring";
    EXPECT_EQ(close->status().code(), kResourceExhausted);
    EXPECT_EQ(close->status().message(), "no thread can be started for the call");
    EXPECT_EQ(received, 1000u);

    // The tunnel reads on: a later call is answered.
    Call(2, "/test.Echo/Say", "x");
    std::optional<grpctunnel::v1::CloseStream> answered = CloseOf(2);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(answered->has_status()) << answered->status().message();
  }

  // With tasks again the reading is handed over and the same call completes.
  Call(3, "/test.Echo/Say", large, 1000);
  std::size_t received = 0;
  std::optional<grpctunnel::v1::CloseStream> close = ReadGivingWindowBack(3, &received);
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->has_status()) << close->status().message();
  EXPECT_EQ(received, Bytes(Text("echo: " + large)).size());
}

TEST_F(LentReadingTest, TheReadingIsHandedOverOnceATaskCanBeHad) {
  OpenWithSlowCall();
  std::optional<ScopedTicksHeld> held(std::in_place);
  std::optional<ScopedTaskThreadLimit> no_tasks(0);
  Call(1, "/test.Slow/Wait", "");
  ASSERT_TRUE(started_.WaitForNotificationWithTimeout(absl::Seconds(30)));
  // The slow call holds the reading, and no task can take it up.
  Call(2, "/test.Echo/Say", "x");
  EXPECT_TRUE(tunnel_->Quiet(2, absl::Milliseconds(100)));

  // Once a task can be had, the reading goes on while the slow call still runs.
  no_tasks.reset();
  held.reset();
  std::optional<grpctunnel::v1::CloseStream> answered = CloseOf(2);
  ASSERT_TRUE(answered);
  EXPECT_FALSE(answered->has_status()) << answered->status().message();
  EXPECT_FALSE(release_.HasBeenNotified());
  release_.Notify();
  std::optional<grpctunnel::v1::CloseStream> slow = CloseOf(1);
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->has_status()) << slow->status().message();
}

}  // namespace
}  // namespace qv::tunnel::fixtures
