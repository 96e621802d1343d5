// ToJson: the exact robot-message JSON form, written through reflection.
#include "messages/json_form.h"

#include <cmath>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "messages/json_numbers.h"
#include "messages/json_own_forms.h"

namespace qv::messages {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Collects the text of one message tree in a single buffer. WriteMessage() and WriteSingle() call
// each other to descend into nested messages. After an error the buffer holds a half-written
// object, so it must be dropped and the Writer not used again.
class Writer {
 public:
  // Writes fields in declaration order, not by field number. A message with fields a = 0 and b = 5
  // gives {"b":5}.
  absl::Status WriteMessage(const Message& message) {
    const auto* descriptor = message.GetDescriptor();
    // Asked at each level, because nested messages come back through here; the form gets the same
    // buffer and its status is passed on.
    if (const OwnJsonForm* form = FindOwnJsonForm(descriptor->full_name())) return form->write(message, out_);
    out_.push_back('{');
    // Tracks whether a field was written, not the loop index: if field 0 is skipped, field 1 must
    // not start with a comma.
    bool first = true;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      // Stands before the value check, so a map field fails even when it is empty. The outcome
      // then depends on the schema and not on the data. Maps also count as repeated, and would
      // otherwise be written as lists of entries.
      if (field->is_map()) {
        return absl::InvalidArgumentError(absl::StrCat("json: map field ", field->full_name(), " has no JSON form"));
      }
      if (!HoldsValue(message, field)) continue;
      if (!first) out_.push_back(',');
      first = false;
      AppendJsonString(out_, field->name());
      out_.push_back(':');
      absl::Status status = field->is_repeated() ? WriteList(message, field) : WriteSingle(message, field, -1);
      if (!status.ok()) return status;
    }
    out_.push_back('}');
    return absl::OkStatus();
  }

  // Moves the buffer out, so call it once, after WriteMessage() has succeeded.
  std::string Take() { return std::move(out_); }

 private:
  // -0.0 compares equal to 0, so the sign bit is tested too. NaN differs from 0 and therefore
  // counts as a value, which lets WriteFloating() refuse it instead of the field silently
  // vanishing.
  static bool IsNotPositiveZero(double value) { return value != 0 || std::signbit(value); }

  // Messages go by presence, scalars by value. A submessage that is set but empty is kept and,
  // lacking a form of its own, written as {}; a scalar explicitly set to 0 is left out just like
  // an unset one.
  static bool HoldsValue(const Message& message, const FieldDescriptor* field) {
    const Reflection* r = message.GetReflection();
    if (field->is_repeated()) return r->FieldSize(message, field) > 0;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE: return r->HasField(message, field);
      case FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(message, field) != 0;
      case FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(message, field) != 0;
      case FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(message, field) != 0;
      case FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(message, field) != 0;
      // A negative zero is not the default: it is written "-0".
      case FieldDescriptor::CPPTYPE_DOUBLE: return IsNotPositiveZero(r->GetDouble(message, field));
      case FieldDescriptor::CPPTYPE_FLOAT: return IsNotPositiveZero(r->GetFloat(message, field));
      case FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(message, field);
      case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnumValue(message, field) != 0;
      case FieldDescriptor::CPPTYPE_STRING: return !r->GetString(message, field).empty();
    }
    return false;
  }

  // Elements skip the HoldsValue() test, so zeros stay: [0,5] is written as [0,5]. Dropping them
  // would shift the positions of the rest. Empty lists don't get here, since WriteMessage() has
  // already left them out.
  absl::Status WriteList(const Message& message, const FieldDescriptor* field) {
    out_.push_back('[');
    const int size = message.GetReflection()->FieldSize(message, field);
    for (int i = 0; i < size; ++i) {
      if (i > 0) out_.push_back(',');
      absl::Status status = WriteSingle(message, field, i);
      if (!status.ok()) return status;
    }
    out_.push_back(']');
    return absl::OkStatus();
  }

  // Floats arrive widened to double, which is exact, and the cast back restores them. `single`
  // matters for the digits: 0.1f prints as 0.1, but formatted as a double it would be
  // 0.10000000149011612.
  absl::Status WriteFloating(double value, bool single, const FieldDescriptor* field) {
    // JSON has no numeral for NaN or the infinities; one such value makes the whole conversion
    // fail, and the error names the field.
    if (!std::isfinite(value)) {
      return absl::InvalidArgumentError(
          absl::StrCat("json: unsupported value: ", FormatJsonDouble(value), " in ", field->full_name()));
    }
    out_ += single ? FormatJsonFloat(static_cast<float>(value)) : FormatJsonDouble(value);
    return absl::OkStatus();
  }

  // Writes one value of `field`: the singular value when index < 0, else the
  // element at `index`.
  absl::Status WriteSingle(const Message& message, const FieldDescriptor* field, int index) {
    const Reflection* r = message.GetReflection();
    // Picks between the singular and the repeated getters below; reflection does not allow using
    // one kind on a field of the other.
    const bool at = index >= 0;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // Recursion is as deep as the nesting of the message; no limit is applied on writing.
        return WriteMessage(at ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field));
      case FieldDescriptor::CPPTYPE_INT32:
        out_ += std::to_string(at ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        // 64-bit integers are bare numbers here, unlike protobuf's standard JSON mapping, which
        // puts them in quotes.
        out_ += std::to_string(at ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        out_ += std::to_string(at ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        out_ += std::to_string(at ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        // The value getters return the raw number, so a number the enum does not list is written
        // as well.
        out_ += std::to_string(at ? r->GetRepeatedEnumValue(message, field, index) : r->GetEnumValue(message, field));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ += (at ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field)) ? "true" : "false";
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return WriteFloating(at ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field), false,
                             field);
      case FieldDescriptor::CPPTYPE_FLOAT:
        return WriteFloating(at ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field), true,
                             field);
      case FieldDescriptor::CPPTYPE_STRING: {
        // The getter may return a reference to this string instead of the field's own storage, so
        // it has to outlive `value`.
        std::string scratch;
        const std::string& value = at ? r->GetRepeatedStringReference(message, field, index, &scratch)
                                      : r->GetStringReference(message, field, &scratch);
        // Text and bytes share one C++ type, so the declared type tells them apart. Bytes 01 02 03
        // become "AQID"; the Base64 alphabet has no character that needs escaping, so the quotes
        // are added directly.
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
          out_.push_back('"');
          out_ += absl::Base64Escape(value);
          out_.push_back('"');
        } else {
          AppendJsonString(out_, value);
        }
        break;
      }
    }
    return absl::OkStatus();
  }

  std::string out_;
};

}  // namespace

// A fresh Writer per call keeps conversions independent; on failure its partial text is discarded
// and only the status returns.
absl::StatusOr<std::string> ToJson(const Message& message) {
  Writer writer;
  absl::Status status = writer.WriteMessage(message);
  if (!status.ok()) return status;
  return writer.Take();
}

}  // namespace qv::messages
