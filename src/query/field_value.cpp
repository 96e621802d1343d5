/*
 * Each factory fixes the kind and fills only the member that goes with it. A reference's target
 * sits behind a shared const pointer, which copies of the value share; a null reference leaves it
 * null.
 */
#include "query/filter_subject.h"

namespace qv::query {

FieldValue FieldValue::Text(std::string text) {
  FieldValue value(Kind::kText);
  value.text_ = std::move(text);
  return value;
}

FieldValue FieldValue::Number(double number) {
  FieldValue value(Kind::kNumber);
  value.number_ = number;
  return value;
}

FieldValue FieldValue::NullReference() { return FieldValue(Kind::kReference); }

FieldValue FieldValue::ReferenceTo(FieldValue target) {
  FieldValue value(Kind::kReference);
  value.target_ = std::make_shared<const FieldValue>(std::move(target));
  return value;
}

FieldValue FieldValue::Other() { return FieldValue(Kind::kOther); }

}  // namespace qv::query
