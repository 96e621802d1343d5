#include "tunnel/write_queue.h"

#include "tunnel/tasks.h"

namespace qv::tunnel {

bool WriteQueue::HasRoomFor(std::size_t bytes) const {
  return waiting_.empty() || waiting_bytes_ + bytes <= kMaxWaitingWriteBytes;
}

void WriteQueue::Post(Write write, std::size_t bytes) {
  {
    absl::MutexLock lock(&mu_);
    while (!HasRoomFor(bytes)) room_.Wait(&mu_);
    waiting_.emplace_back(std::move(write), bytes);
    waiting_bytes_ += bytes;
    if (draining_) return;
    draining_ = true;
  }
  if (!RunTask([self = shared_from_this()] { self->Drain(); })) Drain();
}

void WriteQueue::Drain() {
  for (;;) {
    Write write;
    {
      absl::MutexLock lock(&mu_);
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
