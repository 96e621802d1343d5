#pragma once
// Runs each of the tunnel's tasks in a thread of its own, at once. Threads
// that have finished a task wait a while for the next one instead of
// ending, which spares a thread start per tunneled call.
#include <functional>

namespace qv::tunnel {

void RunTask(std::function<void()> task);

}  // namespace qv::tunnel
