#pragma once
// Record files: one protobuf message in wire encoding per file, or one JSON
// document. Writers take a folder and a file name (one path component) and
// replace the file whole: a crash leaves either the old or the new record.
// Readers take the whole path.
#include <string>
#include <string_view>
#include <vector>

#include <google/protobuf/message.h>

#include "absl/status/status.h"

namespace qv::support {

// Saves the message's wire encoding as folder + "/" + name, creating the
// folder (0755) and its parents. No message: an empty marker file.
absl::Status SaveAsPb(std::string_view dir, std::string_view name, const google::protobuf::Message* message);

// Saves the bytes unchanged, as SaveAsPb does.
absl::Status SaveAsJson(std::string_view dir, std::string_view name, std::string_view bytes);

// Replaces the message with the file's record; unknown fields are kept.
// An empty file gives every field its default.
absl::Status ReadAsPb(std::string_view path, google::protobuf::Message* message);

// Reads a JSON array of texts; null gives an empty list. On error the list
// is left untouched.
absl::Status ReadAsJson(std::string_view path, std::vector<std::string>* texts);

}  // namespace qv::support
