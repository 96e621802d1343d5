// Senders and receivers of both protocol revisions, driven directly.
#include "tunnel/flow_control.h"

#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "tunnel/errors.h"

namespace qv::tunnel {
namespace {

using grpctunnel::v1::ClientToServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One call of the ChunkWriter. The total is the size of the whole message and is repeated with
// every chunk, while first marks the one that opens the message.
struct Chunk {
  std::size_t size;
  std::uint32_t total;
  bool first;
  bool more_follows = false;  // the next frame is written at once
  bool operator==(const Chunk&) const = default;
};

// Records the chunks a sender writes.
class Recorder {
 public:
  // The returned writer keeps a pointer to this recorder, so the recorder has to outlive the
  // sender. The tests declare it first for that reason. The lock is needed because some tests run
  // Send on another thread.
  ChunkWriter Writer() {
    return [this](std::string_view chunk, std::uint32_t total, bool first, bool more_follows) {
      absl::MutexLock lock(&mu_);
      chunks_.push_back({chunk.size(), total, first, more_follows});
      return absl::OkStatus();
    };
  }
  // Waits until `count` chunks are in (a minute at most).
  std::vector<Chunk> Await(std::size_t count) {
    absl::MutexLock lock(&mu_);
    // AwaitWithTimeout evaluates this with the mutex held and releases it while waiting, so Writer
    // can add chunks meanwhile. On a timeout the chunks recorded so far are returned, which is why
    // callers check the size.
    auto in = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return chunks_.size() >= count; };
    mu_.AwaitWithTimeout(absl::Condition(&in), absl::Seconds(60));
    return chunks_;
  }
  std::vector<Chunk> Now() {
    absl::MutexLock lock(&mu_);
    return chunks_;
  }

 private:
  absl::Mutex mu_;
  std::vector<Chunk> chunks_ ABSL_GUARDED_BY(mu_);
};

// Announced size and data length agree, so the frame is a whole message and takes exactly this
// many bytes of a receive window.
ClientToServer Data(std::size_t size) {
  ClientToServer frame;
  frame.mutable_request_message()->set_size(static_cast<std::uint32_t>(size));
  frame.mutable_request_message()->set_data(std::string(size, 'x'));
  return frame;
}

// Covers the edges of the split: 16384 bytes still fit in one chunk, 16385 leave a second chunk of
// 1 byte, and an empty message is written as one empty chunk.
TEST(Sender, ChunksAreCappedAtSixteenKibibytes) {
  struct Case {
    std::size_t size;
    std::vector<std::size_t> chunks;
  };
  for (const Case& c :
       {Case{0, {0}}, Case{16384, {16384}}, Case{16385, {16384, 1}}, Case{40000, {16384, 16384, 7232}}}) {
    for (bool windowed : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.size << (windowed ? " windowed" : " without flow control"));
      Recorder recorder;
      // The window of 65536 is larger than the biggest message here, so the windowed sender does
      // not have to wait and can run on the test's own thread.
      auto sender = windowed ? NewSender(support::Context::Background(), 65536, recorder.Writer())
                             : NewSenderWithoutFlowControl(recorder.Writer());
      ASSERT_TRUE(sender->Send(std::string(c.size, 'm')).ok());
      std::vector<Chunk> expected;
      for (std::size_t i = 0; i < c.chunks.size(); ++i) {
        // The flag more_follows is set on each chunk but the last. For 40000 bytes that gives
        // true, true, false.
        expected.push_back({c.chunks[i], static_cast<std::uint32_t>(c.size), i == 0, i + 1 < c.chunks.size()});
      }
      EXPECT_THAT(recorder.Now(), ElementsAreArray(expected));
    }
  }
}

TEST(Sender, LastChunkIsHeldOnlyWhenTheCallerWritesNext) {
  for (bool windowed : {false, true}) {
    Recorder recorder;
    auto sender = windowed ? NewSender(support::Context::Background(), 65536, recorder.Writer())
                           : NewSenderWithoutFlowControl(recorder.Writer());
    // The second argument says that the caller will write another frame right away. The last chunk
    // of 20000 - 16384 = 3616 bytes then carries more_follows too, where it would otherwise be
    // false.
    ASSERT_TRUE(sender->Send(std::string(20000, 'm'), true).ok());
    EXPECT_THAT(recorder.Now(), ElementsAre(Chunk{16384, 20000, true, true}, Chunk{3616, 20000, false, true}));
  }
}

// Walks a 30000-byte message through a window of 10000, then updates of 5000 and 15000. Each step
// must write exactly the bytes that were granted.
TEST(Sender, WaitsForWindowAndTakesExactlyWhatIsGivenBack) {
  Recorder recorder;
  auto sender = NewSender(support::Context::Background(), 10000, recorder.Writer());
  // Send blocks while the window is empty, so it needs its own thread. The future's destructor
  // waits for that thread: leaving the test before the window is opened would hang instead of
  // failing.
  auto sent = std::async(std::launch::async, [&] { return sender->Send(std::string(30000, 'm')); });
  EXPECT_EQ(recorder.Await(1).size(), 1u);
  sender->UpdateWindow(0);  // changes nothing, wakes nobody
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  sender->UpdateWindow(5000);
  EXPECT_EQ(recorder.Await(2).size(), 2u);
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // A chunk that empties the window is not held back for the next one.
  EXPECT_EQ(recorder.Now()[0], (Chunk{10000, 30000, true, false}));
  EXPECT_EQ(recorder.Now()[1], (Chunk{5000, 30000, false, false}));
  // The remaining 15000 bytes are under the chunk limit of 16384, so they leave as one chunk and
  // Send returns.
  sender->UpdateWindow(15000);
  EXPECT_TRUE(sent.get().ok());
  EXPECT_EQ(recorder.Now().back(), (Chunk{15000, 30000, false, false}));
}

// An empty message uses no window, yet it still waits for one to open. A single byte of window is
// enough to let it go.
TEST(Sender, EmptyMessageWaitsWhileTheWindowIsZero) {
  Recorder recorder;
  auto sender = NewSender(support::Context::Background(), 0, recorder.Writer());
  auto sent = std::async(std::launch::async, [&] { return sender->Send(""); });
  EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  sender->UpdateWindow(1);
  EXPECT_TRUE(sent.get().ok());
  EXPECT_THAT(recorder.Now(), ElementsAre(Chunk{0, 0, true}));
}

// The first 100 bytes use up the window and the other 200 wait. Cancelling the context must end
// that wait with the context's error, with no window update needed.
TEST(Sender, WaitEndsWithTheContext) {
  auto context = support::Context::WithCancel(support::Context::Background());
  Recorder recorder;
  auto sender = NewSender(context, 100, recorder.Writer());
  auto sent = std::async(std::launch::async, [&] { return sender->Send(std::string(300, 'm')); });
  EXPECT_EQ(recorder.Await(1).size(), 1u);
  context->Cancel();
  absl::Status status = sent.get();
  EXPECT_EQ(status.message(), "context canceled");
  // What was written stays written.
  EXPECT_THAT(recorder.Now(), ElementsAre(Chunk{100, 300, true}));
}

TEST(Sender, WriterErrorEndsTheSend) {
  for (bool windowed : {false, true}) {
    int calls = 0;
    ChunkWriter failing = [&](std::string_view, std::uint32_t, bool, bool) {
      ++calls;
      return absl::UnavailableError("tunnel gone");
    };
    auto sender =
        windowed ? NewSender(support::Context::Background(), 65536, failing) : NewSenderWithoutFlowControl(failing);
    EXPECT_EQ(sender->Send(std::string(40000, 'm')).message(), "tunnel gone");
    // A message of 40000 bytes would take three chunks. One call shows that the sender stops at
    // the first error and passes it on unchanged.
    EXPECT_EQ(calls, 1);
  }
}

// Fills the receive window to the last byte, then checks that one more byte is refused and that
// reading opens the window again.
TEST(Receiver, WindowAdmitsExactlyItsSize) {
  std::vector<std::uint32_t> updates;
  auto receiver = NewReceiver(MeasureRequestData, [&](std::uint32_t n) { updates.push_back(n); });
  ASSERT_TRUE(receiver->Accept(Data(65536)).ok());
  absl::Status refused = receiver->Accept(Data(1));
  EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(refused.message(), "flow control window exceeded");
  // Frames without data do not count.
  ClientToServer half_close;
  half_close.mutable_half_close();
  EXPECT_TRUE(receiver->Accept(half_close).ok());
  // Taking a frame gives its data back.
  ASSERT_TRUE(receiver->Dequeue());
  // The update is reported during Dequeue, with the size of the frame taken. The refused byte was
  // not charged, so a full 65536 fits again below.
  EXPECT_THAT(updates, ElementsAre(65536u));
  EXPECT_TRUE(receiver->Accept(Data(65536)).ok());
}

// Frames without data cost no window, so the queue itself is capped: a
// peer that floods a call which reads nothing ends that call, not the
// process.
TEST(Receiver, QueuedFramesAreCapped) {
  ClientToServer empty_message = Data(0);
  ClientToServer empty_more;
  // Setting the member to an empty string still selects it in the oneof, so this is a data frame
  // of length 0 and not a frame without a member.
  empty_more.set_more_request_data("");
  for (const ClientToServer& frame : {empty_message, empty_more}) {
    // Each kind of frame gets a fresh receiver, so one kind cannot use up the other's room.
    auto receiver = NewReceiver(MeasureRequestData, [](std::uint32_t) {});
    for (std::size_t i = 0; i < kMaxQueuedFrames; ++i) ASSERT_TRUE(receiver->Accept(frame).ok()) << i;
    absl::Status refused = receiver->Accept(frame);
    EXPECT_EQ(refused.code(), absl::StatusCode::kResourceExhausted);
    EXPECT_EQ(refused.message(), "flow control: more than 131072 frames queued");
    ASSERT_TRUE(receiver->Dequeue());
    EXPECT_TRUE(receiver->Accept(frame).ok()) << "taking a frame makes room";
  }
  // The window's own bound is unchanged: its bytes in one-byte frames fit.
  auto receiver = NewReceiver(MeasureRequestData, [](std::uint32_t) {});
  // One-byte frames reach the window's limit before the cap on queued frames, so the error here
  // names the window.
  for (std::uint32_t i = 0; i < kInitialWindowSize; ++i) ASSERT_TRUE(receiver->Accept(Data(1)).ok()) << i;
  EXPECT_EQ(receiver->Accept(Data(1)).message(), "flow control window exceeded");
}

// Close means that no more input will come, but what is queued can still be read. After that
// Dequeue returns nothing at once instead of waiting.
TEST(Receiver, CloseDrainsThenEnds) {
  for (bool windowed : {false, true}) {
    auto receiver = windowed ? NewReceiver(MeasureRequestData, [](std::uint32_t) {}) : NewReceiverWithoutFlowControl();
    ASSERT_TRUE(receiver->Accept(Data(3)).ok());
    receiver->Close();
    // Without flow control the queue is full at this point, and Accept would wait for a reader if
    // the receiver were still open. After Close it returns OK and drops the frame.
    EXPECT_TRUE(receiver->Accept(Data(4)).ok());  // dropped
    auto first = receiver->Dequeue();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->request_message().size(), 3u);
    EXPECT_FALSE(receiver->Dequeue());
  }
}

TEST(Receiver, CancelReleasesAWaitingReaderAtOnce) {
  for (bool windowed : {false, true}) {
    auto receiver = windowed ? NewReceiver(MeasureRequestData, [](std::uint32_t) {}) : NewReceiverWithoutFlowControl();
    // The queue is empty, so Dequeue waits on its own thread. Cancel has to wake it for both kinds
    // of receiver.
    auto read = std::async(std::launch::async, [&] { return receiver->Dequeue(); });
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    receiver->Cancel();
    EXPECT_FALSE(read.get());
  }
}

// Unlike Close, Cancel throws away frames that were already queued, so the first Dequeue finds
// nothing.
TEST(Receiver, CancelDropsQueuedFramesUnderRevisionOne) {
  auto receiver = NewReceiver(MeasureRequestData, [](std::uint32_t) {});
  ASSERT_TRUE(receiver->Accept(Data(3)).ok());
  receiver->Cancel();
  EXPECT_FALSE(receiver->Dequeue());
  // Frames after a cancel are dropped, however many come.
  for (std::size_t i = 0; i <= kMaxQueuedFrames; ++i) ASSERT_TRUE(receiver->Accept(Data(0)).ok()) << i;
  EXPECT_FALSE(receiver->Dequeue());
}

// The queue holds one frame, so Accept itself slows the peer down: it returns once there is room
// or the receiver is closed.
TEST(Receiver, WithoutFlowControlAcceptWaitsForTheReader) {
  auto receiver = NewReceiverWithoutFlowControl();
  ASSERT_TRUE(receiver->Accept(Data(1)).ok());
  auto second = std::async(std::launch::async, [&] { return receiver->Accept(Data(2)); });
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Taking the first frame makes room for the second, which now fills the queue and leaves the
  // third waiting.
  ASSERT_TRUE(receiver->Dequeue());
  EXPECT_TRUE(second.get().ok());
  auto third = std::async(std::launch::async, [&] { return receiver->Accept(Data(3)); });
  EXPECT_EQ(third.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // Closing releases the waiting accept; the queued frame is still delivered.
  receiver->Close();
  // OK does not mean delivered here. The third frame is dropped by Close, and the reads below give
  // just the second one.
  EXPECT_TRUE(third.get().ok());
  auto queued = receiver->Dequeue();
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->request_message().size(), 2u);
  EXPECT_FALSE(receiver->Dequeue());
}

}  // namespace
}  // namespace qv::tunnel
