#pragma once
// File building blocks: name checks, folder creation, whole reads and
// writes, and the durable install of a written temporary file under its
// final name.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::support {

// Owns a file descriptor; closes it unless closed or released first.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports the close error for `path`.
  absl::Status Close(std::string_view path);

 private:
  int fd_;
};

// A file name is one path component: not empty, not "." or "..", and with
// no "/" or NUL.
absl::Status CheckFileName(std::string_view name);

// Lexical cleaning: folds "//", drops ".", resolves ".." and drops a
// trailing "/"; "" and "a/.." give ".".
std::string CleanPath(std::string_view path);

// Creates the folder and any missing parents with `mode` (before the
// umask). An existing folder is fine.
absl::Status MakeDirs(const std::string& path, mode_t mode);

// Creates a new file, opened for writing with `mode` (before the umask), in
// `folder` under a fresh hidden name: "." + `name` + `tag` + "<pid>-<n>".
// Gives the descriptor, or -1 with errno set; `temp` is the name last tried.
int CreateTemp(const std::string& folder, std::string_view name, std::string_view tag, mode_t mode, std::string& temp);

// Writes every byte, resuming short writes.
absl::Status WriteAll(int fd, std::string_view bytes, std::string_view path);

// The whole content of the file at `path`.
absl::StatusOr<std::string> ReadWhole(const std::string& path);

// Makes the written file at `temp` durable and moves it over `target` in
// the same `folder`: fsync, close, rename, fsync of the folder. `file` is
// closed on every path; `temp` is left in place on failure.
absl::Status Install(UniqueFd& file, const std::string& temp, const std::string& target, const std::string& folder);

// A write past the process's file-size limit then fails with EFBIG, as on
// a full disk, instead of ending the process with SIGXFSZ. Called once at
// start-up.
void IgnoreFileSizeSignal();

// Test seam: runs after the temporary file is synced and before the rename
// (a test can end the process there to stand for a crash). Null: none.
void SetBeforeRenameHookForTest(void (*hook)());

}  // namespace qv::support
