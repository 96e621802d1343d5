/*
 * Decides which folders may serve as a zone's source folder and which object keys may be
 * requested. ConfineSourceFolder checks the text of a path first, then its place relative to the
 * data root and the record store, and last the components that exist on disk. RemoveSourceFolder
 * repeats those checks before it deletes, because it removes a whole tree. The result describes
 * the disk at the time of the call.
 */
#include "taskmanager/pull/zone_files_source.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "support/file_io.h"
#include "support/status.h"
#include "support/uuid.h"
#include "taskmanager/store/store_layout.h"

namespace qv::taskmanager {
namespace {

absl::Status Refused(std::string_view path, std::string_view why) {
  // The path is escaped so that control bytes and quotes in it cannot garble the message.
  return absl::InvalidArgumentError(absl::StrCat("source_zone_file_path \"", absl::CHexEscape(support::AbslView(path)),
                                                 "\" refused: ", support::AbslView(why)));
}

bool HasDotDot(std::string_view path) {
  for (absl::string_view part : absl::StrSplit(support::AbslView(path), '/')) {
    // Compares whole components: "/a/../b" is caught, while "/a/..b" is an ordinary name.
    if (part == "..") return true;
  }
  return false;
}

// Of the record store, only a zone folder may be a source folder: a source
// folder is removed whole.
absl::Status CheckRecordStore(std::string_view path, const std::string& cleaned) {
  const std::string records = support::CleanPath(RecordRoot());
  if (cleaned == records || absl::StartsWith(records, absl::StrCat(cleaned, "/"))) {
    return Refused(path, "it holds the record store");
  }
  const std::string zones = absl::StrCat(records, "/map/");
  // The added slash keeps a sibling apart: with a store at "/data/store", the path
  // "/data/store2/x" is outside it and is accepted here.
  if (!absl::StartsWith(cleaned, absl::StrCat(records, "/"))) return absl::OkStatus();
  const std::string zone = absl::StartsWith(cleaned, zones) ? cleaned.substr(zones.size()) : "";
  absl::StatusOr<support::UUID> id = support::UUID::Parse(zone);
  // The text must match the printed form of the id exactly. That also refuses anything below a
  // zone folder, since the rest of the path would then be part of the text.
  if (!id.ok() || id->ToString() != zone) return Refused(path, "inside the record store but not a zone folder");
  return absl::OkStatus();
}

}  // namespace

std::string DataRoot() {
  std::string root = support::CleanPath(RecordRoot());
  const std::size_t slash = root.rfind('/');
  // The data root is the parent of the record root: "/data/store" gives "/data", and "/store"
  // gives "/".
  return slash == 0 || slash == std::string::npos ? std::string("/") : root.substr(0, slash);
}

absl::StatusOr<std::string> ConfineSourceFolder(std::string_view path) {
  const std::string root = DataRoot();
  if (path.empty() || path.front() != '/') return Refused(path, "not an absolute path");
  // Must look at the path as given, because cleaning resolves ".." components and would hide them.
  if (HasDotDot(path)) return Refused(path, "it has a \"..\" component");
  // System calls take the path as a C string and would stop at the NUL, acting on a shorter path
  // than the one checked.
  if (path.find('\0') != std::string_view::npos) return Refused(path, "it holds a NUL byte");
  const std::string cleaned = support::CleanPath(path);
  const std::string inside = root == "/" ? root : absl::StrCat(root, "/");
  // With root "/data" the prefix is "/data/", so "/data2/x" does not match. The size test refuses
  // "/" itself when that is the root.
  if (!absl::StartsWith(cleaned, inside) || cleaned.size() == inside.size()) {
    return Refused(path, absl::StrCat("not a folder inside ", inside));
  }
  if (absl::Status store = CheckRecordStore(path, cleaned); !store.ok()) return store;
  // Every existing component below the root must be a real folder.
  std::string prefix = root == "/" ? "" : root;
  // For root "/data" and path "/data/a/b" this checks "/data/a" and then "/data/a/b". It uses
  // lstat because stat would follow a link and hide it.
  for (absl::string_view part : absl::StrSplit(cleaned.substr(inside.size()), '/')) {
    absl::StrAppend(&prefix, "/", part);
    struct stat info {};
    if (::lstat(prefix.c_str(), &info) != 0) {
      // Nothing can exist below a missing component, so the walk ends. The path is still accepted,
      // as DownloadMapFiles has yet to create the folder.
      if (errno == ENOENT) break;
      return Refused(path, support::Text(support::FromErrno("lstat", prefix, errno)));
    }
    if (S_ISLNK(info.st_mode)) return Refused(path, absl::StrCat(prefix, " is a symbolic link"));
    if (!S_ISDIR(info.st_mode)) return Refused(path, absl::StrCat(prefix, " is not a folder"));
  }
  return cleaned;
}

absl::Status RemoveSourceFolder(std::string_view path) {
  absl::StatusOr<std::string> folder = ConfineSourceFolder(path);
  if (!folder.ok()) return folder.status();
  std::error_code error;
  // Links inside are removed, never followed.
  std::filesystem::remove_all(*folder, error);
  // A folder that does not exist is no error, so this can be called after a download that failed
  // before making it.
  if (error) return support::FromErrno("remove", *folder, error.value());
  return absl::OkStatus();
}

absl::Status CheckObjectKey(std::string_view key) {
  for (absl::string_view part : absl::StrSplit(support::AbslView(key), '/')) {
    // Whole segments are compared, so "maps/a..b" passes and "maps/../b" is refused.
    if (part == "." || part == "..") {
      return absl::InvalidArgumentError(absl::StrCat("object key \"", absl::CHexEscape(support::AbslView(key)),
                                                     "\" refused: a \".\" or \"..\" segment could leave the bucket"));
    }
  }
  return absl::OkStatus();
}

}  // namespace qv::taskmanager
