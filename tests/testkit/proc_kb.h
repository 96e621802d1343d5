#pragma once
// Memory figures of a process from /proc.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace qv::testkit {

// One "<key>: <n> kB" figure of /proc/<pid>/<file> ("status",
// "smaps_rollup"); -1 when absent.
inline long ProcKb(pid_t pid, const char* file, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string name;
  long value = -1;
  while (in >> name) {
    if (name == key + ":") {
      in >> value;
      return value;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// Starts this process's peak resident size (VmHWM) again from its current
// size; false when the kernel refuses.
inline bool ResetPeakRss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

// The resident size of `pid` in kB; -1 when it cannot be read.
inline long RssKb(pid_t pid) { return ProcKb(pid, "status", "VmRSS"); }

}  // namespace qv::testkit
