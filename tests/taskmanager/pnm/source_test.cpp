#include "taskmanager/pnm/source.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "taskmanager/pnm/image.h"

namespace qv::taskmanager {
namespace {

using std::string_literals::operator""s;

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
constexpr std::uint64_t kWindowBytes = 4096;

// A file made of `head` and then `tail_bytes` of filler, none of it held;
// it remembers how far it was read and fails every read that reaches
// `fail_from`.
class LongFile final : public PnmSource {
 public:
  LongFile(std::string head, std::uint64_t tail_bytes, std::uint64_t fail_from = UINT64_MAX)
      : head_(std::move(head)), size_(head_.size() + tail_bytes), fail_from_(fail_from) {}

  std::uint64_t size() const override { return size_; }
  absl::Status ReadAt(std::uint64_t offset, char* into, std::size_t length) override {
    EXPECT_LE(offset + length, size_);
    furthest_ = std::max(furthest_, offset + length);
    if (offset + length > fail_from_) return absl::DataLossError("disk gone");
    for (std::size_t i = 0; i < length; ++i) {
      into[i] = offset + i < head_.size() ? head_[offset + i] : 'x';
    }
    return absl::OkStatus();
  }
  std::uint64_t furthest() const { return furthest_; }

 private:
  std::string head_;
  std::uint64_t size_;
  std::uint64_t fail_from_;
  std::uint64_t furthest_ = 0;
};

struct FormCase {
  const char* name;
  std::string image;
};

const FormCase kForms[] = {
    {"raw_gray", "P5\n16 16\n255\n" + std::string(256, '\x11')},
    {"raw_bitmap", "P4\n16 2\n\xf0\x0f\xaa\x55"s},
    {"plain_gray", "P2\n3 2\n255\n1 2 3\n4 5 6\n"},
    {"plain_bitmap", "P1\n3 2\n1 0 1\n0 1 1\n"},
};

// An image followed by a gibibyte decodes as the image alone, and the codec
// reads no further than a window past it.
TEST(PnmSourceTest, ReadsNoFurtherThanTheImage) {
  for (const FormCase& form : kForms) {
    SCOPED_TRACE(form.name);
    LongFile file(form.image, kGiB);
    absl::StatusOr<PnmImage> decoded = DecodePnm(file);
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    absl::StatusOr<PnmImage> alone = DecodePnm(form.image);
    ASSERT_TRUE(alone.ok()) << alone.status();
    EXPECT_EQ(decoded->samples, alone->samples);
    EXPECT_LE(file.furthest(), form.image.size() + kWindowBytes);
  }
}

// A read that fails is the error, wherever in the file it happens, and
// never a shorter image.
TEST(PnmSourceTest, FailedReadIsTheError) {
  std::string plain = "P2\n3000 1\n65535\n";
  for (int i = 0; i < 3000; ++i) plain += "12345 ";
  const std::string raw = "P5\n100 100\n255\n" + std::string(10000, '\0');
  const std::string bitmap = "P4\n64000 2\n" + std::string(2 * 8000, '\x0f');
  struct FailCase {
    const char* name;
    std::string image;
    std::uint64_t fail_from;
  };
  // The header is read a window at a time from the start; the raw pixels
  // whole, the rows of a bitmap one by one, plain samples a window at a time.
  const FailCase kCases[] = {
      {"header", raw, 1},
      {"raw_pixels", raw, 5000},
      {"bitmap_second_row", bitmap, 11 + 8000 + 1},
      // The second window starts inside a sample: its digits so far are
      // no sample.
      {"plain_second_window", plain, 15 + kWindowBytes + 1},
  };
  for (const FailCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LongFile file(c.image, 0, c.fail_from);
    absl::StatusOr<PnmImage> decoded = DecodePnm(file);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.status(), absl::DataLossError("disk gone"));
  }
}

}  // namespace
}  // namespace qv::taskmanager
