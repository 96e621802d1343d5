/*
 * Checks that image bytes reach their reader complete and in order, and that a failing read shows
 * up as an error instead of a short result. The stream tests put a SourceStreamBuf over an
 * in-memory source and drain it through std::istream. The file test writes a zone's image under a
 * scratch record root, opens it, then shortens it on disk before reading.
 */
#include "taskmanager/render/zone_image.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "support/uuid.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/record_root.h"

namespace qv::taskmanager {
namespace {

constexpr char kZone[] = "3d6f0a1b-2c3d-4e5f-8a6b-7c8d9e0f1a2b";

// Serves `bytes`, but fails every read that reaches `fail_from`.
class FailingSource final : public PnmSource {
 public:
  FailingSource(std::string bytes, std::uint64_t fail_from) : bytes_(std::move(bytes)), fail_from_(fail_from) {}
  std::uint64_t size() const override { return bytes_.size(); }
  absl::Status ReadAt(std::uint64_t offset, char* into, std::size_t length) override {
    // A read crossing the limit fails whole, with nothing copied; one ending exactly at
    // `fail_from_` still succeeds.
    if (offset + length > fail_from_) return absl::DataLossError("disk gone");
    return StringPnmSource(bytes_).ReadAt(offset, into, length);
  }

 private:
  std::string bytes_;
  std::uint64_t fail_from_;
};

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // The values repeat every 251 bytes, which no power-of-two block size divides, so a swapped or
  // repeated block changes the result.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}

std::string ReadStream(std::istream& stream) {
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

TEST(SourceStreamBufTest, GivesEveryByteInOrder) {
  const std::string bytes = Pattern(200 * 1024 + 3);
  StringPnmSource source(bytes);
  SourceStreamBuf buffer(source);
  std::istream stream(&buffer);
  EXPECT_EQ(ReadStream(stream), bytes);
}

// The install copies until the stream ends: a failed read must fail the
// stream (bad, not at its end), or a cut copy would be installed.
TEST(SourceStreamBufTest, FailedReadFailsTheStream) {
  FailingSource source(Pattern(200 * 1024), 100 * 1024);
  SourceStreamBuf buffer(source);
  std::istream stream(&buffer);
  std::string piece(64 * 1024, '\0');
  // The first piece ends at 65536, below the limit of 102400; the second would need bytes up to
  // 131072. A plain end of data would stop this loop too, so the checks below tell the two apart.
  while (stream.read(piece.data(), static_cast<std::streamsize>(piece.size()))) {
  }
  EXPECT_TRUE(stream.bad());
  EXPECT_FALSE(stream.eof());
}

class ZoneImageFileTest : public ::testing::Test {
 protected:
  std::string ZoneFile(std::string_view name) const {
    return ZoneFolder(*support::UUID::Parse(kZone)) + "/" + std::string(name);
  }
  void WriteZoneFile(std::string_view name, const std::string& content) const {
    std::filesystem::create_directories(ZoneFolder(*support::UUID::Parse(kZone)));
    // The temporary stream closes at the end of this statement, so the content is on disk before a
    // test opens the file.
    std::ofstream(ZoneFile(name), std::ios::binary) << content;
  }

  fixtures::ScratchDir scratch_;
  // Must stay declared after `scratch_`, whose path it takes; it is also destroyed first.
  const testkit::ScopedRecordRoot record_root_{scratch_.path().string()};
};

TEST_F(ZoneImageFileTest, FileCutAfterOpeningFailsItsReads) {
  WriteZoneFile("usemap.pgm", Pattern(100));
  absl::StatusOr<std::unique_ptr<ZoneImageFile>> image = ZoneImageFile::Open(*support::UUID::Parse(kZone));
  ASSERT_TRUE(image.ok()) << image.status();
  EXPECT_EQ((*image)->path(), ZoneFile("usemap.pgm"));
  EXPECT_EQ((*image)->size(), 100u);
  std::filesystem::resize_file(ZoneFile("usemap.pgm"), 10);
  std::string into(100, '\0');
  const absl::Status read = (*image)->ReadAt(0, into.data(), into.size());
  EXPECT_EQ(read, absl::DataLossError("read " + ZoneFile("usemap.pgm") + ": file ended early"));
  EXPECT_EQ((*image)->read_failure(), read);
  EXPECT_FALSE((*image)->ReadAll().ok());
}

}  // namespace
}  // namespace qv::taskmanager
