#include "taskmanager/pnm/image.h"

#include <climits>
#include <cstdint>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::taskmanager {
namespace {

constexpr int kMaxSampleValue = 65535;
// The longest raw PGM header: "P5\n" + two 10-digit sizes + "\n255\n".
constexpr std::size_t kPgmHeaderRoom = 32;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBitmap(char magic) { return magic == '1' || magic == '4'; }
bool IsRaw(char magic) { return magic >= '4'; }
int ChannelsOf(char magic) { return magic == '3' || magic == '6' ? 3 : 1; }

absl::Status TooShort(std::uint64_t needed, std::size_t available) {
  return absl::InvalidArgumentError(
      absl::StrFormat("pnm: pixel data too short: needs %d bytes, has %d", needed, available));
}

// Reads the header's tokens and a plain image's samples.
class Scanner {
 public:
  Scanner(std::string_view text, std::size_t pos) : text_(text), pos_(pos) {}

  std::size_t pos() const { return pos_; }
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  void Advance() { ++pos_; }

  // Skips white space and comments ("#" to the end of the line); false when
  // there was none.
  bool SkipSeparators() {
    const std::size_t start = pos_;
    while (!AtEnd()) {
      if (IsSpace(Peek())) {
        Advance();
      } else if (Peek() == '#') {
        SkipComment();
      } else {
        break;
      }
    }
    return pos_ != start;
  }

  // The comment from "#" through its line end.
  void SkipComment() {
    while (!AtEnd() && Peek() != '\n' && Peek() != '\r') Advance();
    if (!AtEnd()) Advance();
  }

  // A decimal number up to `limit`.
  absl::StatusOr<int> Number(std::string_view what, int limit) {
    if (AtEnd() || !IsDigit(Peek())) return absl::InvalidArgumentError(absl::StrFormat("pnm: bad %s", what));
    std::int64_t value = 0;
    while (!AtEnd() && IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      if (value > limit) return absl::InvalidArgumentError(absl::StrFormat("pnm: %s too large", what));
      Advance();
    }
    return static_cast<int>(value);
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

void AppendSample(std::string& samples, int value, int bytes_per_sample) {
  if (bytes_per_sample == 2) samples.push_back(static_cast<char>(value >> 8));
  samples.push_back(static_cast<char>(value & 0xff));
}

// Reserves the decoded samples, with room for a header in front; fails past
// the bound.
absl::Status ReserveSamples(PnmImage& image, std::uint64_t bytes) {
  if (bytes > kMaxPnmDecodedBytes) {
    return absl::InvalidArgumentError(
        absl::StrFormat("pnm: image of %d bytes exceeds the limit of %d bytes", bytes, kMaxPnmDecodedBytes));
  }
  image.samples.reserve(bytes + kPgmHeaderRoom);
  return absl::OkStatus();
}

absl::Status DecodePlain(std::string_view file, const PnmHeader& header, std::uint64_t count, PnmImage& image) {
  const int bytes_per_sample = image.max_value < 256 ? 1 : 2;
  // Every sample takes at least one byte of the file.
  if (count > file.size() - header.data_offset) return TooShort(count, file.size() - header.data_offset);
  if (absl::Status reserved = ReserveSamples(image, count * bytes_per_sample); !reserved.ok()) return reserved;
  Scanner scanner(file, header.data_offset);
  for (std::uint64_t i = 0; i < count; ++i) {
    scanner.SkipSeparators();
    if (scanner.AtEnd()) return absl::InvalidArgumentError("pnm: pixel data too short");
    if (IsBitmap(header.magic)) {
      // One digit per pixel, separators optional.
      const char digit = scanner.Peek();
      if (digit != '0' && digit != '1') return absl::InvalidArgumentError("pnm: bad bitmap sample");
      scanner.Advance();
      image.samples.push_back(static_cast<char>(digit == '1' ? 0 : 255));
      continue;
    }
    absl::StatusOr<int> value = scanner.Number("sample", kMaxSampleValue);
    if (!value.ok()) return value.status();
    if (*value > header.max_value) {
      return absl::InvalidArgumentError(
          absl::StrFormat("pnm: sample %d exceeds the maximum value %d", *value, header.max_value));
    }
    AppendSample(image.samples, *value, bytes_per_sample);
  }
  return absl::OkStatus();
}

absl::Status DecodeRaw(std::string_view file, const PnmHeader& header, std::uint64_t count, PnmImage& image) {
  const std::string_view data = file.substr(header.data_offset);
  if (header.magic == '4') {
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(header.width) + 7) / 8;
    const std::uint64_t needed = row_bytes * static_cast<std::uint64_t>(header.height);
    if (needed > data.size()) return TooShort(needed, data.size());
    if (absl::Status reserved = ReserveSamples(image, count); !reserved.ok()) return reserved;
    for (std::uint64_t row = 0; row < static_cast<std::uint64_t>(header.height); ++row) {
      for (int x = 0; x < header.width; ++x) {
        const unsigned char bits = static_cast<unsigned char>(data[row * row_bytes + x / 8]);
        const bool black = (bits >> (7 - x % 8)) & 1;
        image.samples.push_back(static_cast<char>(black ? 0 : 255));
      }
    }
    return absl::OkStatus();
  }
  const std::uint64_t needed = count * (image.max_value < 256 ? 1 : 2);
  if (needed > data.size()) return TooShort(needed, data.size());
  if (absl::Status reserved = ReserveSamples(image, needed); !reserved.ok()) return reserved;
  image.samples.assign(data.substr(0, needed));
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<PnmHeader> ReadPnmHeader(std::string_view file) {
  if (file.size() < 2 || file[0] != 'P' || file[1] < '1' || file[1] > '6') {
    return absl::InvalidArgumentError("pnm: not a PNM file");
  }
  PnmHeader header;
  header.magic = file[1];
  Scanner scanner(file, 2);
  const auto field = [&](std::string_view what, int limit) -> absl::StatusOr<int> {
    if (!scanner.SkipSeparators()) return absl::InvalidArgumentError(absl::StrFormat("pnm: bad %s", what));
    return scanner.Number(what, limit);
  };
  absl::StatusOr<int> width = field("width", INT_MAX);
  if (!width.ok()) return width.status();
  absl::StatusOr<int> height = field("height", INT_MAX);
  if (!height.ok()) return height.status();
  if (*width == 0 || *height == 0) return absl::InvalidArgumentError("pnm: width and height must be positive");
  header.width = *width;
  header.height = *height;
  if (!IsBitmap(header.magic)) {
    absl::StatusOr<int> max_value = field("maximum value", kMaxSampleValue);
    if (!max_value.ok()) return max_value.status();
    if (*max_value == 0) return absl::InvalidArgumentError("pnm: maximum value must be from 1 to 65535");
    header.max_value = *max_value;
  }
  if (IsRaw(header.magic)) {
    // Exactly one white space character (or a comment line) before the data.
    if (scanner.AtEnd()) return absl::InvalidArgumentError("pnm: header ends without pixel data");
    if (scanner.Peek() == '#') {
      scanner.SkipComment();
    } else if (IsSpace(scanner.Peek())) {
      scanner.Advance();
    } else {
      return absl::InvalidArgumentError("pnm: bad header end");
    }
  } else if (!scanner.AtEnd() && !IsSpace(scanner.Peek()) && scanner.Peek() != '#') {
    return absl::InvalidArgumentError("pnm: bad header end");
  }
  header.data_offset = scanner.pos();
  return header;
}

absl::StatusOr<PnmImage> DecodePnm(std::string_view file) {
  absl::StatusOr<PnmHeader> header = ReadPnmHeader(file);
  if (!header.ok()) return header.status();
  PnmImage image;
  image.width = header->width;
  image.height = header->height;
  image.channels = ChannelsOf(header->magic);
  image.max_value = IsBitmap(header->magic) ? 255 : header->max_value;
  // At most (2^31)^2 * 3 samples: no overflow in 64 bits.
  const std::uint64_t count =
      static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height) * image.channels;
  absl::Status decoded =
      IsRaw(header->magic) ? DecodeRaw(file, *header, count, image) : DecodePlain(file, *header, count, image);
  if (!decoded.ok()) return decoded;
  return image;
}

absl::StatusOr<std::string> EncodeRawPgm(PnmImage&& image) {
  if (!image.IsGray8()) return absl::InvalidArgumentError("pnm: only 8-bit gray images are written");
  const std::uint64_t count = static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
  if (image.width <= 0 || image.height <= 0 || image.samples.size() != count) {
    return absl::InvalidArgumentError("pnm: pixel count does not match the image size");
  }
  std::string out = std::move(image.samples);
  // In place when the samples have room in front (as decoded ones do).
  out.insert(0, absl::StrFormat("P5\n%d %d\n%d\n", image.width, image.height, 255));
  return out;
}

absl::StatusOr<std::string> EncodeRawPgm(const PnmImage& image) { return EncodeRawPgm(PnmImage(image)); }

}  // namespace qv::taskmanager
