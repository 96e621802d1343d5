#pragma once
// Installs a zone map file: written under a temporary name (the file name
// with "bak" appended), synced, then renamed over the final name, so a
// reader sees the old file or the whole new one.
#include <istream>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::support {

// Writes the stream to base/"map"/folder/file_name (the map folder is made
// with mode 0777 when missing) and gives that path. Folder and file name are
// one path component each. Failures after the folder exists are logged and
// remove the temporary file; the installed one stays as it was.
absl::StatusOr<std::string> SaveMapFile(std::istream& content, std::string_view folder, std::string_view base,
                                        std::string_view file_name);

}  // namespace qv::support
