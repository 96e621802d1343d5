/*
 * Fetches a zone's map files from object storage, all at the same time, and finishes those that
 * need a further step. DownloadMapFiles sets a marker, makes the source folder, starts one job per
 * table entry and waits for them before it clears the marker. Each job checks its object key,
 * tries the download a limited number of times and then runs the entry's follow-up, a rename or a
 * rewrite. The table and the folder path are shared by reference, so they must outlive the jobs.
 */
#include "taskmanager/pull/zone_files_download.h"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string_view>

#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "support/log.h"
#include "support/s3_download.h"
#include "support/status.h"
#include "taskmanager/pull/job_group.h"
#include "taskmanager/pull/zone_files_install.h"
#include "taskmanager/pull/zone_files_source.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

constexpr mode_t kFolderMode = 0755;

// One of the five files: its key, the name it is downloaded as, and what
// follows a successful download.
struct MapFile {
  // Used in log messages; the download itself is written to download_name.
  std::string_view final_name;
  // Refers into the caller's MapFileKeys, which must therefore outlive the table.
  const std::string& key;
  std::string_view download_name;
  // Null when the file needs nothing more once it is downloaded.
  std::function<absl::Status(const std::string& source)> after;
};

absl::Status RenameTo(const std::string& source, std::string_view from, std::string_view to) {
  const std::string old_path = absl::StrCat(source, "/", support::AbslView(from));
  const std::string new_path = absl::StrCat(source, "/", support::AbslView(to));
  if (std::rename(old_path.c_str(), new_path.c_str()) != 0) {
    return support::FromErrno("rename", absl::StrCat(old_path, " ", new_path), errno);
  }
  return absl::OkStatus();
}

absl::Status DownloadOne(const MapFile& file, const std::string& source) {
  // Checked before the loop, since a refused key would be refused again on another attempt.
  if (absl::Status key = CheckObjectKey(file.key); !key.ok()) {
    support::Errorf("Download %s err:%s ,source_path is %s", std::string(file.final_name), support::Text(key), source);
    return key;
  }
  const std::string path = absl::StrCat(source, "/", support::AbslView(file.download_name));
  absl::Status last;
  for (int attempt = 1; attempt <= kMapFileAttempts; ++attempt) {
    last = support::DownloadObjectVersions(file.key, "", path);
    // The follow-up runs once, and its error is returned without a new download. If attempts 1 and
    // 2 fail and 3 succeeds, two errors are logged and the follow-up decides the result.
    if (last.ok()) return file.after ? file.after(source) : absl::OkStatus();
    support::Errorf("Download %s err:%s ,source_path is %s, download times: %d", std::string(file.final_name),
                support::Text(last), source, attempt);
  }
  return last;
}

}  // namespace

std::string DownloadMarkerPath(const support::UUID& info_id) { return RecordPath(RecordKind::kDownloading, info_id); }

absl::Status DownloadMapFiles(const MapFileKeys& keys, const std::string& source, const support::UUID& info_id) {
  const std::string markers = FolderOf(RecordKind::kDownloading);
  if (absl::Status made = support::MakeDirs(markers, kFolderMode); !made.ok()) {
    support::Errorf("mkdir err: %s", support::Text(made));
  }
  // Neither marker step stops the download; their errors are logged and work goes on.
  if (absl::Status marked = SaveRecord(RecordKind::kDownloading, info_id, nullptr); !marked.ok()) {
    support::Errorf("create file err: %s", support::Text(marked));
  }
  if (absl::Status made = support::MakeDirs(source, kFolderMode); !made.ok()) return made;

  // The two temporary names are the ones InstallZoneFiles looks for to detect a download in
  // progress, so a change here must be made there too. The "map.pgm" name is likewise fixed,
  // because UpdateMapYaml writes it into the image line.
  const MapFile files[] = {
      {"map.pgm", keys.map_pgm, "map.pgm", nullptr},
      {"usemap.pgm", keys.usemap_pgm, "usemapbak.pgm",
       [](const std::string& s) { return RenameTo(s, "usemapbak.pgm", "usemap.pgm"); }},
      {"thumbnail.pgm", keys.thumbnail, "thumbnail.pgm", nullptr},
      {"map.pbstream", keys.map_pbstream, "mapbak.pbstream",
       [](const std::string& s) { return RenameTo(s, "mapbak.pbstream", "map.pbstream"); }},
      {"map.yaml", keys.map_yaml, "map.yaml", [](const std::string& s) { return UpdateMapYaml(s); }},
  };
  absl::Status downloaded;
  {
    JobGroup downloads(std::size(files));
    // The captured reference is to the table entry and not to the loop variable, so it stays valid
    // after the iteration. Wait below returns before the table goes out of scope.
    for (const MapFile& file : files) downloads.Go([&file, &source] { return DownloadOne(file, source); });
    downloaded = downloads.Wait();
  }
  // Reached after failed downloads as well, so an error from the jobs does not leave the marker
  // behind.
  if (std::remove(DownloadMarkerPath(info_id).c_str()) != 0) {
    support::Errorf("remove file err: %s", support::Text(support::FromErrno("remove", DownloadMarkerPath(info_id), errno)));
  }
  return downloaded;
}

}  // namespace qv::taskmanager
