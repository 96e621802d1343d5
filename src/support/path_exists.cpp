/*
 * Asks stat, which follows links, so a dangling link counts as missing, while a file in mid-path
 * (ENOTDIR) is an error.
 */
#include "support/path_exists.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "support/status.h"

namespace qv::support {

absl::StatusOr<bool> PathExists(std::string_view path_text) {
  const std::string path(path_text);
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return FromErrno("stat", path, errno);
}

}  // namespace qv::support
