#pragma once
// Objects stored on the S3-compatible test server for tests and the local run.
#include <string>

#include "absl/status/status.h"

namespace qv::peers {

// Stores `content` under `key` in the default bucket with a plain, unsigned
// PUT (the test server takes it unsigned).
absl::Status PutObject(const std::string& endpoint, const std::string& key, const std::string& content);

}  // namespace qv::peers
