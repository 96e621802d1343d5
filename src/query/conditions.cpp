// Evaluation of the five condition kinds against one field of the object.
#include <algorithm>

#include "messages/enum_text.h"
#include "query/filter.h"
#include "query/filter_errors.h"
#include "query/unicode_case.h"
#include "re2/re2.h"

namespace qv::query {
namespace {

using google::protobuf::RepeatedPtrField;
using toolkit::api::NullCondition;
using toolkit::api::NumberArrayCondition;
using toolkit::api::NumberCondition;
using toolkit::api::StringArrayCondition;
using toolkit::api::StringCondition;

// Passes when the raw result differs from the negate flag: a match under negation gives false, a
// miss under negation gives true.
FilterResult Outcome(bool passes, bool negate) { return {passes != negate, absl::OkStatus()}; }

// Does not go through Outcome, so negation cannot turn a mismatch into a pass. The error carries
// the whole path, although the lookup uses only its first element.
FilterResult Mismatch(const char* req_type, const RepeatedPtrField<std::string>& path) {
  return {false, TypeMismatchError{req_type, {path.begin(), path.end()}}.ToStatus()};
}

template <typename Enum>
FilterResult Unsupported(const char* type, Enum op) {
  return {false, UnsupportedOperatorError{type, messages::EnumText(op)}.ToStatus()};
}

// The field the path names by its first element.
std::optional<FieldValue> PathField(const RepeatedPtrField<std::string>& path, const FilterSubject& subject) {
  // An empty path, or an empty first element, counts as a missing field, which the filters below
  // report as a type mismatch instead of a plain non-match.
  if (path.empty() || path[0].empty()) return std::nullopt;
  return subject.FindField(path[0]);
}

// The value `field` holds, references followed; null when there is none.
const FieldValue* Followed(const std::optional<FieldValue>& field) {
  // The result may point into `field` itself, so callers keep the optional in a named local for as
  // long as they use the value. A null reference anywhere along the chain ends the loop with null.
  const FieldValue* value = field ? &*field : nullptr;
  while (value != nullptr && value->kind() == FieldValue::Kind::kReference) value = value->target();
  return value;
}

bool Holds(const FieldValue* value, FieldValue::Kind kind) { return value != nullptr && value->kind() == kind; }

FilterResult Matches(std::string_view text, const std::string& pattern, bool negate) {
  RE2::Options options;
  // Keeps RE2 from logging a bad pattern, since its error text goes back to the caller in the
  // status.
  options.set_log_errors(false);
  const RE2 expression(pattern, options);
  if (!expression.ok()) return {false, absl::InvalidArgumentError(expression.error())};
  // A partial match finds the pattern anywhere in the text: "oo" matches "room", while "^oo$" does
  // not. Callers wanting the whole text have to anchor the pattern.
  return Outcome(RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), expression), negate);
}

}  // namespace

FilterResult Filter(const StringCondition& condition, const FilterSubject& subject) {
  const std::optional<FieldValue> field = PathField(condition.field_path(), subject);
  const FieldValue* value = Followed(field);
  // The field's kind is checked before the operator, so a condition wrong in both reports the
  // mismatch.
  if (!Holds(value, FieldValue::Kind::kText)) return Mismatch("string", condition.field_path());
  const std::string& f = value->text();
  const std::string& v = condition.value();
  const bool negate = condition.is_negative();
  // std::string compares bytes as unsigned values.
  switch (condition.type()) {
    case StringCondition::EQ: return Outcome(f == v, negate);
    case StringCondition::MATCH: return Matches(f, v, negate);
    // Digits are ordered as text here: "10" is less than "9" because '1' comes before '9'.
    case StringCondition::GT: return Outcome(f > v, negate);
    case StringCondition::GE: return Outcome(f >= v, negate);
    case StringCondition::LT: return Outcome(f < v, negate);
    case StringCondition::LE: return Outcome(f <= v, negate);
    // Both sides are lowered, so the condition's value may be given in any case.
    case StringCondition::IEQ: return Outcome(ToLowerUnicode(f) == ToLowerUnicode(v), negate);
    default: return Unsupported("string", condition.type());
  }
}

FilterResult Filter(const NumberCondition& condition, const FilterSubject& subject) {
  const std::optional<FieldValue> field = PathField(condition.field_path(), subject);
  const FieldValue* value = Followed(field);
  if (!Holds(value, FieldValue::Kind::kNumber)) return Mismatch("number", condition.field_path());
  // A NaN on either side makes each comparison false.
  const double f = value->number();
  const double v = condition.value();
  const bool negate = condition.is_negative();
  switch (condition.type()) {
    case NumberCondition::EQ: return Outcome(f == v, negate);
    // Negation is applied after the comparison, so a negated GT is not the same as LE for a NaN:
    // NaN > 5 is false, which makes the negated GT pass, while NaN <= 5 fails.
    case NumberCondition::GT: return Outcome(f > v, negate);
    case NumberCondition::GE: return Outcome(f >= v, negate);
    case NumberCondition::LT: return Outcome(f < v, negate);
    case NumberCondition::LE: return Outcome(f <= v, negate);
    default: return Unsupported("number", condition.type());
  }
}

FilterResult Filter(const NullCondition& condition, const FilterSubject& subject) {
  // References are not followed: the field itself must be one.
  const std::optional<FieldValue> field = PathField(condition.field_path(), subject);
  // A missing field is an error here, not a null, and so is a field that holds its value directly.
  if (!field || field->kind() != FieldValue::Kind::kReference) return Mismatch("nullable", condition.field_path());
  // Looks one level deep only: a reference to another reference counts as not null, even when that
  // second one is null.
  return Outcome(field->target() == nullptr, condition.is_negative());
}

FilterResult Filter(const StringArrayCondition& condition, const FilterSubject& subject) {
  const std::optional<FieldValue> field = PathField(condition.field_path(), subject);
  const FieldValue* value = Followed(field);
  if (!Holds(value, FieldValue::Kind::kText)) return Mismatch("string", condition.field_path());
  if (condition.type() != StringArrayCondition::IN) return Unsupported("[]string", condition.type());
  const auto& values = condition.values();
  // The match is exact and case-sensitive. An empty list finds nothing, so the plain condition
  // fails and the negated one passes for any text.
  const bool found = std::find(values.begin(), values.end(), value->text()) != values.end();
  return Outcome(found, condition.is_negative());
}

FilterResult Filter(const NumberArrayCondition& condition, const FilterSubject& subject) {
  const std::optional<FieldValue> field = PathField(condition.field_path(), subject);
  const FieldValue* value = Followed(field);
  if (!Holds(value, FieldValue::Kind::kNumber)) return Mismatch("number", condition.field_path());
  if (condition.type() != NumberArrayCondition::IN) return Unsupported("number", condition.type());
  const auto& values = condition.values();
  // Numbers are compared with ==, without a tolerance. A NaN equals nothing, itself included, so
  // it is never found and passes a negated IN.
  const bool found = std::find(values.begin(), values.end(), value->number()) != values.end();
  return Outcome(found, condition.is_negative());
}

}  // namespace qv::query
