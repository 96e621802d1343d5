/*
 * Converts between an identifier's three parts and its slash-joined text. ToText passes a
 * message's fields to BuildString, which trims and joins them; ParseString cuts from the left and
 * assigns the parts by how many it found. The two are not exact inverses: application "a" with id
 * "c" and no type is written "a/c", which reads back as type "a" and id "c".
 */
#include "query/resource_identifier.h"

#include <vector>

#include "messages/utf8.h"

namespace qv::query {
namespace {

// The Unicode White_Space property.
bool IsUnicodeSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view TrimUnicodeSpace(std::string_view text) {
  // The bounds start crossed, so a text of white space alone leaves them crossed and gives an
  // empty view.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto [code, decoded] = messages::DecodeUtf8(text.substr(at));
    const std::size_t length = decoded == 0 ? 1 : decoded;  // an invalid byte is not white space
    if (decoded == 0 || !IsUnicodeSpace(code)) {
      // The minimum keeps the first position that is not white space, while the end moves on to
      // the last one; white space in between stays.
      begin = std::min(begin, at);
      end = at + length;
    }
    at += length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace

std::string BuildString(std::string_view application_name, std::string_view resource_type,
                        std::string_view resource_id) {
  std::string text;
  for (std::string_view part : {application_name, resource_type, resource_id}) {
    part = TrimUnicodeSpace(part);
    if (part.empty()) continue;
    // Tests the output, not the part's position, so a skipped part leaves no leading or doubled
    // slash.
    if (!text.empty()) text.push_back('/');
    text += part;
  }
  return text;
}

IdentifierParts ParseString(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  std::vector<std::string> parts;
  // At most two cuts, so the id keeps its own slashes: "a/b/c/d" gives "a", "b" and "c/d".
  while (parts.size() < 2) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) break;
    parts.emplace_back(text.substr(0, slash));
    text.remove_prefix(slash + 1);
  }
  // Runs for an empty text too, so there is at least one part and "//" gives an empty id.
  parts.emplace_back(text);
  IdentifierParts result;
  switch (parts.size()) {
    case 1: result.resource_id = std::move(parts[0]); break;
    case 2:
      result.resource_type = std::move(parts[0]);
      result.resource_id = std::move(parts[1]);
      break;
    default:
      result.application_name = std::move(parts[0]);
      result.resource_type = std::move(parts[1]);
      result.resource_id = std::move(parts[2]);
  }
  return result;
}

std::string ToText(const toolkit::rpc::Identifier* identifier) {
  if (identifier == nullptr) return "<nil>";
  return BuildString(identifier->application_name(), identifier->resource_type(), identifier->resource_id());
}

}  // namespace qv::query
