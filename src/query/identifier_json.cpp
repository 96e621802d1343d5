// The JSON form of a resource identifier: one string holding its text
// form.
#include <string>
#include <string_view>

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

// A raw value's text stripped of every leading and trailing double quote,
// with "null" as the empty text.
std::string RawText(std::string_view raw) {
  while (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  while (!raw.empty() && raw.back() == '"') raw.remove_suffix(1);
  return raw == kEmptyText ? std::string() : std::string(raw);
}

// The whole text left is one well-formed value.
bool IsOneValue(const JsonScanner& scanner) {
  JsonScanner check = scanner;
  return check.SkipValue() && check.AtEnd();
}

// The text the identifier is parsed from. A well-formed string gives its
// decoded value and null the empty text; anything else is read raw, as its
// JSON text: other kinds of value, a string whose escapes do not decode (a
// lone surrogate), and a whole document that is not well-formed JSON. So a
// document never fails to read as an identifier; inside another message
// only malformed text around the value is an error.
absl::Status ReadText(JsonScanner& scanner, std::string* text) {
  if (scanner.depth() == 0 && !IsOneValue(scanner)) {
    *text = RawText(scanner.SkipRest());
    return absl::OkStatus();
  }
  JsonKind kind;
  if (!scanner.Peek(&kind)) return JsonSyntaxError(scanner);
  if (kind == JsonKind::kNull) return scanner.ReadNull() ? absl::OkStatus() : JsonSyntaxError(scanner);
  std::string_view raw;
  if (kind == JsonKind::kString) {
    JsonScanner decoding = scanner;
    if (decoding.ReadString(text)) {
      scanner = decoding;
      if (*text == kEmptyText) text->clear();
      return absl::OkStatus();
    }
    if (!scanner.SkipRawString(&raw)) return JsonSyntaxError(scanner);
  } else {
    const std::size_t start = scanner.offset();
    if (!scanner.SkipValue()) return JsonSyntaxError(scanner);
    raw = scanner.text().substr(start, scanner.offset() - start);
  }
  *text = RawText(raw);
  return absl::OkStatus();
}

// The text is parsed into the three parts, which replace the fields.
absl::Status ReadIdentifier(JsonScanner& scanner, Identifier& identifier) {
  std::string text;
  if (absl::Status status = ReadText(scanner, &text); !status.ok()) return status;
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
