#pragma once
// Download of one object of the configured bucket into a local file.
#include <string>
#include <string_view>

#include "absl/status/status.h"

namespace qv::support {

// Gets the object (the newest version when `version_id` is empty) into
// `path`, whose folder must exist. The content goes to a temporary file
// beside `path` that replaces it only when the whole object has arrived: a
// failed request, an error answer or a broken transfer leaves no new file
// and an existing one untouched, and so does an object larger than the
// settings' `max_object_bytes`. Local file and transfer failures are also
// logged at info level; request failures are only returned.
absl::Status DownloadObjectVersions(std::string_view key, std::string_view version_id, const std::string& path);

}  // namespace qv::support
