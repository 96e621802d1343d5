/*
 * Fills a message of whatever type through its descriptor and reflection, so a field added to a
 * schema is covered without a change here. Three well-defined types are recognised by full name
 * and written whole; other messages are walked field by field, with nested ones filled by
 * recursion. Values follow from the seed, the field's position and the element number, so equal
 * seeds give equal messages except for the random UUIDs.
 */
#pragma once
// Messages with every field set, for round trips that must keep each value.
#include <cstdint>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/timestamp.pb.h>

#include "support/uuid.h"

namespace qv::orm::fixtures {

// Sets every field: a random UUID in each utils.UUID, times with
// nanoseconds, negative durations, non-ASCII texts, distinct numbers, a
// declared non-zero value of each enum, and nested messages filled the same
// way with two elements per repeated field. `seed` makes values differ.
inline void FillEveryField(google::protobuf::Message& message, int seed, int depth = 0) {
  using google::protobuf::FieldDescriptor;
  const google::protobuf::Descriptor& type = *message.GetDescriptor();
  const google::protobuf::Reflection& reflection = *message.GetReflection();
  if (type.full_name() == "utils.UUID") {
    reflection.SetString(&message, type.field(0), support::NewRandomUUID()->Bytes());
    return;
  }
  // The general loop would make nanos negative and seconds at least 2^40 in size, which a
  // Timestamp does not allow, so this type is handled before it.
  if (type.full_name() == "google.protobuf.Timestamp") {
    reflection.SetInt64(&message, type.field(0), 1'700'000'000 + seed);
    reflection.SetInt32(&message, type.field(1), 123'456'789);
    return;
  }
  if (type.full_name() == "google.protobuf.Duration") {
    // Seconds and nanos of a Duration must not differ in sign, so both are negative: seed 2 gives
    // -5.250000001 seconds.
    reflection.SetInt64(&message, type.field(0), -3 - seed);
    reflection.SetInt32(&message, type.field(1), -250'000'001);
    return;
  }
  for (int i = 0; i < type.field_count(); ++i) {
    const FieldDescriptor* field = type.field(i);
    // Neighbouring fields get consecutive values: with seed 1 the first field has 32 and the
    // second 33. The position i counts declarations and is not the field number.
    const int value = seed * 31 + i + 1;
    const int count = field->is_repeated() ? 2 : 1;
    for (int n = 0; n < count; ++n) {
      const bool repeated = field->is_repeated();
      switch (field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_MESSAGE:
          // The limit ends the recursion for types that contain themselves. It is tested before
          // AddMessage or MutableMessage, because either call would already create an empty nested
          // message.
          if (depth < 4) {
            FillEveryField(
                repeated ? *reflection.AddMessage(&message, field) : *reflection.MutableMessage(&message, field),
                value + n, depth + 1);
          }
          break;
        case FieldDescriptor::CPPTYPE_STRING: {
          // The explicit length of 10 keeps the leading zero byte, at which a plain C string would
          // end. The byte 0xff is not valid UTF-8, so this text suits bytes fields only.
          const std::string text = field->type() == FieldDescriptor::TYPE_BYTES
                                       ? std::string("\x00\xff\x7f bytes ", 10) + std::to_string(value + n)
                                       : "Grüße, 清洁 🧹 " + std::to_string(value + n);
          repeated ? reflection.AddString(&message, field, text) : reflection.SetString(&message, field, text);
          break;
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
          const google::protobuf::EnumDescriptor* values = field->enum_type();
          // Counts back from the last declared value: an enum of 0, 1 and 2 gives 2, then 1. The
          // remainder keeps the index valid when there is only one value.
          const int number = values->value(values->value_count() - 1 - n % values->value_count())->number();
          repeated ? reflection.AddEnumValue(&message, field, number)
                   : reflection.SetEnumValue(&message, field, number);
          break;
        }
        case FieldDescriptor::CPPTYPE_INT32:
          repeated ? reflection.AddInt32(&message, field, -value - n) : reflection.SetInt32(&message, field, -value);
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          // The shift by 40 puts the number beyond 32 bits, so a pass through a narrower integer
          // would change it. Widening comes first because an int cannot hold the shifted result.
          repeated ? reflection.AddInt64(&message, field, -(std::int64_t{value} << 40) - n)
                   : reflection.SetInt64(&message, field, -(std::int64_t{value} << 40));
          break;
        case FieldDescriptor::CPPTYPE_UINT32:
          repeated ? reflection.AddUInt32(&message, field, value + n) : reflection.SetUInt32(&message, field, value);
          break;
        case FieldDescriptor::CPPTYPE_UINT64:
          repeated ? reflection.AddUInt64(&message, field, value + n) : reflection.SetUInt64(&message, field, value);
          break;
        case FieldDescriptor::CPPTYPE_FLOAT:
          repeated ? reflection.AddFloat(&message, field, 0.1f * (value + n))
                   : reflection.SetFloat(&message, field, 0.1f * value);
          break;
        // A value such as 0.1 has no exact binary form, so a double that went through a float
        // would come back different.
        case FieldDescriptor::CPPTYPE_DOUBLE:
          repeated ? reflection.AddDouble(&message, field, 0.1 * (value + n))
                   : reflection.SetDouble(&message, field, -0.1 * value);
          break;
        // False would look the same as an unset field in proto3, so both elements and single
        // fields are true.
        case FieldDescriptor::CPPTYPE_BOOL:
          repeated ? reflection.AddBool(&message, field, true) : reflection.SetBool(&message, field, true);
          break;
      }
    }
  }
}

}  // namespace qv::orm::fixtures
