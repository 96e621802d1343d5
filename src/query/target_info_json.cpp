// The JSON form of an error detail: an object of strings, the status code
// written by its name.
#include "google/rpc/code.pb.h"
#include "messages/enum_text.h"
#include "messages/json_numbers.h"
#include "query/own_json_form.h"
#include "query/unicode_case.h"
#include "toolkit/rpc/errdetails/error_details.pb.h"

namespace qv::query {
namespace {

using messages::JsonKind;
using messages::JsonScanner;
using messages::JsonSyntaxError;
using toolkit::rpc::TargetInfo;

// Written under this name rather than its google.rpc.Code name
// UNIMPLEMENTED; both read back.
constexpr int32_t kNotImplemented = google::rpc::UNIMPLEMENTED;
constexpr char kNotImplementedName[] = "NOT_IMPLEMENTED";

std::string CodeName(int32_t code) {
  if (code == kNotImplemented) return kNotImplementedName;
  return messages::EnumText(*google::rpc::Code_descriptor(), code);
}

// Names in either letter case give their number; anything else, digits
// included, is UNKNOWN.
int32_t CodeNumber(std::string_view text) {
  if (text.empty()) return google::rpc::OK;
  const std::string name = ToUpperUnicode(text);
  if (name == kNotImplementedName) return kNotImplemented;
  const auto* value = google::rpc::Code_descriptor()->FindValueByName(name);
  return value != nullptr ? value->number() : google::rpc::UNKNOWN;
}

void AppendMember(std::string& out, const char* key, const std::string& value) {
  out.push_back(',');
  messages::AppendJsonString(out, key);
  out.push_back(':');
  messages::AppendJsonString(out, value);
}

void WriteTargetInfo(const TargetInfo& info, std::string& out) {
  out += "{\"code\":";
  messages::AppendJsonString(out, CodeName(info.code()));
  if (!info.message().empty()) AppendMember(out, "message", info.message());
  if (!info.target().empty()) AppendMember(out, "target", info.target());
  out.push_back('}');
}

// An object whose members are all strings, or null for none; members other
// than the three are ignored, and a missing one is empty.
absl::Status ReadTargetInfo(JsonScanner& scanner, TargetInfo& info) {
  JsonKind kind;
  if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
  std::string code, message, target;
  if (kind == JsonKind::kNull) {
    if (!scanner.ReadNull()) return JsonSyntaxError(scanner);
  } else if (kind != JsonKind::kObject) {
    return JsonKindError(kind, "toolkit.rpc.TargetInfo");
  } else {
    if (!scanner.BeginObject()) return JsonSyntaxError(scanner);
    std::string key_scratch;
    for (bool first = true;; first = false) {
      bool more;
      std::string_view key_view;
      if (!scanner.NextMember(first, &more, &key_view, &key_scratch)) return JsonSyntaxError(scanner);
      if (!more) break;
      const std::string key(key_view);
      if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
      if (kind != JsonKind::kString) return JsonKindError(kind, "a string member of toolkit.rpc.TargetInfo");
      std::string value;
      if (!scanner.ReadString(&value)) return JsonSyntaxError(scanner);
      if (key == "code") code = std::move(value);
      if (key == "message") message = std::move(value);
      if (key == "target") target = std::move(value);
    }
  }
  info.set_code(CodeNumber(code));
  info.set_message(std::move(message));
  info.set_target(std::move(target));
  return absl::OkStatus();
}

const messages::OwnJsonFormRegistration kTargetInfoForm("toolkit.rpc.TargetInfo",
                                                        OwnJsonFormOf<TargetInfo, &WriteTargetInfo, &ReadTargetInfo>());

}  // namespace
}  // namespace qv::query
