#pragma once
// The resource pull and the map-switch completion as start-up runs them,
// over the started service's clients and task launcher.
#include "absl/status/status.h"

namespace qv::taskmanager {

struct Runtime;

// One resource pull (the pull worker's step).
absl::Status PullResourceExtension(Runtime& runtime);
// checkDownloadingFiles, once, before the runner and the pull worker start.
void CheckDownloadingFilesExtension(Runtime& runtime);

}  // namespace qv::taskmanager
