/*
 * Supplies the steps for replacing a file so that its name leads to either the old content or the
 * new. They chain in this order: MakeDirs makes the folder, CreateTemp opens a hidden file in it,
 * WriteAll fills that file, and Install syncs it and renames it over the target. The temporary
 * file belongs in the target's folder because rename does not work across file systems.
 */
#include "support/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "support/status.h"

namespace qv::support {
namespace {

std::atomic<void (*)()> before_rename_hook{nullptr};

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Forgets the descriptor before closing it, so neither a second Close nor the destructor closes a
// number that may by then belong to another file.
absl::Status UniqueFd::Close(std::string_view path) {
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error: no retry.
  if (fd >= 0 && ::close(fd) != 0) return FromErrno("close", path, errno);
  return absl::OkStatus();
}

absl::Status CheckFileName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return absl::InvalidArgumentError(absl::StrCat("invalid file name \"", absl::CHexEscape(AbslView(name)),
                                                   "\": must be one path component"));
  }
  return absl::OkStatus();
}

// Keeps a stack of parts: "/a/./b//../c" pushes a and b, pops b at "..", pushes c and gives
// "/a/c". A ".." with nothing to pop is dropped after a root ("/../x" gives "/x") and kept in a
// relative path ("../x").
std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<absl::string_view> parts;
  for (absl::string_view part : absl::StrSplit(AbslView(path), '/')) {
    if (part.empty() || part == ".") continue;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
    } else if (part != ".." || !rooted) {
      parts.push_back(part);
    }
  }
  std::string joined = absl::StrJoin(parts, "/");
  if (rooted) return absl::StrCat("/", joined);
  return joined.empty() ? "." : joined;
}

// Makes the parents first by recursion: for "/a/b/c/" the trailing slash is skipped and the parent
// is "/a/b". The recursion stops at a folder that exists or at a path with no parent part.
absl::Status MakeDirs(const std::string& path, mode_t mode) {
  if (IsDirectory(path)) return absl::OkStatus();
  std::string::size_type end = path.find_last_not_of('/');
  std::string::size_type slash = end == std::string::npos ? std::string::npos : path.rfind('/', end);
  if (slash != std::string::npos) {
    std::string parent = path.substr(0, slash);
    if (!parent.empty()) {
      absl::Status made = MakeDirs(parent, mode);
      if (!made.ok()) return made;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat in IsDirectory may change errno. Something other than a folder in the
    // way is reported as ENOTDIR.
    int err = errno;
    // A concurrent creator is fine; anything else at that path is not.
    if (err == EEXIST && IsDirectory(path)) return absl::OkStatus();
    return FromErrno("mkdir", path, err == EEXIST ? ENOTDIR : err);
  }
  return absl::OkStatus();
}

// O_EXCL makes open fail on an existing name instead of reusing that file. The pid separates
// processes and the counter separates calls within one; only EEXIST leads to another of the 100
// tries.
int CreateTemp(const std::string& folder, std::string_view name, std::string_view tag, mode_t mode, std::string& temp) {
  static std::atomic<unsigned> counter{0};
  constexpr int kAttempts = 100;
  int fd = -1;
  for (int attempt = 0; attempt < kAttempts && fd < 0; ++attempt) {
    temp = absl::StrCat(folder, "/.", AbslView(name), AbslView(tag), ::getpid(), "-",
                        counter.fetch_add(1));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  return fd;
}

absl::Status WriteAll(int fd, std::string_view bytes, std::string_view path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return FromErrno("write", path, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::string> ReadWhole(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return FromErrno("open", path, errno);
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return FromErrno("read", path, errno);
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  if (absl::Status closed = file.Close(path); !closed.ok()) return closed;
  return content;
}

// The sync comes before the rename so that after a crash the target name does not lead to data
// that never reached the disk.
absl::Status Install(UniqueFd& file, const std::string& temp, const std::string& target, const std::string& folder) {
  if (::fsync(file.get()) != 0) {
    absl::Status synced = FromErrno("sync", temp, errno);
    file.Close(temp).IgnoreError();
    return synced;
  }
  if (absl::Status closed = file.Close(temp); !closed.ok()) return closed;
  if (auto hook = before_rename_hook.load()) hook();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return FromErrno("rename", absl::StrCat(temp, " ", target), errno);
  }
  // The rename itself is durable only once the folder is synced. An error from here on comes when
  // the target already has the new content.
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return FromErrno("open", folder, errno);
  if (::fsync(dir.get()) != 0) return FromErrno("sync", folder, errno);
  return dir.Close(folder);
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

void SetBeforeRenameHookForTest(void (*hook)()) { before_rename_hook.store(hook); }

}  // namespace qv::support
