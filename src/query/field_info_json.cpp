// The JSON form of per-field error messages: an object from each field name
// to the array of its messages, without the "fields" level.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "messages/json_numbers.h"
#include "query/error_fields.h"
#include "query/own_json_form.h"

namespace qv::query {
namespace {

using messages::JsonKind;
using messages::JsonScanner;
using messages::JsonSyntaxError;
using toolkit::rpc::FieldInfo;
using toolkit::rpc::StringListValue;

// Members in ascending byte order of the field names.
void WriteFieldInfo(const FieldInfo& info, std::string& out) {
  std::vector<const google::protobuf::MapPair<std::string, StringListValue>*> entries;
  for (const auto& entry : info.fields()) entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  out.push_back('{');
  for (const auto* entry : entries) {
    if (out.back() != '{') out.push_back(',');
    messages::AppendJsonString(out, entry->first);
    out += ":[";
    for (int i = 0; i < entry->second.values_size(); ++i) {
      if (i > 0) out.push_back(',');
      messages::AppendJsonString(out, entry->second.values(i));
    }
    out.push_back(']');
  }
  out.push_back('}');
}

// The strings of an array, or nothing for null.
absl::Status ReadMessages(JsonScanner& scanner, std::optional<std::vector<std::string>>* list) {
  JsonKind kind;
  if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
  list->reset();
  if (kind == JsonKind::kNull) return scanner.ReadNull() ? absl::OkStatus() : JsonSyntaxError(scanner);
  if (kind != JsonKind::kArray) return JsonKindError(kind, "the messages of a toolkit.rpc.FieldInfo field");
  if (!scanner.BeginArray()) return JsonSyntaxError(scanner);
  list->emplace();
  for (bool first = true;; first = false) {
    bool more;
    if (!scanner.NextElement(first, &more)) return JsonSyntaxError(scanner);
    if (!more) return absl::OkStatus();
    if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
    if (kind != JsonKind::kString) return JsonKindError(kind, "a message of a toolkit.rpc.FieldInfo field");
    if (!scanner.ReadString(&(*list)->emplace_back())) return JsonSyntaxError(scanner);
  }
}

// An object of arrays of strings (or null), or null for none. The members
// are applied in their order, each message added after those already there,
// so a field named twice gets the messages of both; nothing is added unless
// the whole object reads.
absl::Status ReadFieldInfo(JsonScanner& scanner, FieldInfo& info) {
  JsonKind kind;
  if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
  if (kind == JsonKind::kNull) return scanner.ReadNull() ? absl::OkStatus() : JsonSyntaxError(scanner);
  if (kind != JsonKind::kObject) return JsonKindError(kind, "toolkit.rpc.FieldInfo");
  if (!scanner.BeginObject()) return JsonSyntaxError(scanner);
  std::vector<std::pair<std::string, std::vector<std::string>>> read;
  std::string key_scratch;
  for (bool first = true;; first = false) {
    bool more;
    std::string_view key;
    if (!scanner.NextMember(first, &more, &key, &key_scratch)) return JsonSyntaxError(scanner);
    if (!more) break;
    std::optional<std::vector<std::string>> list;
    if (absl::Status status = ReadMessages(scanner, &list); !status.ok()) return status;
    if (list) read.emplace_back(std::string(key), *std::move(list));
  }
  for (const auto& [field, messages] : read) {
    for (const std::string& message : messages) AddField(info, field, message);
  }
  return absl::OkStatus();
}

const messages::OwnJsonFormRegistration kFieldInfoForm("toolkit.rpc.FieldInfo",
                                                       OwnJsonFormOf<FieldInfo, &WriteFieldInfo, &ReadFieldInfo>());

}  // namespace
}  // namespace qv::query
