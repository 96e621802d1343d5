/*
 * Reads a zone's map image from disk by absolute offset. Open picks the file and fixes its size
 * once; later reads go through ReadAt, which either fills the whole request or returns an error
 * and records the first one. The stream buffer pulls its pieces through ReadAt as well and turns a
 * failure into an exception, which keeps a broken read distinct from the end of the data.
 */
#include "taskmanager/render/zone_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/status.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

constexpr char kImageFile[] = "map.pgm";
constexpr char kUsedImageFile[] = "usemap.pgm";

// Thrown by the stream buffer, caught by the stream that reads it.
struct SourceReadFailed {};

}  // namespace

absl::StatusOr<std::unique_ptr<ZoneImageFile>> ZoneImageFile::Open(const support::UUID& zone) {
  std::string path;
  int fd = -1;
  // The order gives usemap.pgm preference. When neither opens, path and errno are those of the
  // last try, so the error names map.pgm.
  for (std::string_view name : {kUsedImageFile, kImageFile}) {
    path = absl::StrCat(ZoneFolder(zone), "/", support::AbslView(name));
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) break;
  }
  if (fd < 0) return support::FromErrno("open", path, errno);
  struct stat info;
  if (::fstat(fd, &info) != 0) {
    // The status is built before close, which may overwrite errno.
    const absl::Status failed = support::FromErrno("stat", path, errno);
    ::close(fd);
    return absl::Status(failed.code(), absl::StrFormat("get file stat fail,err is %s", support::Text(failed)));
  }
  return std::unique_ptr<ZoneImageFile>(
      new ZoneImageFile(fd, std::move(path), static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0))));
}

absl::Status ZoneImageFile::ReadAt(std::uint64_t offset, char* into, std::size_t length) {
  std::size_t done = 0;
  absl::Status read;
  while (done < length && read.ok()) {
    // pread may return fewer bytes than asked, so the loop resumes at offset + done; an
    // interrupted call is repeated.
    const ssize_t got = ::pread(file_.get(), into + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      read = support::FromErrno("read", path_, errno);
    } else if (got == 0) {
      read = absl::DataLossError(absl::StrCat("read ", path_, ": file ended early"));
    } else {
      done += static_cast<std::size_t>(got);
    }
  }
  if (!read.ok() && read_failure_.ok()) read_failure_ = read;
  return read;
}

absl::StatusOr<std::string> ZoneImageFile::ReadAll() {
  std::string bytes(static_cast<std::size_t>(size_), '\0');
  if (absl::Status read = ReadAt(0, bytes.data(), bytes.size()); !read.ok()) return read;
  return bytes;
}

SourceStreamBuf::int_type SourceStreamBuf::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (next_ >= source_.size()) return traits_type::eof();
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(piece_.size(), source_.size() - next_));
  // next_ moves only after a full piece, so a failed read leaves the position unchanged. A
  // 150000-byte source comes in pieces of 65536, 65536 and 18928 bytes.
  if (!source_.ReadAt(next_, piece_.data(), length).ok()) throw SourceReadFailed{};
  next_ += length;
  setg(piece_.data(), piece_.data(), piece_.data() + length);
  return traits_type::to_int_type(*gptr());
}

}  // namespace qv::taskmanager
