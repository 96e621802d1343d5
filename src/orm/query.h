#pragma once
// The query a list hook narrows: where-conditions over one table, each an
// SQL fragment with "?" placeholders and one bound argument per placeholder,
// joined with AND. Nothing from a request is written into the SQL text but
// hexadecimal literals of parsed bytes (orm/conditions.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "orm/cell.h"

namespace qv::orm {

// A bound byte string (compared as binary), unlike a bound text.
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

// One bound value.
using Scalar = std::variant<Bytes, std::string, std::int64_t, bool, DateTime>;
// One argument of a condition: a value, or a list that its placeholder
// expands into one bound value per element.
using Arg = std::variant<Scalar, std::vector<Bytes>>;

struct Condition {
  std::string sql;
  std::vector<Arg> args;
  friend bool operator==(const Condition&, const Condition&) = default;
};

// The conditions as one WHERE text (without the keyword; empty for none)
// and the values bound to its placeholders in order.
struct Statement {
  std::string sql;
  std::vector<Scalar> args;
};

// The most placeholders one statement may carry.
inline constexpr std::size_t kMaxPlaceholders = 65535;

class Query {
 public:
  explicit Query(std::string table) : table_(std::move(table)) {}

  // Adds a condition. A placeholder count that differs from the argument
  // count, or a query that would pass kMaxPlaceholders, leaves the condition
  // out and makes the query fail (status()).
  Query& Where(Condition condition);
  Query& Where(std::string sql, std::vector<Arg> args = {}) {
    return Where(Condition{std::move(sql), std::move(args)});
  }

  const std::string& table() const { return table_; }
  const std::vector<Condition>& conditions() const { return conditions_; }
  // The first error of a Where call.
  const absl::Status& status() const { return status_; }
  // The query, or its error: what a list hook returns.
  absl::StatusOr<Query> Checked() &&;

  // Conditions holding AND or OR are parenthesised when there is more than
  // one; a list placeholder becomes "(?,?,...)", or "?,?,..." inside
  // parentheses of its own ("id in (?)"); an empty list gives NULL there.
  Statement Render() const;

 private:
  std::string table_;
  std::vector<Condition> conditions_;
  std::size_t placeholders_ = 0;
  absl::Status status_;
};

}  // namespace qv::orm
