#include "support/path_exists.h"

#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testkit/scratch.h"

namespace qv::support {
namespace {

using qv::testkit::ScratchDir;

TEST(PathExistsTest, AnswersForWhatIsThere) {
  ScratchDir scratch;
  const std::string file = scratch.Write("file", "x");
  std::filesystem::create_symlink(scratch.Join("gone"), scratch.Join("dangling"));
  std::filesystem::create_symlink(file, scratch.Join("link"));
  const std::pair<std::string, bool> cases[] = {
      {scratch.path().string(), true}, {file, true},
      {scratch.Join("link"), true},    {scratch.Join("dangling"), false},
      {scratch.Join("absent"), false}, {scratch.Join("absent/deeper"), false},
  };
  for (const auto& [path, exists] : cases) {
    absl::StatusOr<bool> answer = PathExists(path);
    ASSERT_TRUE(answer.ok()) << path << ": " << answer.status();
    EXPECT_EQ(*answer, exists) << path;
  }
}

TEST(PathExistsTest, OtherFailuresAreErrors) {
  ScratchDir scratch;
  const std::string file = scratch.Write("file", "x");
  absl::StatusOr<bool> under_file = PathExists(file + "/x");
  EXPECT_EQ(under_file.status().message(), "stat " + file + "/x: not a directory");
}

}  // namespace
}  // namespace qv::support
