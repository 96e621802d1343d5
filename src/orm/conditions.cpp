/*
 * Builds the SQL conditions that list hooks add to a query. Single ids are written into the SQL
 * text as hexadecimal literals, while id lists and search patterns are bound to placeholders.
 */
#include "orm/conditions.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/status.h"

namespace qv::orm {

std::string HexLiteral(std::string_view bytes) {
  // A bare "0x" has no digits to make a literal, so no bytes are written as one zero byte.
  if (bytes.empty()) return "0x00";
  std::string literal = "0x";
  for (unsigned char byte : bytes) absl::StrAppendFormat(&literal, "%02X", byte);
  return literal;
}

std::string UuidEquals(std::string_view column, const utils::UUID& id) {
  return std::string(column) + " = " + HexLiteral(id.uuid());
}

std::vector<Bytes> IdList(const utils::UUIDs& ids) {
  std::vector<Bytes> list;
  list.reserve(ids.uuids_size());
  for (const utils::UUID& id : ids.uuids()) list.push_back(Bytes{id.uuid()});
  return list;
}

absl::StatusOr<Query> WhereRequiredIdsIn(Query query, std::string_view column, bool present, const utils::UUIDs& ids,
                                         std::string_view absent, std::string_view empty) {
  // A list not given also has no ids, so this test must come first for `absent` to be reported.
  if (!present) return absl::InvalidArgumentError(support::AbslView(absent));
  if (ids.uuids_size() == 0) return absl::InvalidArgumentError(support::AbslView(empty));
  query.Where(std::string(column) + " IN ?", {IdList(ids)});
  return std::move(query).Checked();
}

std::string LikeEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    // The escape character itself needs escaping too: "50%!" becomes "50!%!!".
    if (c == '!' || c == '%' || c == '_') escaped.push_back('!');
    escaped.push_back(c);
  }
  return escaped;
}

Condition ContainsText(std::initializer_list<std::string_view> columns, std::string_view text) {
  const std::string pattern = absl::StrCat("%", LikeEscape(text), "%");
  Condition condition;
  for (std::string_view column : columns) {
    if (!condition.sql.empty()) condition.sql.append(" OR ");
    condition.sql.append(column).append(" LIKE ? ESCAPE '!'");
  }
  // One copy of the pattern per column keeps the arguments level with the placeholders: three
  // columns give three of each.
  condition.args.assign(columns.size(), pattern);
  return condition;
}

}  // namespace qv::orm
