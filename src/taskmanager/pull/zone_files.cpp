/*
 * Brings a zone's map files into its zone folder, guided by a verification record that names a
 * source folder and two digests. InstallZoneFiles first settles that record, from the store or
 * from the cloud. A missing source folder is then downloaded and two of its files are compared
 * with the digests, while an existing one is used as it stands unless temporary names show a
 * download still under way. Last, files are copied on to the zone folder when that is a different
 * folder. Since the folder's mere existence decides against a new download, a failed download or
 * digest check tries to remove it.
 */
#include "taskmanager/pull/zone_files.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "support/file_md5.h"
#include "support/log.h"
#include "support/path_exists.h"
#include "support/status.h"
#include "taskmanager/pull/zone_files_download.h"
#include "taskmanager/pull/zone_files_install.h"
#include "taskmanager/pull/zone_files_source.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

using manage_task_map::ZoneVerification;

// A failed check counts as absent, so a caller cannot tell an error from a missing path.
bool Exists(const std::string& path) {
  absl::StatusOr<bool> exists = support::PathExists(path);
  return exists.ok() && *exists;
}

// The stored record, or the cloud's when the stored one is missing,
// unreadable or lacks a digest (an empty one naming the zone folder when
// the cloud cannot be read). A record naming a folder outside the data root
// is refused and not stored.
absl::StatusOr<ZoneVerification> Verification(const PullCloud& cloud, const support::UUID& info_id,
                                              const manage_task_map::ZoneData& zone, const std::string& zone_folder) {
  ZoneVerification record;
  const bool stored = ReadRecord(RecordKind::kZoneVerification, info_id, &record).ok();
  if (stored && !record.usemap_pgm_md5().empty() && !record.map_pbstream_md5().empty()) {
    // The stored path is checked here as well, because InstallZoneFiles uses the returned path
    // without another check.
    if (absl::StatusOr<std::string> s = ConfineSourceFolder(record.source_zone_file_path()); !s.ok()) return s.status();
    return record;
  }
  absl::StatusOr<ZoneVerification> fetched = cloud.GetZoneVerificationByZoneNativeId(zone.zonenativeid());
  if (fetched.ok()) {
    record = *std::move(fetched);
  } else {
    support::Errorf("get zone verification error: %s", support::Text(fetched.status()));
    // Starts from a new record, so nothing read from the store is mixed in. With both digests
    // empty, CheckDigest accepts the downloaded files, and the next call finds a record without
    // digests and asks the cloud again.
    record = ZoneVerification();
    record.set_source_zone_file_path(zone_folder);
  }
  // Comes before the save, so that a refused path never reaches the store, whether the cloud or
  // the fallback supplied it.
  if (absl::StatusOr<std::string> s = ConfineSourceFolder(record.source_zone_file_path()); !s.ok()) return s.status();
  if (absl::Status saved = SaveRecord(RecordKind::kZoneVerification, info_id, &record); !saved.ok()) {
    support::Errorf("save zone verification error: %s", support::Text(saved));
    return saved;
  }
  return record;
}

// The digest of source/name; empty when the file cannot be opened or read.
std::string DigestOf(const std::string& source, const std::string& name) {
  const std::string path = absl::StrCat(source, "/", name);
  support::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) support::Errorf("open %s err: %s", name, support::Text(support::FromErrno("open", path, errno)));
  absl::StatusOr<std::string> digest = support::CalculateFileMD5(file.get());
  if (!digest.ok()) {
    support::Errorf("caculate md5sum err: %s", support::Text(digest.status()));
    return "";
  }
  return *digest;
}

// A downloaded file whose digest differs removes the source folder.
absl::Status CheckDigest(const std::string& source, const std::string& name, const std::string& expected) {
  // With no expected digest the file is accepted without being read. Otherwise an unreadable file
  // gives an empty digest, which cannot equal the expected one, and so counts as different.
  if (expected.empty() || DigestOf(source, name) == expected) return absl::OkStatus();
  // If the folder stayed, the next InstallZoneFiles would find it and copy from it without
  // checking digests. A failed removal is only logged, and the caller still gets the mismatch.
  if (absl::Status removed = RemoveSourceFolder(source); !removed.ok()) {
    support::Errorf("remove dst dir %s fail, err: %s", source, support::Text(removed));
  }
  return absl::DataLossError(absl::StrCat(name, " is different from source file, maybe download error"));
}

// The absolute, cleaned form; empty (and logged) when it cannot be formed.
std::string Absolute(const std::string& path) {
  std::error_code error;
  // With an error code passed in, a failure is reported through it and not as a filesystem
  // exception.
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  if (error) {
    support::Errorf("%s", error.message());
    return "";
  }
  return support::CleanPath(absolute.string());
}

}  // namespace

MapFileKeys MapFileKeysOf(const manage_task_map::ZoneInfo& info) {
  // Filled by position, so the order must follow the fields of MapFileKeys. They are all strings,
  // and a swapped pair would still compile but store one file under another's name.
  return MapFileKeys{info.inuseaddr(), info.originaladdr(), info.thumbnail(), info.pbstreamaddr(), info.mapyamladdr()};
}

absl::Status InstallZoneFiles(const PullCloud& cloud, const support::UUID& zone_id, const support::UUID& info_id,
                              const manage_task_map::ZoneData& zone, const manage_task_map::ZoneInfo& info) {
  const std::string zone_folder = ZoneFolder(zone_id);
  absl::StatusOr<ZoneVerification> record = Verification(cloud, info_id, zone, zone_folder);
  if (!record.ok()) {
    support::Errorf("zone files of %s: %s", zone_id.ToString(), support::Text(record.status()));
    return record.status();
  }
  // Confined by Verification.
  const std::string source = support::CleanPath(record->source_zone_file_path());

  if (Exists(source)) {
    // DownloadMapFiles renames these two away once their downloads succeed, so finding either
    // means that step has not finished. The caller gets a retryable error and the folder is left
    // alone.
    if (Exists(absl::StrCat(source, "/usemapbak.pgm")) || Exists(absl::StrCat(source, "/mapbak.pbstream"))) {
      return absl::UnavailableError("downloading map files, please wait seconds");
    }
  } else {
    if (absl::Status downloaded = DownloadMapFiles(MapFileKeysOf(info), source, info_id); !downloaded.ok()) {
      support::Errorf("download map files error: %s", support::Text(downloaded));
      // Some of the five files may have arrived before the failure. Removing the folder makes the
      // next call download again and not take the partial set for a complete one.
      if (absl::Status removed = RemoveSourceFolder(source); !removed.ok()) {
        support::Errorf("remove dir %s fail, err: %s", source, support::Text(removed));
      }
      return downloaded;
    }
    if (absl::Status checked = CheckDigest(source, "usemap.pgm", record->usemap_pgm_md5()); !checked.ok()) {
      return checked;
    }
    if (absl::Status checked = CheckDigest(source, "map.pbstream", record->map_pbstream_md5()); !checked.ok()) {
      support::Errorf("%s", support::Text(checked));
      return checked;
    }
  }

  const std::string from = Absolute(source);
  const std::string to = Absolute(zone_folder);
  // Both paths are absolute and cleaned, so two spellings of one folder compare equal. They are
  // equal when the record names the zone folder itself, and the copy below then returns at once.
  if (from != to) {
    if (absl::Status made = support::MakeDirs(to, 0755); !made.ok()) return made;
  }
  return CopyFilesFromSourceTransactionality(from, to);
}

}  // namespace qv::taskmanager
