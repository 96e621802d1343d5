#pragma once
// PNM codec: reads the header and the whole image of the bitmap, gray and
// colour forms (P1 to P6, plain and raw, with comments), and writes 8-bit
// gray images as raw PGM. Sizes in a header are checked against the file's
// length before anything is allocated, and a decoded image is bounded (a
// raw bitmap decodes to eight times its file size). A file is read from a
// source as far as its header and pixel data go (and at most a window of
// 4 KiB beyond), never further.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "taskmanager/pnm/source.h"

namespace qv::taskmanager {

// Far above any map: 16384 x 16384 gray pixels.
inline constexpr std::uint64_t kMaxPnmDecodedBytes = std::uint64_t{256} << 20;

struct PnmHeader {
  char magic = 0;  // the digit after "P", '1' to '6'
  int width = 0;
  int height = 0;
  int max_value = 1;            // 1 for the bitmap forms
  std::size_t data_offset = 0;  // where the pixel data begins
};

// A decoded image, rows from the top. Each sample takes one byte when the
// maximum value is below 256, else two (most significant first). Bitmaps
// become 8-bit gray: black 0, white 255. A decoded image's samples leave
// room for a PGM header in front of them.
struct PnmImage {
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 gray, 3 colour
  int max_value = 255;
  std::string samples;

  bool IsGray8() const { return channels == 1 && max_value < 256; }
};

absl::StatusOr<PnmHeader> ReadPnmHeader(std::string_view file);
absl::StatusOr<PnmHeader> ReadPnmHeader(PnmSource& file);
absl::StatusOr<PnmImage> DecodePnm(std::string_view file);
absl::StatusOr<PnmImage> DecodePnm(PnmSource& file);

// "P5\n<width> <height>\n255\n" and the samples as they are; 8-bit gray
// images only. A moved image is encoded in place of its samples.
absl::StatusOr<std::string> EncodeRawPgm(PnmImage&& image);
absl::StatusOr<std::string> EncodeRawPgm(const PnmImage& image);

}  // namespace qv::taskmanager
