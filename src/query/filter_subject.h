#pragma once
// The objects that filters are evaluated against, as the conditions see
// them: fields found by name, each a text, a number, a reference that may be
// null, or something else.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "query/collection_operators.pb.h"

namespace qv::query {

// The outcome of evaluating a filter: whether the object passes, and the
// error when the filter cannot be applied to it (`passes` is then false,
// except where an object's own Match says otherwise).
struct FilterResult {
  bool passes = false;
  absl::Status error;
};

// One field of an object, as a condition sees it.
class FieldValue {
 public:
  enum class Kind { kText, kNumber, kReference, kOther };

  static FieldValue Text(std::string text);
  // Numbers of every width compare as doubles.
  static FieldValue Number(double number);
  static FieldValue NullReference();
  static FieldValue ReferenceTo(FieldValue target);
  // Neither text nor number nor reference: bool, bytes, lists, maps,
  // sub-records, oneof groups.
  static FieldValue Other();

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  double number() const { return number_; }
  // What a reference refers to; null for a null reference.
  const FieldValue* target() const { return target_.get(); }

 private:
  explicit FieldValue(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;
  double number_ = 0;
  std::shared_ptr<const FieldValue> target_;
};

// An object that filters are evaluated against.
class FilterSubject {
 public:
  virtual ~FilterSubject() = default;
  // The field named `name` (never empty), or nothing.
  virtual std::optional<FieldValue> FindField(std::string_view name) const = 0;
};

// An object that evaluates filters itself. When the object a Filtering is
// evaluated against is also a Matcher, its Match decides alone.
class Matcher {
 public:
  virtual ~Matcher() = default;
  virtual FilterResult Match(const toolkit::api::Filtering& filtering) const = 0;
};

}  // namespace qv::query
