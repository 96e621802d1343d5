// The JSON form of a resource identifier: one string holding its text
// form.
#include "messages/json_numbers.h"
#include "query/own_json_form.h"
#include "query/resource_identifier.h"

namespace qv::query {
namespace {

using messages::JsonKind;
using messages::JsonScanner;
using messages::JsonSyntaxError;
using toolkit::rpc::Identifier;

// The empty text form is written as the string "null".
constexpr std::string_view kEmptyText = "null";

void WriteIdentifier(const Identifier& identifier, std::string& out) {
  const std::string text = ToText(&identifier);
  messages::AppendJsonString(out, text.empty() ? kEmptyText : text);
}

// A string is read as its decoded value; any other value as its JSON text
// stripped of leading and trailing double quotes; null, like "null", as the
// empty text. The text is parsed into the three parts. Never fails on
// well-formed JSON.
absl::Status ReadIdentifier(JsonScanner& scanner, Identifier& identifier) {
  JsonKind kind;
  if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
  std::string text;
  if (kind == JsonKind::kString) {
    if (!scanner.ReadString(&text)) return JsonSyntaxError(scanner);
  } else if (kind == JsonKind::kNull) {
    if (!scanner.ReadNull()) return JsonSyntaxError(scanner);
  } else {
    const std::size_t start = scanner.offset();
    if (!scanner.SkipValue()) return JsonSyntaxError(scanner);
    std::string_view raw = scanner.text().substr(start, scanner.offset() - start);
    while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
    while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
    text = raw;
  }
  if (text == kEmptyText) text.clear();
  IdentifierParts parts = ParseString(text);
  identifier.set_application_name(std::move(parts.application_name));
  identifier.set_resource_type(std::move(parts.resource_type));
  identifier.set_resource_id(std::move(parts.resource_id));
  return absl::OkStatus();
}

const messages::OwnJsonFormRegistration kIdentifierForm("toolkit.rpc.Identifier",
                                                        OwnJsonFormOf<Identifier, &WriteIdentifier, &ReadIdentifier>());

}  // namespace
}  // namespace qv::query
