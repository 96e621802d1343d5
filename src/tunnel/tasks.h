#pragma once
// Runs each of the tunnel's tasks in a thread of its own, at once. Threads
// that have finished a task wait a while for the next one instead of
// ending, which spares a thread start per tunneled call.
#include <cstddef>
#include <functional>

namespace qv::tunnel {

// Tasks that may run at once, each in a thread, over every tunnel of the
// process: each tunnel's open calls, its reading and its writing.
inline constexpr std::size_t kMaxTaskThreads = 1024;

// False when the task cannot run: the limit above is reached, or no thread
// is free and the system refuses a new one. The task is then dropped unrun.
[[nodiscard]] bool RunTask(std::function<void()> task);

// Sets the thread limit, for tests; kMaxTaskThreads otherwise.
void SetTaskThreadLimit(std::size_t limit);

// Waits for the running tasks, then ends the idle threads and joins every
// thread, so that none runs while the process exits; later tasks start new
// ones. For the end of a test program.
void EndTaskThreads();

}  // namespace qv::tunnel
