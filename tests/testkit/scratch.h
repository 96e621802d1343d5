#pragma once
// Helpers every test program shares: captured log lines, a scratch folder
// removed at the end of the test, and a folder's listing.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "support/log.h"

namespace qv::testkit {

// Sends the process logger's lines here while it lives, at debug level.
class LogCapture {
 public:
  LogCapture() {
    support::GetLogger().SetLevel(support::Level::kDebug);
    support::GetLogger().SetOutput([this](std::string_view bytes) {
      absl::MutexLock lock(&mutex_);
      lines_.emplace_back(bytes);
      return absl::OkStatus();
    });
  }
  ~LogCapture() {
    support::GetLogger().SetOutput(support::StderrWriter());
    support::GetLogger().SetLevel(support::Level::kInfo);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() const ABSL_LOCKS_EXCLUDED(mutex_) {
    absl::MutexLock lock(&mutex_);
    return lines_;
  }
  // The captured lines that contain `text`.
  std::vector<std::string> Matching(std::string_view text) const {
    std::vector<std::string> found;
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  bool Contains(std::string_view text) const { return !Matching(text).empty(); }

 private:
  mutable absl::Mutex mutex_;
  std::vector<std::string> lines_ ABSL_GUARDED_BY(mutex_);
};

// A fresh folder under the test temporary directory.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TEST_TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/qv-tm-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    path_ = ::mkdtemp(buffer.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string Join(std::string_view name) const { return (path_ / name).string(); }
  // Writes `content` to `name` (parents created) and gives its path.
  std::string Write(std::string_view name, std::string_view content) const {
    std::filesystem::path file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }

 private:
  std::filesystem::path path_;
};

// The entry names of `folder`, sorted.
inline std::vector<std::string> Entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qv::testkit
