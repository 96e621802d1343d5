/*
 * Collects where-conditions and renders them as one SQL text with a flat list of bound values.
 * Where checks a condition's placeholders against its arguments before storing it, and Render
 * relies on that check when it indexes arguments by placeholder. Both find placeholders with the
 * same quote-aware scan, so a question mark inside a literal counts in neither. The first error
 * sticks: later Where calls do nothing, and Checked returns it in place of the query.
 */
#include "orm/query.h"

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_format.h"
#include "support/status.h"

namespace qv::orm {
namespace {

// Calls `visit(position)` for every character outside quoted literals and
// quoted names.
template <typename Visit>
void ForEachUnquoted(std::string_view sql, Visit visit) {
  // Holds the open quote character, 0 outside quotes. A doubled quote as in 'it''s' closes and
  // reopens at once, so the scan still ends outside.
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
      continue;
    }
    visit(i);
  }
}

std::vector<std::size_t> Placeholders(std::string_view sql) {
  std::vector<std::size_t> positions;
  ForEachUnquoted(sql, [&](std::size_t i) {
    if (sql[i] == '?') positions.push_back(i);
  });
  return positions;
}

bool IsWordChar(char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Holds AND or OR as a word outside quotes.
bool HasConjunction(std::string_view sql) {
  bool found = false;
  ForEachUnquoted(sql, [&](std::size_t i) {
    // The "or" in "color" is refused here by the letter before it, the one in "order_id" below by
    // the letter after it.
    if (found || (i > 0 && IsWordChar(sql[i - 1]))) return;
    for (std::string_view word : {"and", "or"}) {
      const std::size_t end = i + word.size();
      if (end <= sql.size() &&
          absl::EqualsIgnoreCase(support::AbslView(sql.substr(i, word.size())), support::AbslView(word)) &&
          (end == sql.size() || !IsWordChar(sql[end]))) {
        found = true;
      }
    }
  });
  return found;
}

std::size_t BoundValues(const Arg& arg) {
  const auto* list = std::get_if<std::vector<Bytes>>(&arg);
  return list == nullptr ? 1 : list->size();
}

// The neighbour of position `i` in direction `step`, skipping blanks.
char Neighbour(std::string_view sql, std::size_t i, int step) {
  // The index is signed so that a step left of position 0 gives -1 and ends the loop instead of
  // wrapping.
  for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(i) + step; j >= 0 && j < static_cast<std::ptrdiff_t>(sql.size());
       j += step) {
    if (sql[j] != ' ') return sql[j];
  }
  return 0;
}

void AppendCondition(const Condition& condition, std::string& sql, std::vector<Scalar>& args) {
  const std::vector<std::size_t> positions = Placeholders(condition.sql);
  std::size_t copied = 0;
  for (std::size_t n = 0; n < positions.size(); ++n) {
    const std::size_t at = positions[n];
    sql.append(condition.sql, copied, at - copied);
    copied = at + 1;
    if (const auto* value = std::get_if<Scalar>(&condition.args[n])) {
      sql.push_back('?');
      args.push_back(*value);
      continue;
    }
    const auto* list = std::get_if<std::vector<Bytes>>(&condition.args[n]);
    // For three ids both "id in (?)" and "id in ?" come out as "id in (?,?,?)"; only the second
    // needs parentheses added.
    const bool enclosed = Neighbour(condition.sql, at, -1) == '(' && Neighbour(condition.sql, at, 1) == ')';
    // An empty list binds no value, and "id in (NULL)" is true for no row, where "id in ()" would
    // be a syntax error in MySQL.
    std::string values = list->empty() ? "NULL" : "?";
    for (std::size_t k = 1; k < list->size(); ++k) values.append(",?");
    sql.append(enclosed ? values : "(" + values + ")");
    args.insert(args.end(), list->begin(), list->end());
  }
  sql.append(condition.sql, copied);
}

}  // namespace

Query& Query::Where(Condition condition) {
  if (!status_.ok()) return *this;
  const std::size_t placeholders = Placeholders(condition.sql).size();
  if (placeholders != condition.args.size()) {
    status_ = absl::InvalidArgumentError(absl::StrFormat("condition \"%s\": %d placeholders for %d arguments",
                                                         condition.sql, placeholders, condition.args.size()));
    return *this;
  }
  std::size_t values = 0;
  for (const Arg& arg : condition.args) values += BoundValues(arg);
  // The subtraction cannot wrap because placeholders_ never passes the limit. With 65000 already
  // bound, 535 more are accepted and 536 refused.
  if (values > kMaxPlaceholders - placeholders_) {
    status_ =
        absl::InvalidArgumentError(absl::StrFormat("query on %s: more than %d bound values", table_, kMaxPlaceholders));
    return *this;
  }
  placeholders_ += values;
  conditions_.push_back(std::move(condition));
  return *this;
}

absl::StatusOr<Query> Query::Checked() && {
  if (!status_.ok()) return status_;
  return std::move(*this);
}

Statement Query::Render() const {
  Statement statement;
  const bool several = conditions_.size() > 1;
  for (const Condition& condition : conditions_) {
    if (!statement.sql.empty()) statement.sql.append(" AND ");
    // AND binds tighter than OR, so "a = ? OR b = ?" followed by "c = ?" would otherwise read as
    // "a = ? OR (b = ? AND c = ?)".
    const bool wrap = several && HasConjunction(condition.sql);
    if (wrap) statement.sql.push_back('(');
    AppendCondition(condition, statement.sql, statement.args);
    if (wrap) statement.sql.push_back(')');
  }
  return statement;
}

}  // namespace qv::orm
