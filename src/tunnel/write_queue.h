#pragma once
// The writes a tunnel's read loop hands off so that it never waits for the
// tunnel's stream itself: the settings frame, the close_stream of a call it
// refuses, the closing frames of a call it ends. One task at a time writes
// them, in order, and only while some are waiting. Posting never waits for
// room, so a context callback or the tick watch may post as well; the read
// loop waits before its next frame while more than kMaxWaitingWriteBytes of
// them wait: a peer that reads none of what the robot sends gets no more of
// its frames read either.
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace qv::tunnel {

inline constexpr std::size_t kMaxWaitingWriteBytes = std::size_t{1} << 20;

class WriteQueue : public std::enable_shared_from_this<WriteQueue> {
 public:
  using Write = std::function<void()>;

  // Queues `write` of about `bytes` bytes. Should no task be free to write,
  // the caller writes what waits itself.
  void Post(Write write, std::size_t bytes) ABSL_LOCKS_EXCLUDED(mu_);
  // The read loop's turn before each frame: waits while the queue is full.
  void WaitForRoom() ABSL_LOCKS_EXCLUDED(mu_);

 private:
  void Drain() ABSL_LOCKS_EXCLUDED(mu_);

  // Taken alone: writes run with it released.
  absl::Mutex mu_;
  std::deque<std::pair<Write, std::size_t>> waiting_ ABSL_GUARDED_BY(mu_);
  std::size_t waiting_bytes_ ABSL_GUARDED_BY(mu_) = 0;
  bool draining_ ABSL_GUARDED_BY(mu_) = false;
  absl::CondVar room_;  // signalled as writes leave the queue
};

}  // namespace qv::tunnel
