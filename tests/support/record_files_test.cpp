#include "support/record_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <google/protobuf/empty.pb.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "support/file_io.h"
#include "testkit/content.h"
#include "testkit/file_size_limit.h"
#include "testkit/scratch.h"
#include "utils/address.pb.h"

namespace qv::support {
namespace {

namespace fs = std::filesystem;
using google::protobuf::util::MessageDifferencer;
using qv::testkit::Entries;
using qv::testkit::FileText;
using qv::testkit::ScratchDir;

constexpr char kId[] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

utils::PeerAddress Address(std::uint32_t port, std::string ip) {
  utils::PeerAddress address;
  address.set_port(port);
  address.mutable_address()->mutable_v6()->set_ip(std::move(ip));
  address.mutable_address()->mutable_v6()->set_zone("eth0");
  return address;
}

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

class RecordFilesTest : public ::testing::Test {
 protected:
  std::string Folder() const { return scratch_.Join("task/task") + "/"; }
  std::string PathOf(std::string_view name) const { return Folder() + std::string(name); }
  ScratchDir scratch_;
};

TEST_F(RecordFilesTest, SavesIntoNewFoldersAndReadsBack) {
  utils::PeerAddress saved = Address(443, std::string(16, '\x7f'));
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &saved).ok());

  EXPECT_EQ(FileText(PathOf(kId)), saved.SerializeAsString());
  struct stat info {};
  ASSERT_EQ(::stat(scratch_.Join("task").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755 & ~CurrentUmask());
  ASSERT_EQ(::stat(PathOf(kId).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~CurrentUmask());
  EXPECT_EQ(Entries(Folder()), std::vector<std::string>{kId}) << "no temporary file stays";

  utils::PeerAddress read = Address(1, "stale");
  ASSERT_TRUE(ReadAsPb(PathOf(kId), &read).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(read, saved));
}

TEST_F(RecordFilesTest, ShorterRecordReplacesLongerWhole) {
  utils::PeerAddress longer = Address(443, std::string(200, 'x'));
  utils::PeerAddress shorter = Address(80, "y");
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &longer).ok());
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &shorter).ok());
  EXPECT_EQ(FileText(PathOf(kId)), shorter.SerializeAsString());
}

TEST_F(RecordFilesTest, AbsentMessageSavesAMarkerThatReadsAsDefaults) {
  ASSERT_TRUE(SaveAsPb(Folder(), kId, nullptr).ok());
  EXPECT_EQ(fs::file_size(PathOf(kId)), 0u);
  utils::PeerAddress read = Address(443, "old");
  ASSERT_TRUE(ReadAsPb(PathOf(kId), &read).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(read, utils::PeerAddress()));
}

TEST_F(RecordFilesTest, UnknownFieldsSurviveASaveAndRead) {
  utils::PeerAddress original = Address(8443, "abc");
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &original).ok());
  google::protobuf::Empty knows_nothing;
  ASSERT_TRUE(ReadAsPb(PathOf(kId), &knows_nothing).ok());
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &knows_nothing).ok());
  utils::PeerAddress read;
  ASSERT_TRUE(ReadAsPb(PathOf(kId), &read).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(read, original));
}

TEST_F(RecordFilesTest, CorruptRecordIsAnError) {
  const std::pair<const char*, std::string> cases[] = {
      {"truncated varint", "\x10\xff"},
      {"length past the end", "\x0a\x7f\x01"},
      {"wire type 7", "\x0f"},
      {"field number 0", std::string("\x00\x01", 2)},
      {"end group without start", "\x0c"},
  };
  for (const auto& [name, bytes] : cases) {
    const std::string path = scratch_.Write(std::string("bad/") + name, bytes);
    utils::PeerAddress read;
    absl::Status status = ReadAsPb(path, &read);
    EXPECT_EQ(status.message(), "proto: cannot parse invalid wire-format data") << name;
  }
}

TEST_F(RecordFilesTest, ReadErrorsCarryTheSystemText) {
  utils::PeerAddress read;
  absl::Status missing = ReadAsPb(PathOf(kId), &read);
  EXPECT_EQ(missing.message(), "open " + PathOf(kId) + ": no such file or directory");
  EXPECT_FALSE(fs::exists(Folder())) << "a read creates nothing";

  fs::create_directories(PathOf(kId));
  EXPECT_EQ(ReadAsPb(PathOf(kId), &read).message(), "read " + PathOf(kId) + ": is a directory");
}

TEST_F(RecordFilesTest, SavingOverADirectoryFailsAndLeavesNoTemporary) {
  fs::create_directories(PathOf(kId));
  utils::PeerAddress record = Address(1, "x");
  EXPECT_FALSE(SaveAsPb(Folder(), kId, &record).ok());
  EXPECT_EQ(Entries(Folder()), std::vector<std::string>{kId});
}

TEST_F(RecordFilesTest, RefusesNamesThatAreNotOnePathComponent) {
  fs::create_directories(Folder());
  utils::PeerAddress record = Address(1, "x");
  for (std::string name : {std::string("../x"), std::string(""), std::string("."), std::string(".."),
                           std::string("a/b"), std::string("/x"), std::string("x\0y", 3)}) {
    absl::Status saved = SaveAsPb(Folder(), name, &record);
    EXPECT_EQ(saved.code(), absl::StatusCode::kInvalidArgument) << name;
    EXPECT_NE(saved.message().find("must be one path component"), std::string::npos) << saved;
    EXPECT_EQ(SaveAsJson(Folder(), name, "[]").code(), absl::StatusCode::kInvalidArgument) << name;
  }
  EXPECT_FALSE(fs::exists(scratch_.Join("task/x")));
  EXPECT_TRUE(Entries(Folder()).empty());
}

TEST_F(RecordFilesTest, CrashBeforeRenameLeavesTheOldRecordWhole) {
  utils::PeerAddress old_record = Address(1, std::string(100, 'o'));
  utils::PeerAddress new_record = Address(2, std::string(50, 'n'));
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &old_record).ok());

  // Forked, so the child writes into this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        SetBeforeRenameHookForTest([] { std::_Exit(7); });
        (void)SaveAsPb(Folder(), kId, &new_record);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(7), "");

  EXPECT_EQ(FileText(PathOf(kId)), old_record.SerializeAsString());
  std::vector<std::string> left = Entries(Folder());
  ASSERT_EQ(left.size(), 2u) << "the crashed write left its temporary file";
  const std::string& temp = left[0] == kId ? left[1] : left[0];
  EXPECT_EQ(temp.front(), '.');
  EXPECT_EQ(FileText(Folder() + temp), new_record.SerializeAsString()) << "written and synced before the rename";

  utils::PeerAddress read;
  ASSERT_TRUE(ReadAsPb(PathOf(kId), &read).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(read, old_record));
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &new_record).ok());
  ASSERT_TRUE(ReadAsPb(PathOf(kId), &read).ok());
  EXPECT_TRUE(MessageDifferencer::Equals(read, new_record));
}

// A write the disk refuses (here past the file-size limit, as when it is
// full) is a clear error; the old record stays whole and no temporary file
// is left behind.
TEST_F(RecordFilesTest, FailedWriteKeepsTheOldRecordAndLeavesNoTemporary) {
  utils::PeerAddress old_record = Address(1, std::string(100, 'o'));
  utils::PeerAddress big = Address(2, std::string(5000, 'n'));
  ASSERT_TRUE(SaveAsPb(Folder(), kId, &old_record).ok());
  ASSERT_TRUE(SaveAsJson(Folder(), "valid", "[]").ok());
  const struct {
    const char* name;
    std::function<absl::Status()> save;
  } writes[] = {
      {"pb", [&] { return SaveAsPb(Folder(), kId, &big); }},
      {"json", [&] { return SaveAsJson(Folder(), "valid", "[\"" + std::string(5000, 'j') + "\"]"); }},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    absl::Status saved;
    {
      testkit::FileSizeLimit limit(4096);
      saved = write.save();
    }
    EXPECT_FALSE(saved.ok());
    EXPECT_THAT(std::string(saved.message()), ::testing::HasSubstr("file too large")) << saved;
    EXPECT_EQ(FileText(PathOf(kId)), old_record.SerializeAsString());
    EXPECT_EQ(FileText(PathOf("valid")), "[]");
    EXPECT_EQ(Entries(Folder()), (std::vector<std::string>{kId, "valid"}));
  }
}

TEST_F(RecordFilesTest, JsonListsReadBack) {
  const std::string two = std::string("[\"") + kId + "\",\"00000000-0000-0000-0000-000000000001\"]";
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {two, {kId, "00000000-0000-0000-0000-000000000001"}},
      {"[]", {}},
      {"null", {}},
      {" [ \"a\" ]\n", {"a"}},
  };
  for (const auto& [json, want] : cases) {
    ASSERT_TRUE(SaveAsJson(Folder(), "valid", json).ok());
    EXPECT_EQ(FileText(PathOf("valid")), json);
    std::vector<std::string> list = {"stale"};
    absl::Status read = ReadAsJson(PathOf("valid"), &list);
    ASSERT_TRUE(read.ok()) << json << ": " << read;
    EXPECT_EQ(list, want) << json;
  }
}

TEST_F(RecordFilesTest, BadJsonIsAnErrorAndLeavesTheListAlone) {
  // Numbers beyond a double, nesting deep enough to break a recursive
  // parser and bytes that are no UTF-8 are errors, never the end of the
  // process.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& json :
       {std::string(""), std::string("["), std::string("{}"), std::string("\"x\""), std::string("[1]"),
        std::string("[\"a\",null]"), std::string("[\"a\"] x"), std::string("[\"a\", 1e400]"), std::string("-1e400"),
        std::string("[\"\xff\"]"), deep}) {
    ASSERT_TRUE(SaveAsJson(Folder(), "invalid", json).ok());
    std::vector<std::string> list = {"kept"};
    EXPECT_FALSE(ReadAsJson(PathOf("invalid"), &list).ok()) << json.substr(0, 20);
    EXPECT_EQ(list, std::vector<std::string>{"kept"}) << json.substr(0, 20);
  }
  std::vector<std::string> list = {"kept"};
  EXPECT_EQ(ReadAsJson(PathOf("absent"), &list).message(), "open " + PathOf("absent") + ": no such file or directory");
  EXPECT_EQ(list, std::vector<std::string>{"kept"});
}

TEST_F(RecordFilesTest, FolderThatCannotBeMadeIsAnError) {
  const std::string file = scratch_.Write("plain", "x");
  utils::PeerAddress record;
  absl::Status saved = SaveAsPb(file + "/sub", kId, &record);
  EXPECT_EQ(saved.message(), "mkdir " + file + ": not a directory");
}

}  // namespace
}  // namespace qv::support
