/*
 * Checks the digests CalculateFileMD5 gives for real files and the status it returns for
 * descriptors it cannot use. Each case opens a scratch file or a pipe, passes the raw descriptor
 * in and keeps ownership of it in a UniqueFd. The descriptor's position matters on both sides of
 * the call.
 */
#include "support/file_md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/file_io.h"
#include "testkit/scratch.h"

namespace qv::support {
namespace {

using qv::testkit::ScratchDir;

TEST(CalculateFileMD5Test, DigestOfWholeFileWhateverThePosition) {
  ScratchDir scratch;
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
  };
  int index = 0;
  for (const auto& [content, digest] : cases) {
    const std::string path = scratch.Write("f" + std::to_string(index++), content);
    UniqueFd file(::open(path.c_str(), O_RDONLY));
    ASSERT_TRUE(file.valid());
    ::lseek(file.get(), static_cast<off_t>(content.size() / 2), SEEK_SET);
    // The position is now in the middle, at offset 1 for "abc", so the digest matches only if the
    // function goes back to the start first.
    absl::StatusOr<std::string> sum = CalculateFileMD5(file.get());
    ASSERT_TRUE(sum.ok()) << sum.status();
    EXPECT_EQ(*sum, digest);
    EXPECT_EQ(::lseek(file.get(), 0, SEEK_CUR), static_cast<off_t>(content.size())) << "left at the end";
  }
}

TEST(CalculateFileMD5Test, NoFileOrNoReadAccessIsAnError) {
  absl::StatusOr<std::string> none = CalculateFileMD5(-1);
  EXPECT_EQ(none.status().code(), absl::StatusCode::kInvalidArgument);

  ScratchDir scratch;
  const std::string path = scratch.Write("f", "abc");
  UniqueFd write_only(::open(path.c_str(), O_WRONLY));
  // Seeking works on a write-only file, so the error must come from the read.
  absl::StatusOr<std::string> unread = CalculateFileMD5(write_only.get());
  EXPECT_EQ(unread.status().message(), "read: bad file descriptor");

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // A pipe cannot seek, so the call fails before any read that could block on the open write end.
  EXPECT_EQ(CalculateFileMD5(read_end.get()).status().message(), "seek: illegal seek");
}

}  // namespace
}  // namespace qv::support
