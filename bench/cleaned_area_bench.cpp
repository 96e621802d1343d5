// Peak resident growth of the cleaned-area estimate at the largest paths it
// accepts, one at a time and many at once. Each case runs in a child process
// of its own, so that one case's freed pages do not hide the next one's.
// Prints name=value lines, the summary last.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench_fail.h"
#include "support/cleaned_area.h"
#include "testkit/proc_kb.h"

namespace {

using qv::bench::Fail;

constexpr double kCell = 0.05;       // metres, as the service passes it
constexpr double kWidth = 0.5;       // a half width of 5 cells: 22 brush cells per step
constexpr double kThinWidth = 0.05;  // a half width of 0: 2 brush cells per step
constexpr int kAtOnce = 8;

// The most steps whose brush cells stay under the limit, less a margin for
// the rounding of the scaled points.
int64_t MaxSteps(double width) {
  const int64_t h = static_cast<int64_t>(width / kCell * 0.5);
  return qv::support::kMaxBrushCells / (4 * h + 2) - 16;
}

task_center::TaskDesc Task(const std::vector<std::pair<double, double>>& cells) {
  task_center::TaskDesc task;
  task_center::SubTaskDesc* sub_task = task.add_sub_task();
  sub_task->set_uuid("s");
  sub_task->set_type(task_center::SubTaskDescTypeClean);
  for (const auto& [x, y] : cells) {
    task_center::ActionPoint* point = sub_task->mutable_action_zone()->mutable_action_data()->add_action_pts();
    point->set_x(x * kCell);
    point->set_y(y * kCell);
  }
  return task;
}

task_center::TaskDesc Straight(double width) { return Task({{0.5, 0.5}, {MaxSteps(width) + 0.5, 0.5}}); }

task_center::TaskDesc Diagonal(double width) {
  const double half = static_cast<double>(MaxSteps(width) / 2);
  return Task({{0.5, 2.5}, {half + 0.5, half + 2.5}});
}

long StatusKb(const char* field) {
  const long value = qv::testkit::ProcKb(::getpid(), "status", field);
  if (value < 0) Fail(std::string("no ") + field + " in /proc/self/status");
  return value;
}

void ResetPeak() {
  if (!qv::testkit::ResetPeakRss()) Fail("cannot write /proc/self/clear_refs");
}

struct Growth {
  long peak_kb = 0;
  int64_t budget_peak_bytes = 0;  // the most the estimates' shares held at once
  double seconds = 0;
};

// Runs `estimates` copies of the estimate of `task` at once and measures the
// peak resident growth over the size before they started.
Growth Measure(const task_center::TaskDesc& task, double width, int estimates) {
  std::latch start(estimates + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < estimates; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      auto result = qv::support::GetSubTaskCleanArea(task, width, kCell);
      if (!result.ok()) Fail(std::string(result.status().message()));
    });
  }
  ResetPeak();
  const long before_kb = StatusKb("VmRSS");
  const auto began = std::chrono::steady_clock::now();
  start.arrive_and_wait();
  for (std::thread& thread : threads) thread.join();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
  return Growth{StatusKb("VmHWM") - before_kb, qv::support::CleanAreaBudget().peak_bytes(), took.count()};
}

// Measures in a child process and prints "<name>_peak_mb",
// "<name>_budget_mb" and "<name>_seconds"; gives the peak in MB.
double RunCase(const std::string& name, const std::function<task_center::TaskDesc()>& make, double width,
               int estimates) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) Fail("pipe");
  const pid_t child = ::fork();
  if (child < 0) Fail("fork");
  if (child == 0) {
    ::close(pipe_fds[0]);
    const task_center::TaskDesc task = make();
    const Growth growth = Measure(task, width, estimates);
    if (::write(pipe_fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
    _exit(0);
  }
  ::close(pipe_fds[1]);
  Growth growth;
  const bool read_all = ::read(pipe_fds[0], &growth, sizeof growth) == sizeof growth;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail("case " + name + " failed");
  const double peak_mb = static_cast<double>(growth.peak_kb) * 1024 / 1e6;
  std::printf("%s_peak_mb=%.1f\n%s_budget_mb=%.1f\n%s_seconds=%.2f\n", name.c_str(), peak_mb, name.c_str(),
              static_cast<double>(growth.budget_peak_bytes) / 1e6, name.c_str(), growth.seconds);
  std::fflush(stdout);
  return peak_mb;
}

}  // namespace

int main() {
  double one_max = 0;
  double many_max = 0;
  for (double width : {kWidth, kThinWidth}) {
    const std::string brush = width == kWidth ? "half_width_5" : "half_width_0";
    auto straight = [width] { return Straight(width); };
    auto diagonal = [width] { return Diagonal(width); };
    one_max = std::max(one_max, RunCase("one_straight_" + brush, straight, width, 1));
    one_max = std::max(one_max, RunCase("one_diagonal_" + brush, diagonal, width, 1));
    many_max = std::max(many_max, RunCase("many_straight_" + brush, straight, width, kAtOnce));
    many_max = std::max(many_max, RunCase("many_diagonal_" + brush, diagonal, width, kAtOnce));
  }
  std::printf("estimates_at_once=%d\npeak_one_estimate_mb=%.1f\npeak_many_estimates_mb=%.1f\n", kAtOnce, one_max,
              many_max);
  return 0;
}
