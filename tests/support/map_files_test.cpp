#include "support/map_files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/file_io.h"
#include "testkit/content.h"
#include "testkit/file_size_limit.h"
#include "testkit/scratch.h"

namespace qv::support {
namespace {

namespace fs = std::filesystem;
using qv::testkit::FileText;
using qv::testkit::LogCapture;
using qv::testkit::ScratchDir;

constexpr char kZone[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

class MapFilesTest : public ::testing::Test {
 protected:
  std::string Base() const { return scratch_.path().string(); }
  std::string ZoneFolder() const { return Base() + "/map/" + kZone; }
  ScratchDir scratch_;
};

TEST_F(MapFilesTest, InstallsUnderTheFinalNameInANewFolder) {
  std::string image(200 * 1024, '\0');  // larger than one copy buffer
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  std::istringstream content(image);
  absl::StatusOr<std::string> path = SaveMapFile(content, kZone, Base(), "map.pgm");
  ASSERT_TRUE(path.ok()) << path.status();
  EXPECT_EQ(*path, ZoneFolder() + "/map.pgm");
  EXPECT_EQ(FileText(*path), image);
  EXPECT_FALSE(fs::exists(*path + "bak"));

  mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat info {};
  ASSERT_EQ(::stat(ZoneFolder().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0777 & ~mask);
}

TEST_F(MapFilesTest, ReplacesThePreviousFile) {
  std::istringstream first("a much longer first version");
  std::istringstream second("second");
  ASSERT_TRUE(SaveMapFile(first, kZone, Base(), "editlayout.yaml").ok());
  absl::StatusOr<std::string> path = SaveMapFile(second, kZone, Base(), "editlayout.yaml");
  ASSERT_TRUE(path.ok()) << path.status();
  EXPECT_EQ(FileText(*path), "second");
}

// A write the disk refuses leaves the installed file whole and no
// temporary file beside it.
TEST_F(MapFilesTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  std::istringstream first("old image");
  ASSERT_TRUE(SaveMapFile(first, kZone, Base(), "map.pgm").ok());
  std::istringstream big(std::string(10000, 'p'));
  LogCapture log;
  absl::StatusOr<std::string> path;
  {
    testkit::FileSizeLimit limit(4096);
    path = SaveMapFile(big, kZone, Base(), "map.pgm");
  }
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.status().message().find("file too large"), std::string::npos) << path.status();
  EXPECT_EQ(FileText(ZoneFolder() + "/map.pgm"), "old image");
  EXPECT_EQ(testkit::Entries(ZoneFolder()), std::vector<std::string>{"map.pgm"});
}

TEST_F(MapFilesTest, BaseIsJoinedAsAPath) {
  for (std::string base : {Base() + "/", Base() + "//./", Base() + "/x/.."}) {
    std::istringstream content("x");
    absl::StatusOr<std::string> path = SaveMapFile(content, kZone, base, "map.pgm");
    ASSERT_TRUE(path.ok()) << base << ": " << path.status();
    EXPECT_EQ(*path, ZoneFolder() + "/map.pgm") << base;
  }
}

TEST_F(MapFilesTest, RefusesNamesThatLeaveTheFolder) {
  std::istringstream content("x");
  EXPECT_EQ(SaveMapFile(content, "../x", Base(), "map.pgm").status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(SaveMapFile(content, kZone, Base(), "../x").status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(SaveMapFile(content, "", Base(), "map.pgm").status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_FALSE(fs::exists(Base() + "/map"));
}

TEST_F(MapFilesTest, CrashBeforeRenameLeavesTheOldFileAndTheBakName) {
  std::istringstream first("old map");
  ASSERT_TRUE(SaveMapFile(first, kZone, Base(), "map.pgm").ok());

  // Forked, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        SetBeforeRenameHookForTest([] { std::_Exit(7); });
        std::istringstream second("new map");
        (void)SaveMapFile(second, kZone, Base(), "map.pgm");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(7), "");

  EXPECT_EQ(FileText(ZoneFolder() + "/map.pgm"), "old map");
  EXPECT_EQ(FileText(ZoneFolder() + "/map.pgmbak"), "new map");
  std::istringstream again("newest map");
  ASSERT_TRUE(SaveMapFile(again, kZone, Base(), "map.pgm").ok());
  EXPECT_EQ(FileText(ZoneFolder() + "/map.pgm"), "newest map");
  EXPECT_FALSE(fs::exists(ZoneFolder() + "/map.pgmbak"));
}

TEST_F(MapFilesTest, FailuresAreLoggedAndKeepTheOldFile) {
  std::istringstream first("old map");
  ASSERT_TRUE(SaveMapFile(first, kZone, Base(), "map.pgm").ok());
  LogCapture log;

  // The temporary name is taken by a folder: the open fails.
  fs::create_directories(ZoneFolder() + "/map.pgmbak");
  std::istringstream content("new map");
  absl::StatusOr<std::string> blocked = SaveMapFile(content, kZone, Base(), "map.pgm");
  EXPECT_EQ(blocked.status().message(), "open " + ZoneFolder() + "/map.pgmbak: is a directory");
  EXPECT_EQ(log.Matching(std::string(blocked.status().message())).size(), 1u);
  fs::remove(ZoneFolder() + "/map.pgmbak");

  // A stream that fails while read.
  std::istringstream broken("new map");
  broken.setstate(std::ios::badbit);
  absl::StatusOr<std::string> unread = SaveMapFile(broken, kZone, Base(), "map.pgm");
  EXPECT_FALSE(unread.ok());
  EXPECT_TRUE(log.Contains(std::string(unread.status().message())));
  EXPECT_TRUE(log.Contains("[ERROR]"));
  EXPECT_EQ(FileText(ZoneFolder() + "/map.pgm"), "old map");
}

TEST_F(MapFilesTest, MapFolderThatCannotBeMadeIsAnError) {
  scratch_.Write("map", "a file where the map folder goes");
  std::istringstream content("x");
  absl::StatusOr<std::string> path = SaveMapFile(content, kZone, Base(), "map.pgm");
  EXPECT_EQ(path.status().message(), "mkdir " + Base() + "/map: not a directory");
}

}  // namespace
}  // namespace qv::support
