#pragma once
// Where the PNM codec reads a file from. The codec asks only for the header
// and the pixel data, so whatever follows them in a file is never read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "absl/status/status.h"

namespace qv::taskmanager {

class PnmSource {
 public:
  virtual ~PnmSource() = default;

  // The file's length in bytes.
  virtual std::uint64_t size() const = 0;
  // Copies the `length` bytes at `offset` into `into`; they lie within
  // size().
  virtual absl::Status ReadAt(std::uint64_t offset, char* into, std::size_t length) = 0;
};

// A file held in memory.
class StringPnmSource final : public PnmSource {
 public:
  explicit StringPnmSource(std::string_view bytes) : bytes_(bytes) {}

  std::uint64_t size() const override { return bytes_.size(); }
  absl::Status ReadAt(std::uint64_t offset, char* into, std::size_t length) override {
    if (length != 0) std::memcpy(into, bytes_.data() + offset, length);
    return absl::OkStatus();
  }

 private:
  std::string_view bytes_;
};

}  // namespace qv::taskmanager
