#pragma once
// The file steps of a zone's map files: the image line of "map.yaml", and
// the copy of three files from the source folder into the zone folder.
// Every file is written under a temporary name and renamed over its final
// name, so a reader sees the old file or the whole new one.
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::taskmanager {

// Rewrites "map.yaml" in `folder`: every line that begins with "image:"
// becomes "image: map.pgm"; lines end at "\n" (a "\r" before it is
// dropped), a line of 65,536 bytes or more is an error, and the result ends
// with one "\n". Messages go to standard output ("Error opening file:" ...).
absl::Status UpdateMapYaml(const std::string& folder);

// Copies "map.pbstream", "usemap.pgm" and "map.yaml" from `source` to
// `destination` unless the two are the same text. At the first failure the
// destination folder is removed with all its content.
absl::Status CopyFilesFromSourceTransactionality(const std::string& source, const std::string& destination);

// Copies one file `name` from `source` to `destination` (0666).
absl::Status CopyFileFromSource(const std::string& source, const std::string& destination, std::string_view name);

}  // namespace qv::taskmanager
