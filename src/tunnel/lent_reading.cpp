#include "tunnel/lent_reading.h"

#include "tunnel/tasks.h"
#include "tunnel/tick_watch.h"

namespace qv::tunnel {

bool LentReading::HandOver() {
  if (claimed_.load() || handed_over_.load()) return true;
  if (!RunTask([self = shared_from_this()] {
        if (!self->claimed_.exchange(true)) self->read_on_();
      })) {
    return false;
  }
  handed_over_.store(true);
  return true;
}

void LentReading::HandOverAfterATick() {
  // Without the watch the call keeps the reading; it still never waits for
  // window while it does (see TunnelServerStream::Serve).
  (void)TickWatch::Get().AfterATick([self = shared_from_this()] {
    if (!self->HandOver()) self->HandOverAfterATick();
  });
}

}  // namespace qv::tunnel
