#pragma once
// The errors of filter evaluation and of the expression-slot setters. The
// two kinds with fields keep them in the status, so a caller can take them
// back out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace qv::query {

// A condition's field is absent or of the wrong kind: "<path joined by .>
// is not a <req_type> type", where req_type is "string", "number" or
// "nullable".
struct TypeMismatchError {
  std::string req_type;
  std::vector<std::string> field_path;

  absl::Status ToStatus() const;
  // The error held by `status`, if it is one.
  static std::optional<TypeMismatchError> From(const absl::Status& status);
};

// An operator number that the condition's enum does not list: "<op> is not
// supported for <type> type", type being "string", "number" or "[]string".
struct UnsupportedOperatorError {
  std::string type;
  std::string op;

  absl::Status ToStatus() const;
  static std::optional<UnsupportedOperatorError> From(const absl::Status& status);
};

// An expression slot that is empty ("<nil>") or holds a kind with no
// evaluation: "<type> type does not implement FilteringExpression".
absl::Status NotImplementedError(std::string_view type_name);

// A setter refused a value: "Filtering.<slot> cannot be assigned to type
// <type>", slot being "Root", "Left" or "Right".
absl::Status SlotSetterError(std::string_view slot, std::string_view type_name);

// The type name these errors show for an empty slot or no value.
inline constexpr std::string_view kNilTypeName = "<nil>";

}  // namespace qv::query
