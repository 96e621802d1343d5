#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/time/time.h"
#include "taskmanager/scheduler/cron_time.h"
#include "testkit/scratch.h"

namespace qv::taskmanager {
namespace {

constexpr char kSystemZones[] = "/usr/share/zoneinfo";

// The zone name and what LoadCronZone gives: "ok" or "error: " and the text.
struct ZoneRow {
  std::string name;
  std::string want;
};

void CheckZoneRows(const std::vector<ZoneRow>& rows) {
  for (const ZoneRow& row : rows) {
    SCOPED_TRACE("zone " + row.name);
    absl::StatusOr<absl::TimeZone> zone = LoadCronZone(row.name);
    if (row.want == "ok") {
      EXPECT_TRUE(zone.ok()) << zone.status();
    } else {
      ASSERT_FALSE(zone.ok());
      EXPECT_EQ(zone.status().message(), row.want.substr(7));
    }
  }
}

TEST(CronZoneTest, NamesAndTheirErrors) {
  CheckZoneRows({
      // Given without a zone file.
      {"", "ok"},
      {"UTC", "ok"},
      {"Local", "ok"},
      {"localtime", "ok"},
      // Zone files, also through links and with signs in the name.
      {"Europe/Berlin", "ok"},
      {"posix/Asia/Tokyo", "ok"},
      {"Etc/GMT+5", "ok"},
      {"GMT-0", "ok"},
      // A folder, a file the loader does not take, no file at all.
      {"Europe", "error: unknown time zone Europe"},
      {"right/Europe/Berlin", "error: unknown time zone right/Europe/Berlin"},
      {"Mars/Olympus", "error: unknown time zone Mars/Olympus"},
      {"europe/berlin", "error: unknown time zone europe/berlin"},
      // Forms the loader would read as something else.
      {"Fixed/UTC+01:00:00", "error: invalid time zone name Fixed/UTC+01:00:00"},
      {"libc:localtime", "error: invalid time zone name libc:localtime"},
      {"Europe//Berlin", "error: invalid time zone name Europe//Berlin"},
      {"Europe/Berlin/", "error: invalid time zone name Europe/Berlin/"},
      {"Europe/./Berlin", "error: invalid time zone name Europe/./Berlin"},
      {std::string(64, 'A'), "error: unknown time zone " + std::string(64, 'A')},
      {std::string(65, 'A'), "error: time zone name longer than 64 bytes"},
  });
}

// Points the zone loader at `folder` for the test's life.
class ScopedZoneFolder {
 public:
  explicit ScopedZoneFolder(const std::string& folder) {
    if (const char* old = std::getenv("TZDIR")) old_ = old;
    ::setenv("TZDIR", folder.c_str(), 1);
  }
  ~ScopedZoneFolder() {
    if (old_) {
      ::setenv("TZDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TZDIR");
    }
  }
  ScopedZoneFolder(const ScopedZoneFolder&) = delete;
  ScopedZoneFolder& operator=(const ScopedZoneFolder&) = delete;

 private:
  std::optional<std::string> old_;
};

// The loader keeps the answer for every name it is asked for. A name that
// was no zone file when first asked for must load once the file is there,
// which it can only when the loader never saw it.
TEST(CronZoneTest, NameOfNoZoneFileNeverReachesTheLoader) {
  testkit::ScratchDir zones;
  const ScopedZoneFolder folder(zones.path().string());
  std::filesystem::create_directories(zones.Join("Qv/Folder"));
  for (const char* name : {"Qv/Later", "Qv/Folder"}) {
    absl::StatusOr<absl::TimeZone> zone = LoadCronZone(name);
    ASSERT_FALSE(zone.ok()) << name;
    EXPECT_EQ(zone.status().message(), std::string("unknown time zone ") + name);
  }

  std::filesystem::remove(zones.Join("Qv/Folder"));
  const std::filesystem::path tokyo = std::filesystem::path(kSystemZones) / "Asia/Tokyo";
  std::filesystem::copy_file(tokyo, zones.Join("Qv/Later"));
  std::filesystem::copy_file(tokyo, zones.Join("Qv/Folder"));
  const absl::Time noon_utc = absl::FromUnixSeconds(1'704'110'400);  // 2024-01-01T12:00:00Z
  for (const char* name : {"Qv/Later", "Qv/Folder"}) {
    absl::StatusOr<absl::TimeZone> zone = LoadCronZone(name);
    ASSERT_TRUE(zone.ok()) << name << ": " << zone.status();
    EXPECT_EQ(zone->At(noon_utc).offset, 9 * 3600) << name;
  }
}

}  // namespace
}  // namespace qv::taskmanager
