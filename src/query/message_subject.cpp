/*
 * Answers a filter's lookup by name through reflection on a protobuf message. FindField walks the
 * descriptor's fields in declaration order and hands the first match to ValueOf, which turns the
 * field's current value into a text, a number, a reference or Other. An unknown name gives
 * nullopt, while a known field of an unsupported kind gives Other.
 */
#include "query/message_subject.h"

#include <google/protobuf/descriptor.h>

namespace qv::query {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

FieldValue ValueOf(const Message& message, const FieldDescriptor& field) {
  // Must come before the getters below, which are for singular fields and abort on a repeated one.
  if (field.is_repeated()) return FieldValue::Other();
  const Reflection& r = *message.GetReflection();
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_STRING:
      if (field.type() == FieldDescriptor::TYPE_BYTES) return FieldValue::Other();
      return FieldValue::Text(r.GetString(message, &field));
    case FieldDescriptor::CPPTYPE_INT32: return FieldValue::Number(r.GetInt32(message, &field));
    // A double is exact for integers up to 2^53 only; 9007199254740993 reads as 9007199254740992.
    case FieldDescriptor::CPPTYPE_INT64: return FieldValue::Number(static_cast<double>(r.GetInt64(message, &field)));
    case FieldDescriptor::CPPTYPE_UINT32: return FieldValue::Number(r.GetUInt32(message, &field));
    case FieldDescriptor::CPPTYPE_UINT64: return FieldValue::Number(static_cast<double>(r.GetUInt64(message, &field)));
    case FieldDescriptor::CPPTYPE_FLOAT: return FieldValue::Number(r.GetFloat(message, &field));
    case FieldDescriptor::CPPTYPE_DOUBLE: return FieldValue::Number(r.GetDouble(message, &field));
    case FieldDescriptor::CPPTYPE_ENUM: return FieldValue::Number(r.GetEnumValue(message, &field));
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return r.HasField(message, &field) ? FieldValue::ReferenceTo(FieldValue::Other()) : FieldValue::NullReference();
    case FieldDescriptor::CPPTYPE_BOOL: break;
  }
  return FieldValue::Other();
}

}  // namespace

std::optional<FieldValue> MessageSubject::FindField(std::string_view name) const {
  if (message_ == nullptr) return std::nullopt;
  const auto* descriptor = message_->GetDescriptor();
  for (int i = 0; i < descriptor->field_count(); ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    // A proto3 optional field sits in a synthetic oneof, which this call does not report, so such
    // a field is matched by its own name below.
    if (const auto* oneof = field->real_containing_oneof()) {
      // The group stands where its first member is declared; its members
      // cannot be named.
      if (oneof->field(0) != field) continue;
      // The same answer whether or not a member of the group is set.
      if (oneof->name() == name) return FieldValue::Other();
      continue;
    }
    // Both names are tried on one field before the next, so an earlier field's JSON name wins over
    // a later field's proto name.
    if (field->name() == name || field->json_name() == name) return ValueOf(*message_, *field);
  }
  return std::nullopt;
}

}  // namespace qv::query
