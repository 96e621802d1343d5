/*
 * Runs posted writes one at a time in order, in a task that lasts only while writes wait.
 */
#include "tunnel/write_queue.h"

#include "tunnel/tasks.h"

namespace qv::tunnel {

void WriteQueue::Post(Write write, std::size_t bytes) {
  {
    absl::MutexLock lock(&mu_);
    waiting_.emplace_back(std::move(write), bytes);
    waiting_bytes_ += bytes;
    // The running drain will find this write, so a second one, which could reorder writes, is not
    // started.
    if (draining_) return;
    draining_ = true;
  }
  // Without a task the caller drains the queue itself.
  if (!RunTask([self = shared_from_this()] { self->Drain(); })) Drain();
}

void WriteQueue::WaitForRoom() {
  absl::MutexLock lock(&mu_);
  while (waiting_bytes_ > kMaxWaitingWriteBytes) room_.Wait(&mu_);
}

void WriteQueue::Drain() {
  for (;;) {
    Write write;
    {
      absl::MutexLock lock(&mu_);
      // Checked and cleared under one lock, so no Post can slip between.
      if (waiting_.empty()) {
        draining_ = false;
        return;
      }
      write = std::move(waiting_.front().first);
      waiting_bytes_ -= waiting_.front().second;
      waiting_.pop_front();
      room_.SignalAll();
    }
    write();
  }
}

}  // namespace qv::tunnel
