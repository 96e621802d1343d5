/*
 * Stores and loads records as whole files. Both savers end in SaveBytes, which checks the name,
 * makes the folder, writes a temporary file there and lets Install put it in place. Both readers
 * load the entire file before decoding it, and report content they cannot decode as an
 * InvalidArgument status.
 */
#include "support/record_files.h"

#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "absl/strings/str_cat.h"
#include "support/file_io.h"
#include "support/status.h"

namespace qv::support {
namespace {

constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0666;

// The temporary file's name starts with "." and holds ".tmp", so it is never
// a record id.
constexpr char kTempTag[] = ".tmp";

absl::Status SaveBytes(std::string_view dir, std::string_view name, std::string_view bytes) {
  if (absl::Status checked = CheckFileName(name); !checked.ok()) return checked;
  const std::string folder(dir);
  if (absl::Status made = MakeDirs(folder, kDirMode); !made.ok()) return made;
  std::string temp;
  // Creating the temporary file in the target folder keeps both names on one filesystem, which a
  // rename needs.
  UniqueFd file(CreateTemp(folder, name, kTempTag, kFileMode, temp));
  if (!file.valid()) return FromErrno("open", temp, errno);
  absl::Status saved = WriteAll(file.get(), bytes, temp);
  if (saved.ok()) saved = Install(file, temp, absl::StrCat(folder, "/", AbslView(name)), folder);
  if (!saved.ok()) {
    // The close error is dropped because saved already holds the failure to report.
    file.Close(temp).IgnoreError();
    ::unlink(temp.c_str());
  }
  return saved;
}

}  // namespace

absl::Status SaveAsPb(std::string_view dir, std::string_view name, const google::protobuf::Message* message) {
  std::string encoded;
  // Encoding comes before any disk work, so a failure here leaves the old record in place. A null
  // message skips it and leaves zero bytes to save.
  if (message != nullptr && !message->SerializeToString(&encoded)) {
    return absl::InvalidArgumentError(absl::StrCat("proto: cannot encode message ", message->GetTypeName()));
  }
  return SaveBytes(dir, name, encoded);
}

absl::Status SaveAsJson(std::string_view dir, std::string_view name, std::string_view bytes) {
  return SaveBytes(dir, name, bytes);
}

absl::Status ReadAsPb(std::string_view path, google::protobuf::Message* message) {
  absl::StatusOr<std::string> content = ReadWhole(std::string(path));
  if (!content.ok()) return content.status();
  // ParseFromString clears the message first, so its former content is gone even when parsing
  // fails.
  if (!message->ParseFromString(*content)) {
    return absl::InvalidArgumentError("proto: cannot parse invalid wire-format data");
  }
  return absl::OkStatus();
}

absl::Status ReadAsJson(std::string_view path, std::vector<std::string>* texts) {
  absl::StatusOr<std::string> content = ReadWhole(std::string(path));
  if (!content.ok()) return content.status();
  nlohmann::json document;
  try {
    // An empty file is not valid JSON and ends in the error below, unlike the literal null.
    document = nlohmann::json::parse(*content);
  } catch (const nlohmann::json::exception& error) {  // out_of_range too, for numbers beyond a double
    return absl::InvalidArgumentError(error.what());
  }
  // Texts gather in a local list, so ["a", 1] fails on the number without "a" reaching the caller.
  std::vector<std::string> list;
  if (!document.is_null()) {
    if (!document.is_array()) {
      return absl::InvalidArgumentError(
          absl::StrCat("json: cannot unmarshal ", document.type_name(), " into a list of texts"));
    }
    for (const nlohmann::json& item : document) {
      if (!item.is_string()) {
        return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", item.type_name(), " into a text"));
      }
      list.push_back(item.get<std::string>());
    }
  }
  *texts = std::move(list);
  return absl::OkStatus();
}

}  // namespace qv::support
