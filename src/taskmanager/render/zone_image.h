#pragma once
// A zone's map image file, read where it is asked for: the codec takes its
// header and pixel data, an install copies it a piece at a time, so a file
// longer than its header says costs no more memory than its pixels.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "support/file_io.h"
#include "support/uuid.h"
#include "taskmanager/pnm/source.h"

namespace qv::taskmanager {

class ZoneImageFile final : public PnmSource {
 public:
  // Opens "usemap.pgm" of the zone folder, or "map.pgm" when "usemap.pgm"
  // cannot be opened, and takes its size.
  static absl::StatusOr<std::unique_ptr<ZoneImageFile>> Open(const support::UUID& zone);

  const std::string& path() const { return path_; }
  // The size when opened; a file that is shorter by the time it is read
  // fails that read.
  std::uint64_t size() const override { return size_; }
  absl::Status ReadAt(std::uint64_t offset, char* into, std::size_t length) override;
  // The first read that failed; OK while none has.
  const absl::Status& read_failure() const { return read_failure_; }

  absl::StatusOr<std::string> ReadAll();
  absl::Status Close() { return file_.Close(path_); }

 private:
  ZoneImageFile(int fd, std::string path, std::uint64_t size) : file_(fd), path_(std::move(path)), size_(size) {}

  support::UniqueFd file_;
  std::string path_;
  std::uint64_t size_;
  absl::Status read_failure_;
};

// A source's bytes from its start, as an input stream's buffer, a piece at
// a time. A failed read throws out of the buffer, which the reading stream
// catches and turns into its bad bit: the stream fails instead of ending.
class SourceStreamBuf final : public std::streambuf {
 public:
  explicit SourceStreamBuf(PnmSource& source) : source_(source), piece_(kPieceBytes) {}

 protected:
  int_type underflow() override;

 private:
  static constexpr std::size_t kPieceBytes = 64 * 1024;

  PnmSource& source_;
  std::vector<char> piece_;
  std::uint64_t next_ = 0;
};

}  // namespace qv::taskmanager
