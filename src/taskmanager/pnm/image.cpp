/*
 * Decodes PNM images into a string of samples and writes 8-bit gray ones back as raw PGM.
 * ReadPnmHeader runs a Scanner over the header to find the form, the size and the start of the
 * pixel data; DecodePnm then takes the plain or the raw path by the magic digit. Both paths
 * compare the needed sizes with the bytes left in the file and with the decoding limit before they
 * reserve memory. The plain path parses its samples through a second Scanner, while the raw path
 * reads bytes directly from the source.
 */
#include "taskmanager/pnm/image.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"

namespace qv::taskmanager {
namespace {

// The most that two bytes can hold, which is the widest sample AppendSample writes.
constexpr int kMaxSampleValue = 65535;
// The longest raw PGM header: "P5\n" + two 10-digit sizes + "\n255\n".
constexpr std::size_t kPgmHeaderRoom = 32;

// Independent of the locale, and defined for bytes of 128 and above, where std::isspace may not be
// given a negative char.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBitmap(char magic) { return magic == '1' || magic == '4'; }
// Relies on the raw forms '4' to '6' following the plain ones '1' to '3'; ScanHeader lets no other
// digit through.
bool IsRaw(char magic) { return magic >= '4'; }
int ChannelsOf(char magic) { return magic == '3' || magic == '6' ? 3 : 1; }

absl::Status TooShort(std::uint64_t needed, std::uint64_t available) {
  return absl::InvalidArgumentError(
      absl::StrFormat("pnm: pixel data too short: needs %d bytes, has %d", needed, available));
}

// Reads the header's tokens and a plain image's samples, a window of the
// file at a time. A failed read ends the input; status() then gives it.
class Scanner {
 public:
  // The source is held by reference and must outlive the scanner.
  Scanner(PnmSource& source, std::uint64_t pos) : source_(source), pos_(pos) {}

  std::uint64_t pos() const { return pos_; }
  const absl::Status& status() const { return status_; }
  // More than a test: it loads the window that Peek() reads, so call it again after Advance() and
  // before the next Peek(). A failed read also answers true, which is why the scanner's users
  // check status() afterwards.
  bool AtEnd() { return pos_ >= source_.size() || !Load(); }
  // The byte at pos(); only when not AtEnd().
  char Peek() const { return window_[pos_ - window_start_]; }
  void Advance() { ++pos_; }

  // Skips white space and comments ("#" to the end of the line); false when
  // there was none.
  bool SkipSeparators() {
    const std::uint64_t start = pos_;
    while (!AtEnd()) {
      if (IsSpace(Peek())) {
        Advance();
      } else if (Peek() == '#') {
        SkipComment();
      } else {
        break;
      }
    }
    // Any movement counts, so a comment alone separates two numbers: "640#c\n480" reads as 640 and
    // 480.
    return pos_ != start;
  }

  // The comment from "#" through its line end.
  void SkipComment() {
    while (!AtEnd() && Peek() != '\n' && Peek() != '\r') Advance();
    // Steps over the line end, unless the comment ran to the end of the input.
    if (!AtEnd()) Advance();
  }

  // A decimal number up to `limit`.
  absl::StatusOr<int> Number(std::string_view what, int limit) {
    // At least one digit is required and a sign is not accepted.
    if (AtEnd() || !IsDigit(Peek())) return absl::InvalidArgumentError(absl::StrFormat("pnm: bad %s", what));
    // Since value is held to limit after each digit, 64 bits are enough: from INT_MAX the next
    // step reaches at most 21474836479. With a limit of 65535, "65536" is refused at its last
    // digit.
    std::int64_t value = 0;
    while (!AtEnd() && IsDigit(Peek())) {
      value = value * 10 + (Peek() - '0');
      if (value > limit) return absl::InvalidArgumentError(absl::StrFormat("pnm: %s too large", what));
      Advance();
    }
    return static_cast<int>(value);
  }

 private:
  // Brings pos() into the window; false after a failed read.
  bool Load() {
    // The first test keeps the unsigned subtraction from wrapping. The window is empty at the
    // start, so the second test fails there and forces a load.
    if (pos_ >= window_start_ && pos_ - window_start_ < window_.size()) return true;
    // After a failed read the source is not asked again, and the first error is kept.
    if (!status_.ok()) return false;
    // AtEnd() has already found pos_ below size(), so the subtraction cannot wrap. The last window
    // is shorter: a 5000-byte file scanned from 0 gives 4096 bytes and then 904.
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, source_.size() - pos_)));
    window_start_ = pos_;
    status_ = source_.ReadAt(pos_, window_.data(), window_.size());
    // Without this, the next Load() would find pos_ inside the window and offer the bytes of the
    // failed read.
    if (!status_.ok()) window_.clear();
    return status_.ok();
  }

  static constexpr std::size_t kWindowBytes = 4096;

  PnmSource& source_;
  std::uint64_t pos_;
  std::string window_;
  std::uint64_t window_start_ = 0;
  absl::Status status_;
};

// The high byte goes first: 300 in two bytes becomes 1 and then 44.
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
  // The extra room lets EncodeRawPgm insert its header without a reallocation. The bound above
  // keeps the sum from overflowing.
  image.samples.reserve(bytes + kPgmHeaderRoom);
  return absl::OkStatus();
}

absl::Status ScanSamples(Scanner& scanner, const PnmHeader& header, std::uint64_t count, PnmImage& image) {
  // Must be the same choice as in DecodePlain, which sized the reservation by it. Bitmaps have an
  // image maximum of 255 and so take one byte.
  const int bytes_per_sample = image.max_value < 256 ? 1 : 2;
  for (std::uint64_t i = 0; i < count; ++i) {
    scanner.SkipSeparators();
    if (scanner.AtEnd()) return absl::InvalidArgumentError("pnm: pixel data too short");
    // Number() would take "0110" as the single value 110, so bitmap digits are read one at a time
    // here.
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
    // The value is stored unscaled: with a maximum of 100, white stays 100, and image.max_value
    // tells the reader so.
    AppendSample(image.samples, *value, bytes_per_sample);
  }
  return absl::OkStatus();
}

absl::Status DecodePlain(PnmSource& file, const PnmHeader& header, std::uint64_t count, PnmImage& image) {
  // Every sample takes at least one byte of the file.
  const std::uint64_t available = file.size() - header.data_offset;
  // Stops a tiny file with a huge header before memory is reserved: 640 x 480 gray pixels need at
  // least 307200 bytes of text.
  if (count > available) return TooShort(count, available);
  const std::uint64_t bytes = count * (image.max_value < 256 ? 1 : 2);
  if (absl::Status reserved = ReserveSamples(image, bytes); !reserved.ok()) return reserved;
  Scanner scanner(file, header.data_offset);
  const absl::Status scanned = ScanSamples(scanner, header, count, image);
  // A failed read ends the samples wherever it happens; it is the cause.
  if (!scanner.status().ok()) return scanner.status();
  return scanned;
}

// Reads the packed rows one at a time and unpacks them: black 0, white 255.
absl::Status DecodeRawBitmap(PnmSource& file, const PnmHeader& header, PnmImage& image) {
  // Each row starts on a byte boundary: a width of 10 takes 2 bytes, and the last 6 bits are
  // padding that is not unpacked.
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(header.width) + 7) / 8;
  std::string row(static_cast<std::size_t>(row_bytes), '\0');
  for (std::uint64_t y = 0; y < static_cast<std::uint64_t>(header.height); ++y) {
    if (absl::Status read = file.ReadAt(header.data_offset + y * row_bytes, row.data(), row.size()); !read.ok()) {
      return read;
    }
    for (int x = 0; x < header.width; ++x) {
      // The leftmost pixel is the highest bit: x = 9 lies in byte 1 and is shifted down by 7 - 1 =
      // 6.
      const bool black = (static_cast<unsigned char>(row[x / 8]) >> (7 - x % 8)) & 1;
      image.samples.push_back(static_cast<char>(black ? 0 : 255));
    }
  }
  return absl::OkStatus();
}

absl::Status DecodeRaw(PnmSource& file, const PnmHeader& header, std::uint64_t count, PnmImage& image) {
  const std::uint64_t available = file.size() - header.data_offset;
  // Packed and decoded sizes differ here, so the file is checked against one and the limit against
  // the other: 16 x 2 pixels need 4 bytes in the file and decode to 32.
  if (header.magic == '4') {
    const std::uint64_t row_bytes = (static_cast<std::uint64_t>(header.width) + 7) / 8;
    const std::uint64_t needed = row_bytes * static_cast<std::uint64_t>(header.height);
    if (needed > available) return TooShort(needed, available);
    if (absl::Status reserved = ReserveSamples(image, count); !reserved.ok()) return reserved;
    return DecodeRawBitmap(file, header, image);
  }
  const std::uint64_t needed = count * (image.max_value < 256 ? 1 : 2);
  if (needed > available) return TooShort(needed, available);
  if (absl::Status reserved = ReserveSamples(image, needed); !reserved.ok()) return reserved;
  // Straight into the samples: the pixel data is held once.
  image.samples.resize(static_cast<std::size_t>(needed));
  return file.ReadAt(header.data_offset, image.samples.data(), image.samples.size());
}

// Needs a scanner at the start of the file and leaves it where the pixel data begins.
absl::StatusOr<PnmHeader> ScanHeader(Scanner& scanner) {
  const auto not_pnm = [] { return absl::InvalidArgumentError("pnm: not a PNM file"); };
  if (scanner.AtEnd() || scanner.Peek() != 'P') return not_pnm();
  scanner.Advance();
  if (scanner.AtEnd() || scanner.Peek() < '1' || scanner.Peek() > '6') return not_pnm();
  PnmHeader header;
  header.magic = scanner.Peek();
  scanner.Advance();
  const auto field = [&](std::string_view what, int limit) -> absl::StatusOr<int> {
    // The separator is required, so "P5640 480" fails at the width.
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
  // Bitmaps have no such field and keep the header's default maximum of 1.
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
      // Skipping more could eat pixels, since a gray value of 10 or 32 looks like white space.
      scanner.Advance();
    } else {
      return absl::InvalidArgumentError("pnm: bad header end");
    }
  } else if (!scanner.AtEnd() && !IsSpace(scanner.Peek()) && scanner.Peek() != '#') {
    // Refuses text glued to the last number, as in "255x". Further separators are left for
    // ScanSamples, and a file that ends here fails later for want of samples.
    return absl::InvalidArgumentError("pnm: bad header end");
  }
  header.data_offset = static_cast<std::size_t>(scanner.pos());
  return header;
}

}  // namespace

absl::StatusOr<PnmHeader> ReadPnmHeader(std::string_view file) {
  // Only a view of the caller's bytes, needed no longer than this call.
  StringPnmSource source(file);
  return ReadPnmHeader(source);
}

absl::StatusOr<PnmHeader> ReadPnmHeader(PnmSource& file) {
  Scanner scanner(file, 0);
  absl::StatusOr<PnmHeader> header = ScanHeader(scanner);
  // A failed read ends the scan wherever it happens; it is the cause.
  if (!scanner.status().ok()) return scanner.status();
  return header;
}

absl::StatusOr<PnmImage> DecodePnm(std::string_view file) {
  StringPnmSource source(file);
  return DecodePnm(source);
}

absl::StatusOr<PnmImage> DecodePnm(PnmSource& file) {
  absl::StatusOr<PnmHeader> header = ReadPnmHeader(file);
  if (!header.ok()) return header.status();
  PnmImage image;
  image.width = header->width;
  image.height = header->height;
  image.channels = ChannelsOf(header->magic);
  // Bitmap samples are decoded to 0 and 255, so the image's maximum differs from the 1 in the
  // header.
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
  // The signs are tested as well because two negative sizes can give a matching count in unsigned
  // arithmetic: -2 x -3 comes out as 6.
  if (image.width <= 0 || image.height <= 0 || image.samples.size() != count) {
    return absl::InvalidArgumentError("pnm: pixel count does not match the image size");
  }
  std::string out = std::move(image.samples);
  // In place when the samples have room in front (as decoded ones do).
  out.insert(0, absl::StrFormat("P5\n%d %d\n%d\n", image.width, image.height, 255));
  return out;
}

// Encodes a copy, so the caller's image keeps its samples. The copy need not have the spare room
// in front, so the insertion may reallocate.
absl::StatusOr<std::string> EncodeRawPgm(const PnmImage& image) { return EncodeRawPgm(PnmImage(image)); }

}  // namespace qv::taskmanager
