/*
 * Runs the zone-files code at two levels: its helpers alone on a scratch tree, then the whole
 * install job. The helper tests confine and remove source folders, check object keys, rewrite
 * map.yaml and copy a zone's files, and most of them compare the folders afterwards. The job tests
 * build a zone in the loopback cloud and call InstallZoneFiles, which finds the verification
 * record, downloads into the source folder if needed, checks digests and copies to the zone
 * folder. What a test has put in the local records, in the cloud script or in the source folder
 * decides which of these steps run.
 */
#include "taskmanager/pull/zone_files.h"

#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "taskmanager/pull/pull_fixture.h"
#include "taskmanager/pull/zone_files_download.h"
#include "taskmanager/pull/zone_files_install.h"
#include "taskmanager/pull/zone_files_source.h"
#include "testkit/file_size_limit.h"

namespace qv::taskmanager {
namespace {

namespace fs = std::filesystem;
using fixtures::FileText;
using fixtures::Local;
using fixtures::TreeOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// Gives the helper tests an existing resource folder under the data root. ConfineSourceFolder
// refuses that folder as the holder of the record store, and accepts only one kind of path below
// it.
class DataRootTest : public fixtures::DataRootFixture {
 protected:
  void SetUp() override {
    DataRootFixture::SetUp();
    fs::create_directories(data_root_ / "resource");
  }
};

TEST_F(DataRootTest, DataRootIsTheParentOfTheRecordRoot) {
  EXPECT_EQ(DataRoot(), data_root_.string());
  // The second expectation shows that the data root follows the current record root at each call,
  // so a value cached from the first call would fail here.
  SetRecordRoot(kDefaultRecordRoot);
  EXPECT_EQ(DataRoot(), "/opt/quorvane/data");
}

// Covers the rule that guards every later write and removal: a source folder is accepted only if
// its cleaned path lies below the data root and passes through neither a symbolic link nor a plain
// file.
TEST_F(DataRootTest, SourceFolderMustLieStrictlyInsideTheDataRoot) {
  fs::create_directories(data_root_ / "zones");
  fs::create_directories(scratch_.path() / "outside");
  // The link itself lies inside the data root but leads out of it, so comparing path text alone
  // would accept it.
  fs::create_directory_symlink(scratch_.path() / "outside", data_root_ / "zones" / "link");
  scratch_.Write("data/zones/file", "not a folder");
  const std::string d = data_root_.string();
  // Below resource/map only a folder named by an id of this form is accepted; the row with "z1" in
  // the same place is refused.
  const std::string zone = "7d3c1f0e-9a8b-4c2d-8e1f-0a1b2c3d4e5f";
  struct Case {
    std::string path;
    std::string accepted;  // the cleaned form; empty when refused
    std::string why;
  };
  // The accepted folders do not exist, so existence is no condition. The row with d + "x/zones" is
  // a sibling whose text begins with the data root, which a bare prefix comparison would let
  // through. A ".." is refused as a component, wherever the path would end after cleaning, and
  // "zones/link/deeper" shows that links are looked for in the parent components too.
  const Case cases[] = {
      {d + "/zones/z1", d + "/zones/z1", ""},
      {d + "//zones/./z1/", d + "/zones/z1", ""},
      {d + "/resource/map/" + zone, d + "/resource/map/" + zone, ""},
      {d + "/resource", "", "holds the record store"},
      {d + "/resource/", "", "holds the record store"},
      {d + "/resource/task/task", "", "not a zone folder"},
      {d + "/resource/map", "", "not a zone folder"},
      {d + "/resource/map/z1", "", "not a zone folder"},
      {d + "/resource/map/" + zone + "/sub", "", "not a zone folder"},
      {"/", "", "not a folder inside"},
      {"../../etc", "", "not an absolute path"},
      {"zones/z1", "", "not an absolute path"},
      {"", "", "not an absolute path"},
      {d, "", "not a folder inside"},
      {d + "/", "", "not a folder inside"},
      {d + "/zones/..", "", "\"..\" component"},
      {d + "/zones/../../etc", "", "\"..\" component"},
      {d + "x/zones", "", "not a folder inside"},
      {"/etc/quorvane", "", "not a folder inside"},
      {d + "/zones/link", "", "is a symbolic link"},
      {d + "/zones/link/deeper", "", "is a symbolic link"},
      {d + "/zones/file/z1", "", "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    absl::StatusOr<std::string> confined = ConfineSourceFolder(c.path);
    if (!c.accepted.empty()) {
      ASSERT_TRUE(confined.ok()) << confined.status();
      EXPECT_EQ(*confined, c.accepted);
    } else {
      ASSERT_FALSE(confined.ok());
      EXPECT_THAT(std::string(confined.status().message()), HasSubstr(c.why));
      // The message quotes the path as it was given, not its cleaned form, so the operator can
      // find the value in the record.
      EXPECT_THAT(std::string(confined.status().message()), HasSubstr("source_zone_file_path \"" + c.path + "\""));
    }
  }
  // The length 11 is needed because a plain literal would end at the NUL: eight characters up to
  // "a", then the NUL, "b" and the newline. In the expected text "b" becomes \x62, since a bare
  // hex digit after \x00 would read as part of that escape.
  const std::string with_nul = d + std::string("/zones/a\0b\n", 11);
  EXPECT_THAT(std::string(ConfineSourceFolder(with_nul).status().message()),
              HasSubstr("/zones/a\\x00\\x62\\n\" refused: it holds a NUL byte"));
}

// Removal must apply the same confinement as ConfineSourceFolder, because it deletes whole trees.
TEST_F(DataRootTest, RemoveSourceFolderRemovesOnlyConfinedFolders) {
  const std::string kept = scratch_.Write("outside/keep", "kept");
  fs::create_directories(data_root_ / "zones");
  fs::create_directory_symlink(scratch_.path() / "outside", data_root_ / "zones" / "link");
  // The last two paths both lead to the outside folder, one by a link and one by "..", so the kept
  // file would vanish if either were followed.
  for (const std::string& path :
       {std::string("/"), (data_root_ / "zones" / "link").string(), data_root_.string() + "/../outside"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(RemoveSourceFolder(path).ok());
  }
  EXPECT_EQ(FileText(kept), "kept");
  EXPECT_TRUE(fs::is_symlink(data_root_ / "zones" / "link"));

  scratch_.Write("data/zones/z1/sub/map.pgm", "x");
  fs::create_directory_symlink(scratch_.path() / "outside", data_root_ / "zones" / "z1" / "inner-link");
  ASSERT_TRUE(RemoveSourceFolder((data_root_ / "zones" / "z1").string()).ok());
  EXPECT_FALSE(fs::exists(data_root_ / "zones" / "z1"));
  EXPECT_EQ(FileText(kept), "kept");  // a link inside is removed, not followed
  // Removing a folder that is not there succeeds, so a cleanup can be repeated or run before
  // anything was created.
  EXPECT_TRUE(RemoveSourceFolder((data_root_ / "zones" / "absent").string()).ok());
}

TEST(ObjectKeyTest, DotSegmentsAreRefused) {
  // Only a segment that is exactly "." or ".." counts. Dots inside a longer name pass, and so do
  // empty segments, as in "zone//map.pgm" and "/lead".
  for (const char* key : {"zone/map.pgm", "a..b/c", ".hidden/x", "zone//map.pgm", "/lead", "x."}) {
    EXPECT_TRUE(CheckObjectKey(key).ok()) << key;
  }
  // The refused segment may stand first, in the middle, last or alone.
  for (const char* key : {"../other-bucket/x", "zone/../../x", "./x", "zone/.", "..", "a/./b"}) {
    absl::Status checked = CheckObjectKey(key);
    EXPECT_FALSE(checked.ok()) << key;
    EXPECT_THAT(std::string(checked.message()), HasSubstr(std::string("object key \"") + key + "\""));
  }
}

// Pins the line rules of the rewrite: a line that begins with "image:" in its first column is
// replaced whole, whatever name it held, and other lines keep their text.
TEST_F(DataRootTest, UpdateMapYamlRewritesOnlyImageLines) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Each output line ends in a bare newline, so "\r\n" loses its "\r" and "origin: 1" gains an
  // ending. An empty file counts as one empty line and becomes "\n". A line of 65535 characters is
  // the longest that is still accepted.
  const Case cases[] = {
      {"image_line", "image: usemap.pgm\nresolution: 0.05\n", "image: map.pgm\nresolution: 0.05\n"},
      {"any_image_name", "image:other.pgm\nimage:\n", "image: map.pgm\nimage: map.pgm\n"},
      {"blank_before_stays", "  image: x.pgm\n", "  image: x.pgm\n"},
      {"crlf_dropped", "image: a\r\norigin: [0, 0]\r\n", "image: map.pgm\norigin: [0, 0]\n"},
      {"no_final_newline", "origin: 1", "origin: 1\n"},
      {"empty_lines_kept", "a\n\nb\n", "a\n\nb\n"},
      {"empty_file", "", "\n"},
      {"longest_line", std::string(65535, 'x') + "\n", std::string(65535, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch_.Write("yaml/map.yaml", c.before);
    ASSERT_TRUE(UpdateMapYaml(scratch_.Join("yaml")).ok());
    EXPECT_EQ(FileText(path), c.after);
  }
  // Only map.yaml remains after the whole table, so no run left a temporary file beside it.
  EXPECT_THAT(TreeOf(scratch_.Join("yaml")), ElementsAre("map.yaml"));
}

TEST_F(DataRootTest, UpdateMapYamlErrorsLeaveTheFile) {
  // The first line is one character over the longest accepted. The image line after it would be
  // changed by a rewrite, so the unchanged text below proves that the failure came before the file
  // was replaced.
  const std::string too_long = std::string(65536, 'x') + "\nimage: a\n";
  const std::string path = scratch_.Write("yaml/map.yaml", too_long);
  absl::Status updated = UpdateMapYaml(scratch_.Join("yaml"));
  EXPECT_THAT(std::string(updated.message()), HasSubstr("token too long"));
  EXPECT_EQ(FileText(path), too_long);
  EXPECT_FALSE(UpdateMapYaml(scratch_.Join("absent")).ok());
}

// The copy is all or nothing: either the three files stand in the destination, or the destination
// folder is gone.
TEST_F(DataRootTest, CopyInstallsThreeFilesOrRemovesTheDestination) {
  const std::string source = scratch_.Join("data/zones/z1");
  const std::string destination = scratch_.Join("data/resource/map/z1");
  // Five files lie in the source, but map.pgm and thumbnail.pgm are not among those copied, as the
  // listing of the destination shows.
  for (const char* name : {"map.pbstream", "usemap.pgm", "map.yaml", "map.pgm", "thumbnail.pgm"}) {
    scratch_.Write(std::string("data/zones/z1/") + name, name);
  }
  fs::create_directories(destination);
  // The old content is 29 characters and the new one 12, so an overwrite that did not cut the file
  // would leave a tail of old bytes.
  scratch_.Write("data/resource/map/z1/map.pbstream", "an old and much longer stream");
  ASSERT_TRUE(CopyFilesFromSourceTransactionality(source, destination).ok());
  EXPECT_THAT(TreeOf(destination), UnorderedElementsAre("map.pbstream", "usemap.pgm", "map.yaml"));
  EXPECT_EQ(FileText(destination + "/map.pbstream"), "map.pbstream");

  // The same folder: nothing is copied.
  EXPECT_TRUE(CopyFilesFromSourceTransactionality(source, source).ok());

  // A copy failure on "usemap.pgm" leaves no zone folder, though
  // "map.pbstream" had been copied.
  fs::remove(source + "/usemap.pgm");
  // This file is not one the copy writes. Its disappearance shows that a failure removes the whole
  // destination folder, not just the files copied so far.
  scratch_.Write("data/resource/map/z1/map.pgm", "rendered");
  absl::Status copied = CopyFilesFromSourceTransactionality(source, destination);
  EXPECT_FALSE(copied.ok());
  EXPECT_THAT(std::string(copied.message()), HasSubstr("usemap.pgm"));
  EXPECT_FALSE(fs::exists(destination));
  // The source must outlive a failed copy, since the next run copies from it again.
  EXPECT_TRUE(fs::exists(source + "/map.pbstream"));
}

// Writes the disk refuses (here past the file-size limit, as when it is
// full) fail clearly and leave a zone's installed files whole, with no
// temporary file beside them.
TEST_F(DataRootTest, FailedWritesKeepTheZoneFiles) {
  const std::string source = scratch_.Join("data/zones/z1");
  const std::string destination = scratch_.Join("data/resource/map/z1");
  // The text is 5019 bytes, and still 5016 once "usemap.pgm" has become "map.pgm", so the rewrite
  // passes the limit of 4096 set below, as does the image of 10000 bytes.
  const std::string big_yaml = "image: usemap.pgm\n" + std::string(5000, '#') + "\n";
  scratch_.Write("data/zones/z1/usemap.pgm", std::string(10000, 'p'));
  scratch_.Write("data/zones/z1/map.yaml", big_yaml);
  scratch_.Write("data/resource/map/z1/usemap.pgm", "old image");
  const struct {
    const char* name;
    std::function<absl::Status()> write;
  } writes[] = {
      {"copy", [&] { return CopyFileFromSource(source, destination, "usemap.pgm"); }},
      {"rewrite", [&] { return UpdateMapYaml(source); }},
  };
  for (const auto& write : writes) {
    SCOPED_TRACE(write.name);
    absl::Status written;
    {
      // The limit covers only the write itself; the inner block ends it before the expectations
      // run and before the next case.
      testkit::FileSizeLimit limit(4096);
      written = write.write();
    }
    EXPECT_THAT(std::string(written.message()), HasSubstr("file too large")) << written;
  }
  // The old image survives because a failed copy must not touch the installed file until the new
  // one is complete.
  EXPECT_EQ(FileText(destination + "/usemap.pgm"), "old image");
  EXPECT_EQ(FileText(source + "/map.yaml"), big_yaml);
  EXPECT_THAT(TreeOf(destination), ElementsAre("usemap.pgm"));
  EXPECT_THAT(TreeOf(source), UnorderedElementsAre("usemap.pgm", "map.yaml"));
}

// The zone-files job against the loopback cloud (and, for downloads, the
// S3-compatible test server).
class ZoneFilesTest : public fixtures::PullFixture {
 protected:
  void SetUp() override {
    PullFixture::SetUp();
    // Built after the base setup because it takes the clients of env_, which is also why the
    // member is a pointer.
    cloud_reads_ = std::make_unique<PullCloud>(env_.clients);
  }

  absl::Status Install(const fixtures::CloudZone& z) {
    return InstallZoneFiles(*cloud_reads_, fixtures::IdOf(z.zone.id()), fixtures::IdOf(z.info.id()), z.zone, z.info);
  }
  // The marker goes by the id of the zone info, not of the zone, unlike ZoneDir, which takes the
  // zone's id.
  fs::path Marker(const fixtures::CloudZone& z) const { return DownloadMarkerPath(fixtures::IdOf(z.info.id())); }

  // A source folder already on the robot with the three files to copy.
  void FillSource(const std::string& source) const {
    // Each file holds its own name as content, so a test can tell a copied file from a downloaded
    // one.
    for (const char* name : {"map.pbstream", "usemap.pgm", "map.yaml"}) {
      WriteFile(fs::path(source) / name, name);
    }
  }

  std::unique_ptr<PullCloud> cloud_reads_;
};

// Follows the full path of a first install, then repeats it to show which steps a second run
// leaves out.
TEST_F(ZoneFilesTest, DownloadsChecksRewritesAndCopies) {
  QV_REQUIRE_S3_TEST_SERVER(s3);
  const fixtures::CloudZone z = MakeZone(&s3);
  absl::Status installed = Install(z);
  ASSERT_TRUE(installed.ok()) << installed;

  EXPECT_THAT(TreeOf(z.source),
              UnorderedElementsAre("map.pgm", "usemap.pgm", "thumbnail.pgm", "map.pbstream", "map.yaml"));
  EXPECT_EQ(FileText(z.source + "/usemap.pgm"), fixtures::SmallPgm());
  // The indented image line is kept, as only a line starting in the first column is rewritten.
  EXPECT_EQ(FileText(z.source + "/map.yaml"), "image: map.pgm\nresolution: 0.05\n  image: kept\norigin: [0, 0, 0]\n");
  EXPECT_THAT(TreeOf(ZoneDir(z.zone.id())), UnorderedElementsAre("map.pbstream", "usemap.pgm", "map.yaml"));
  EXPECT_EQ(FileText(ZoneDir(z.zone.id()) / "map.pbstream"), "pbstream bytes");
  // The marker of a running download must be gone once the job ends, while the folder that holds
  // it stays.
  EXPECT_FALSE(fs::exists(Marker(z)));
  EXPECT_TRUE(fs::exists(Marker(z).parent_path()));
  // Comparing the debug text covers each set field of the record at once, so the local copy must
  // match the cloud's in full.
  EXPECT_EQ(Local<manage_task_map::ZoneVerification>(RecordKind::kZoneVerification, z.info.id()).ShortDebugString(),
            z.verification.ShortDebugString());

  // Again: the stored record and the existing source folder are used.
  Script().Reset();
  // With the zone folder removed, its return below can only come from this second run copying out
  // of the source folder.
  fs::remove_all(ZoneDir(z.zone.id()));
  ASSERT_TRUE(Install(z).ok());
  EXPECT_EQ(CallsOf(fixtures::kZoneService, "ReadZoneVerificationById"), 0u);
  EXPECT_THAT(TreeOf(ZoneDir(z.zone.id())), UnorderedElementsAre("map.pbstream", "usemap.pgm", "map.yaml"));
}

// Each digest is checked on its own, and the message names the file that failed.
TEST_F(ZoneFilesTest, DigestMismatchRemovesTheSourceFolder) {
  QV_REQUIRE_S3_TEST_SERVER(s3);
  for (const char* file : {"usemap.pgm", "map.pbstream"}) {
    SCOPED_TRACE(file);
    fixtures::CloudZone z = MakeZone(&s3);
    if (std::string(file) == "usemap.pgm") {
      z.verification.set_usemap_pgm_md5("00000000000000000000000000000000");
    } else {
      z.verification.set_map_pbstream_md5(fixtures::Md5Hex("another stream"));
    }
    // Install is handed only the zone and its info. The changed digests reach the job through its
    // cloud read, so the record must be put there first.
    Cloud().Put(z.verification);
    absl::Status installed = Install(z);
    EXPECT_EQ(installed.message(), std::string(file) + " is different from source file, maybe download error");
    // A source folder left behind would be taken by the next run as already downloaded and copied
    // without a digest test, so a bad download has to remove it.
    EXPECT_FALSE(fs::exists(z.source));
    EXPECT_FALSE(fs::exists(ZoneDir(z.zone.id())));
    EXPECT_FALSE(fs::exists(Marker(z)));
  }
}

TEST_F(ZoneFilesTest, FailedDownloadRemovesTheSourceFolder) {
  QV_REQUIRE_S3_TEST_SERVER(s3);
  struct Case {
    const char* name;
    std::string key;
    const char* error;
    // A missing object is tried three times, while a key that could leave the bucket is refused
    // before the first attempt, hence 0.
    std::size_t attempts;
  };
  const Case cases[] = {
      {"missing_object", "pull-tests/no-such-object", "NoSuchKey", 3},
      {"key_leaves_bucket", "../bucket-task-map/pull-tests/x", "could leave the bucket", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::CloudZone z = MakeZone(&s3);
    // The thumbnail key travels in the info given to Install, so unlike the digests it needs no
    // new put in the cloud.
    z.info.set_thumbnail(c.key);
    const std::size_t mark = LogMark();
    absl::Status installed = Install(z);
    EXPECT_THAT(std::string(installed.message()), HasSubstr(c.error));
    // One error line is logged for each attempt, and one also when the key is refused with no
    // attempt: max(3, 1) is 3 and max(0, 1) is 1.
    EXPECT_EQ(LinesSince(mark, "Download thumbnail.pgm err:"), std::max<std::size_t>(c.attempts, 1));
    EXPECT_EQ(LinesSince(mark, "download times: "), c.attempts);
    EXPECT_EQ(LinesSince(mark, "download map files error: "), 1u);
    EXPECT_FALSE(fs::exists(z.source));
    EXPECT_FALSE(fs::exists(ZoneDir(z.zone.id())));
    EXPECT_FALSE(fs::exists(Marker(z)));
  }
}

TEST_F(ZoneFilesTest, UnreadableCloudVerificationDownloadsIntoTheZoneFolder) {
  QV_REQUIRE_S3_TEST_SERVER(s3);
  const fixtures::CloudZone z = MakeZone(&s3);
  // The fault hits the first read only; the second Install below gets the real record from the
  // same method.
  Script().Plan(peers::MethodPath(fixtures::kZoneService, "ReadZoneVerificationById"),
                peers::Fault::Fail(grpc::StatusCode::UNAVAILABLE, "verification down"));
  ASSERT_TRUE(Install(z).ok());
  EXPECT_TRUE(log_.Contains("get zone verification error: rpc error: code = Unavailable desc = verification down"));
  EXPECT_FALSE(fs::exists(z.source));
  // Without a record the zone folder is download folder and destination in one. It therefore holds
  // the full set of five files, not the three that a copy brings.
  EXPECT_THAT(TreeOf(ZoneDir(z.zone.id())),
              UnorderedElementsAre("map.pgm", "usemap.pgm", "thumbnail.pgm", "map.pbstream", "map.yaml"));
  const auto stored = Local<manage_task_map::ZoneVerification>(RecordKind::kZoneVerification, z.info.id());
  EXPECT_EQ(stored.source_zone_file_path(), ZoneDir(z.zone.id()).string());
  // With no digests there is nothing to compare, so this install succeeds unchecked; the empty
  // fields also mark the record as incomplete for the next run.
  EXPECT_EQ(stored.usemap_pgm_md5(), "");

  // The stored empty record lacks its digests: the next run reads the cloud
  // again and keeps its record.
  ASSERT_TRUE(Install(z).ok());
  EXPECT_EQ(Local<manage_task_map::ZoneVerification>(RecordKind::kZoneVerification, z.info.id()).ShortDebugString(),
            z.verification.ShortDebugString());
}

TEST_F(ZoneFilesTest, ExistingSourceFolderIsCopiedWithoutDownload) {
  const fixtures::CloudZone z = MakeZone(nullptr);  // no keys: a download would fail
  FillSource(z.source);
  ASSERT_TRUE(Install(z).ok());
  EXPECT_THAT(TreeOf(ZoneDir(z.zone.id())), UnorderedElementsAre("map.pbstream", "usemap.pgm", "map.yaml"));
  // The content is just the file name and matches no digest of the zone, yet the install succeeds,
  // because digests are compared only after a download.
  EXPECT_EQ(FileText(ZoneDir(z.zone.id()) / "usemap.pgm"), "usemap.pgm");  // no digest test
  EXPECT_FALSE(fs::exists(Marker(z)));
}

// A temporary name in the source folder means that another download is still writing there, and
// either of the two is enough to fail the job.
TEST_F(ZoneFilesTest, DownloadUnderWayFailsTheJob) {
  const fixtures::CloudZone z = MakeZone(nullptr);
  for (const char* temp : {"usemapbak.pgm", "mapbak.pbstream"}) {
    SCOPED_TRACE(temp);
    // The three finished files are present as well, so it is the temporary file that stops the
    // copy.
    FillSource(z.source);
    WriteFile(fs::path(z.source) / temp, "part");
    EXPECT_EQ(Install(z).message(), "downloading map files, please wait seconds");
    EXPECT_TRUE(fs::exists(fs::path(z.source) / temp));
    EXPECT_FALSE(fs::exists(ZoneDir(z.zone.id())));
    // Removed so that the next round fails because of its own temporary file and not this one.
    fs::remove(fs::path(z.source) / temp);
  }
}

// A hostile source folder is refused before anything is written or removed.
TEST_F(ZoneFilesTest, HostileSourceFolderIsRefusedWithNothingTouched) {
  const std::string outside = scratch_.Write("outside/etc/passwd", "root:x:0:0");
  fs::create_directories(data_root_ / "zones");
  fs::create_directory_symlink(scratch_.path() / "outside", data_root_ / "zones" / "escape");
  // The four paths are the root itself, a relative climb, a link out of the data root, and a real
  // folder reached through that link.
  for (const std::string& path :
       {std::string("/"), std::string("../../etc"), (data_root_ / "zones" / "escape").string(),
        (data_root_ / "zones" / "escape" / "etc").string()}) {
    SCOPED_TRACE(path);
    fixtures::CloudZone z = MakeZone(nullptr);
    z.verification.set_source_zone_file_path(path);
    Cloud().Put(z.verification);
    // The snapshot spans the data root and the outside folder together. It holds names only, so
    // the content of the outside file is compared separately.
    const std::set<std::string> before = TreeOf(scratch_.path());
    const std::size_t mark = LogMark();
    absl::Status installed = Install(z);
    EXPECT_TRUE(absl::IsInvalidArgument(installed)) << installed;
    EXPECT_THAT(std::string(installed.message()), HasSubstr("source_zone_file_path \"" + path + "\" refused"));
    EXPECT_EQ(LinesSince(mark, "source_zone_file_path"), 1u);
    EXPECT_EQ(TreeOf(scratch_.path()), before);
    EXPECT_EQ(FileText(outside), "root:x:0:0");
    // The refused record must not be stored, or later runs would take it from the local store and
    // not ask the cloud again.
    EXPECT_FALSE(Has(RecordKind::kZoneVerification, z.info.id()));
  }
}

// A stored record lacking nothing is used as it is, and is refused too.
TEST_F(ZoneFilesTest, HostileStoredVerificationIsRefused) {
  fixtures::CloudZone z = MakeZone(nullptr);
  z.verification.set_source_zone_file_path("/");
  // The bad path is saved only in the local store. The refusal together with the zero cloud reads
  // below shows that a stored record gets the same check as a fresh one.
  ASSERT_TRUE(SaveRecord(RecordKind::kZoneVerification, fixtures::IdOf(z.info.id()), &z.verification).ok());
  EXPECT_TRUE(absl::IsInvalidArgument(Install(z)));
  EXPECT_EQ(CallsOf(fixtures::kZoneService, "ReadZoneVerificationById"), 0u);
  EXPECT_FALSE(fs::exists(Marker(z)));
}

}  // namespace
}  // namespace qv::taskmanager
