#pragma once
// Where a zone's map files may be downloaded and removed. The cloud names
// the source folder (`source_zone_file_path`); the service writes into it
// and deletes it whole, so it is confined to the data root, and object keys
// are kept inside the bucket.
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace qv::taskmanager {

// The data root: the parent of the record root ("/opt/quorvane/data" on the
// robot), without a closing "/". It follows SetRecordRoot.
std::string DataRoot();

// The cleaned source folder when `path` is absolute, has no ".." component,
// lies strictly inside the data root, is a zone folder if it lies in the
// record store (never the store or a folder holding it), and no component
// below the data root is a symbolic link or other non-folder. Otherwise an
// error naming the path.
absl::StatusOr<std::string> ConfineSourceFolder(std::string_view path);

// Removes a confined source folder with all its content; nothing there
// counts as removed. A folder that is not confined is refused untouched.
absl::Status RemoveSourceFolder(std::string_view path);

// An object key with a "." or ".." segment could name an object outside the
// bucket once a server or proxy resolves the path: refused.
absl::Status CheckObjectKey(std::string_view key);

}  // namespace qv::taskmanager
