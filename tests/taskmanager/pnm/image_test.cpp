/*
 * Checks the reading, decoding and encoding of PNM images held in strings. ReadPnmHeader is tested
 * alone on its fields and on where the pixels begin; malformed input goes through DecodePnm, which
 * must fail with a telling message. The decoding tests then pin the layout of `samples`: one byte
 * each up to maximum 255, two above it, and bitmaps turned into gray. The encoding tests take
 * images built by hand or by DecodePnm, so the last of them closes the loop through both
 * directions.
 */
#include "taskmanager/pnm/image.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::taskmanager {
namespace {

using std::string_literals::operator""s;

using ::testing::HasSubstr;

struct HeaderCase {
  const char* name;
  std::string file;
  char magic;
  int width;
  int height;
  int max_value;
  // Index of the first byte after the header. In the raw forms one separator after the last number
  // is skipped: "P5\n3 2\n255\n" gives 11. In the plain form it stops right behind the digits:
  // "P2\n2 1\n65535" gives 12, and the newline is left to the sample reader.
  std::size_t data_offset;
};

class PnmHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PnmHeaderTest, ReadsFields) {
  const HeaderCase& c = GetParam();
  absl::StatusOr<PnmHeader> header = ReadPnmHeader(c.file);
  ASSERT_TRUE(header.ok()) << header.status();
  EXPECT_EQ(header->magic, c.magic);
  EXPECT_EQ(header->width, c.width);
  EXPECT_EQ(header->height, c.height);
  EXPECT_EQ(header->max_value, c.max_value);
  EXPECT_EQ(header->data_offset, c.data_offset);
}

// The comment cases fix two rules: comments may stand between any of the fields, and one that
// touches the last number ends with the newline that serves as separator, so "P5 3 2 255#x\n" puts
// the data at 13. A bitmap has no maximum in its file and reports 1.
INSTANTIATE_TEST_SUITE_P(
    Forms, PnmHeaderTest,
    ::testing::Values(HeaderCase{"raw", "P5\n3 2\n255\nabcdef", '5', 3, 2, 255, 11},
                      HeaderCase{"comments", "P5 # made by\n# a tool\n3\t2\r\n# max\n100 ABCDEF", '5', 3, 2, 100, 37},
                      HeaderCase{"comment_ends_header", "P5 3 2 255#x\nABCDEF", '5', 3, 2, 255, 13},
                      HeaderCase{"plain", "P2\n2 1\n65535\n1 2\n", '2', 2, 1, 65535, 12},
                      HeaderCase{"bitmap_has_no_maximum", "P4 9 1\n\xff\x80", '4', 9, 1, 1, 7},
                      HeaderCase{"colour", "P6 1 1 255\nRGB", '6', 1, 1, 255, 11}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

struct BadCase {
  const char* name;
  std::string file;
  // Only a part of the message, so the wording around it may change without breaking the case.
  const char* error;
};

class PnmBadInputTest : public ::testing::TestWithParam<BadCase> {};

// Decoding goes through the header, so every case is a decoding failure.
TEST_P(PnmBadInputTest, GivesClearError) {
  const BadCase& c = GetParam();
  absl::StatusOr<PnmImage> image = DecodePnm(c.file);
  // ASSERT stops the case here if decoding succeeded, since there would be no error message to
  // look at.
  ASSERT_FALSE(image.ok());
  EXPECT_THAT(std::string(image.status().message()), HasSubstr(c.error));
}

// The sizes in the messages are width times height times bytes per sample: 2147483647 squared is
// 4611686014132420609, which needs 64-bit arithmetic, and 2 by 1 at maximum 1000 needs 4 because a
// maximum above 255 takes two bytes per sample. The inputs are built from C strings, so none can
// hold a zero byte.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PnmBadInputTest,
    ::testing::Values(BadCase{"empty", "", "not a PNM file"}, BadCase{"png", "\x89PNG\r\n", "not a PNM file"},
                      BadCase{"magic_seven", "P7 1 1 255\n", "not a PNM file"},
                      BadCase{"no_separator", "P51 1 255\n\x01", "bad width"},
                      BadCase{"header_cut", "P5\n10 10\n", "bad maximum value"},
                      BadCase{"letters", "P5\nten 10\n255\n", "bad width"},
                      BadCase{"zero_width", "P5\n0 10\n255\n", "positive"},
                      BadCase{"zero_maximum", "P5\n1 1\n0\n\x01", "from 1 to 65535"},
                      BadCase{"maximum_too_large", "P5\n1 1\n65536\n\x01", "maximum value too large"},
                      BadCase{"width_overflow", "P5\n99999999999999999999 1\n255\n", "width too large"},
                      // A header that announces far more pixels than the file holds
                      // fails before anything is allocated.
                      BadCase{"huge_raw", "P5\n2147483647 2147483647\n255\nxx",
                              "needs 4611686014132420609 bytes, has 2"},
                      BadCase{"huge_plain", "P2\n2147483647 2147483647\n255\n1 2 3", "pixel data too short"},
                      BadCase{"huge_bitmap", "P4\n2147483647 2147483647\nxx", "pixel data too short"},
                      BadCase{"raw_cut", "P5\n2 2\n255\nabc", "needs 4 bytes, has 3"},
                      BadCase{"raw16_cut", "P5\n2 1\n1000\nabc", "needs 4 bytes, has 3"},
                      BadCase{"plain_cut", "P2\n2 2\n255\n1 2 3  ", "pixel data too short"},
                      BadCase{"plain_above_maximum", "P2\n2 1\n100\n1 101", "sample 101 exceeds the maximum value 100"},
                      BadCase{"plain_garbage", "P2\n2 1\n255\n1 x", "bad sample"},
                      BadCase{"bitmap_digit", "P1\n2 1\n0 2", "bad bitmap sample"},
                      BadCase{"raw_no_data_separator", "P5\n1 1\n255", "header ends"}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

// A raw bitmap decodes to eight times its size: the decoded image is
// bounded, and a file past the bound fails before it is decoded.
TEST(PnmDecodeTest, DecodedSizeIsBounded) {
  ASSERT_EQ(kMaxPnmDecodedBytes, 256u << 20);
  // Each row of 16384 pixels packs into 2048 bytes, and all 16385 rows are present, so the file
  // cannot fail for being too short. Decoded, it takes 16384 * 16385 = 268451840 bytes, just one
  // row more than the limit of 16384 * 16384.
  const std::string over = "P4\n16384 16385\n" + std::string(2048 * 16385, '\0');
  absl::StatusOr<PnmImage> image = DecodePnm(over);
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.status().message(), "pnm: image of 268451840 bytes exceeds the limit of 268435456 bytes");
}

TEST(PnmDecodeTest, RawGrayKeepsBytesAndMaximum) {
  // The s suffix keeps the zero byte, at which a plain C string would end. Three samples are taken
  // and the bytes after them are ignored.
  absl::StatusOr<PnmImage> image = DecodePnm("P5\n3 1\n100\n\x00\x64\xc8trailing"s);
  ASSERT_TRUE(image.ok()) << image.status();
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->max_value, 100);
  EXPECT_TRUE(image->IsGray8());
  // A byte above the maximum value is kept as it is.
  EXPECT_EQ(image->samples, "\x00\x64\xc8"s);
}

TEST(PnmDecodeTest, PlainGrayWithComments) {
  // The comment between samples is skipped like one in the header, and line breaks need not follow
  // the rows: 17 and 254 stand on different lines.
  absl::StatusOr<PnmImage> image = DecodePnm("P2\n# c\n2 2\n255\n0 17 # inside\n 254\n255");
  ASSERT_TRUE(image.ok()) << image.status();
  EXPECT_EQ(image->samples, "\x00\x11\xfe\xff"s);
}

TEST(PnmDecodeTest, SixteenBitSamplesAreTwoBytesMostSignificantFirst) {
  // 258 is 0x0102, so its two bytes differ and a swapped order would show.
  absl::StatusOr<PnmImage> plain = DecodePnm("P2 2 1 65535 258 65535");
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_EQ(plain->samples, "\x01\x02\xff\xff"s);
  EXPECT_FALSE(plain->IsGray8());
  // 256 is the smallest maximum that needs two bytes per sample. The raw bytes are already in the
  // stored order and pass through unchanged.
  absl::StatusOr<PnmImage> raw = DecodePnm("P5 2 1 256\n\x01\x02\x00\x03"s);
  ASSERT_TRUE(raw.ok()) << raw.status();
  EXPECT_EQ(raw->samples, "\x01\x02\x00\x03"s);
  EXPECT_FALSE(raw->IsGray8());
}

TEST(PnmDecodeTest, BitmapsBecomeGrayBlackZeroWhite255) {
  // The second row has no spaces, so each digit of a plain bitmap is a sample of its own. A 1 is
  // black and becomes 0; a 0 is white and becomes 255.
  absl::StatusOr<PnmImage> plain = DecodePnm("P1\n3 2\n1 0 1\n011");
  ASSERT_TRUE(plain.ok()) << plain.status();
  EXPECT_TRUE(plain->IsGray8());
  EXPECT_EQ(plain->samples, "\x00\xff\x00\xff\x00\x00"s);
  // Raw rows are padded to whole bytes.
  absl::StatusOr<PnmImage> raw = DecodePnm("P4\n9 2\n\x80\x80\x00\x7f"s);
  ASSERT_TRUE(raw.ok()) << raw.status();
  // Nine pixels take two bytes a row. In the first row 0x80 0x80 sets pixels one and nine, which
  // turn black. In the second, 0x7f has a clear top bit, so pixel nine is white and the seven set
  // bits behind it are padding that must not reach the output.
  EXPECT_EQ(raw->samples,
            "\x00\xff\xff\xff\xff\xff\xff\xff\x00"
            "\xff\xff\xff\xff\xff\xff\xff\xff\xff"s);
}

TEST(PnmDecodeTest, ColourIsNotGray) {
  absl::StatusOr<PnmImage> image = DecodePnm("P3 1 1 255 1 2 3");
  ASSERT_TRUE(image.ok()) << image.status();
  EXPECT_EQ(image->channels, 3);
  EXPECT_EQ(image->samples, "\x01\x02\x03");
  EXPECT_FALSE(image->IsGray8());
}

TEST(PnmEncodeTest, WritesRawPgmWithMaximum255) {
  PnmImage image;
  image.width = 2;
  image.height = 2;
  // The header gets 255 whatever the maximum was, and the samples are not rescaled: 0x64, the full
  // 100 here, is written as 0x64.
  image.max_value = 100;
  image.samples = "\x00\x01\x64\x02"s;
  absl::StatusOr<std::string> file = EncodeRawPgm(image);
  ASSERT_TRUE(file.ok()) << file.status();
  EXPECT_EQ(*file, "P5\n2 2\n255\n\x00\x01\x64\x02"s);
}

// Encoding a decoded image it no longer needs writes the header in front of
// its samples in place: one copy of the pixels, never two.
TEST(PnmEncodeTest, MovedImageIsEncodedInPlace) {
  for (const std::string& file : {"P5 3 2 255\nabcdef"s, "P2 3 2 255 1 2 3 4 5 6"s, "P4 9 2\n\x80\x80\x00\x7f"s}) {
    absl::StatusOr<PnmImage> image = DecodePnm(file);
    ASSERT_TRUE(image.ok()) << file;
    // Copied before the move, because afterwards the image's own samples can no longer be relied
    // on.
    const std::string samples = image->samples;
    const char* pixels = image->samples.data();
    absl::StatusOr<std::string> encoded = EncodeRawPgm(*std::move(image));
    ASSERT_TRUE(encoded.ok()) << file;
    // The same address proves that the buffer was reused. It must therefore have had room for the
    // header as well, and even these few samples must lie outside the string object, or moving it
    // would change the address.
    EXPECT_EQ(encoded->data(), pixels) << file;
    EXPECT_TRUE(encoded->ends_with(samples)) << file;
    EXPECT_TRUE(encoded->starts_with("P5\n")) << file;
  }
}

TEST(PnmEncodeTest, RefusesWhatItCannotWrite) {
  PnmImage wide;
  wide.width = 1;
  wide.height = 1;
  wide.max_value = 65535;
  // Two bytes are the right length for one 16-bit sample, so the refusal comes from the maximum,
  // not from the length.
  wide.samples = "ab";
  EXPECT_FALSE(EncodeRawPgm(wide).ok());
  PnmImage short_pixels;
  short_pixels.width = 2;
  short_pixels.height = 2;
  // Four pixels need four bytes; with three the file would announce more than it holds.
  short_pixels.samples = "abc";
  EXPECT_FALSE(EncodeRawPgm(short_pixels).ok());
}

TEST(PnmRoundTripTest, DecodeOfEncodedImageGivesItBack) {
  absl::StatusOr<PnmImage> image = DecodePnm("P2 3 2 255 1 2 3 4 5 6");
  ASSERT_TRUE(image.ok());
  // Passed without a move, so `image` stays whole for the comparison below.
  absl::StatusOr<std::string> file = EncodeRawPgm(*image);
  ASSERT_TRUE(file.ok());
  absl::StatusOr<PnmImage> again = DecodePnm(*file);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->samples, image->samples);
  EXPECT_EQ(again->width, 3);
  EXPECT_EQ(again->height, 2);
}

}  // namespace
}  // namespace qv::taskmanager
