#pragma once
// The reading of a tunnel lent to a unary call that runs in the reading
// task. A new task takes the reading up should the call still run a tick
// later, or should it have to wait for window, which only the reading
// brings; the lending task takes it back once the call has ended. Whichever
// claims it first reads on.
#include <atomic>
#include <functional>
#include <memory>

namespace qv::tunnel {

class LentReading : public std::enable_shared_from_this<LentReading> {
 public:
  // `read_on` reads the tunnel's frames until it ends, in the calling task.
  explicit LentReading(std::function<void()> read_on) : read_on_(std::move(read_on)) {}

  // Starts a task to take the reading up, unless one has been started or
  // the reading was taken back. False when no task can be started: the
  // reading then stays with the call.
  [[nodiscard]] bool HandOver();
  // Hands over a tick from now, and again each tick while no task can be
  // started (one ends, or the call does).
  void HandOverAfterATick();
  // The call has ended. True when the lending task is to go on reading.
  [[nodiscard]] bool TakeBack() { return !claimed_.exchange(true); }

 private:
  const std::function<void()> read_on_;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> handed_over_{false};
};

}  // namespace qv::tunnel
