#include "messages/json_form.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "absl/status/status.h"
#include "absl/strings/match.h"
#include "absl/strings/escaping.h"
#include "absl/strings/str_cat.h"
#include "messages/json_numbers.h"

namespace qv::messages {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;
using Json = nlohmann::ordered_json;

// ---- writing ------------------------------------------------------------

class Writer {
 public:
  absl::Status WriteMessage(const Message& message) {
    const auto* descriptor = message.GetDescriptor();
    const Reflection* reflection = message.GetReflection();
    out_.push_back('{');
    bool first = true;
    for (int i = 0; i < descriptor->field_count(); ++i) {
      const FieldDescriptor* field = descriptor->field(i);
      if (field->is_map()) {
        return absl::InvalidArgumentError(
            absl::StrCat("json: map field ", field->full_name(), " has no JSON form"));
      }
      if (!HoldsValue(message, field)) continue;
      if (!first) out_.push_back(',');
      first = false;
      AppendJsonString(out_, field->name());
      out_.push_back(':');
      absl::Status status = field->is_repeated() ? WriteList(message, field)
                                                 : WriteSingle(message, field, -1);
      if (!status.ok()) return status;
    }
    (void)reflection;
    out_.push_back('}');
    return absl::OkStatus();
  }

  std::string Take() { return std::move(out_); }

 private:
  static bool HoldsValue(const Message& message, const FieldDescriptor* field) {
    const Reflection* r = message.GetReflection();
    if (field->is_repeated()) return r->FieldSize(message, field) > 0;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE: return r->HasField(message, field);
      case FieldDescriptor::CPPTYPE_INT32: return r->GetInt32(message, field) != 0;
      case FieldDescriptor::CPPTYPE_INT64: return r->GetInt64(message, field) != 0;
      case FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(message, field) != 0;
      case FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(message, field) != 0;
      case FieldDescriptor::CPPTYPE_DOUBLE: return r->GetDouble(message, field) != 0;
      case FieldDescriptor::CPPTYPE_FLOAT: return r->GetFloat(message, field) != 0;
      case FieldDescriptor::CPPTYPE_BOOL: return r->GetBool(message, field);
      case FieldDescriptor::CPPTYPE_ENUM: return r->GetEnumValue(message, field) != 0;
      case FieldDescriptor::CPPTYPE_STRING: return !r->GetString(message, field).empty();
    }
    return false;
  }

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

  absl::Status WriteFloating(double value, bool single, const FieldDescriptor* field) {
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
    const bool at = index >= 0;
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE:
        return WriteMessage(at ? r->GetRepeatedMessage(message, field, index) : r->GetMessage(message, field));
      case FieldDescriptor::CPPTYPE_INT32:
        out_ += std::to_string(at ? r->GetRepeatedInt32(message, field, index) : r->GetInt32(message, field));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        out_ += std::to_string(at ? r->GetRepeatedInt64(message, field, index) : r->GetInt64(message, field));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        out_ += std::to_string(at ? r->GetRepeatedUInt32(message, field, index) : r->GetUInt32(message, field));
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        out_ += std::to_string(at ? r->GetRepeatedUInt64(message, field, index) : r->GetUInt64(message, field));
        break;
      case FieldDescriptor::CPPTYPE_ENUM:
        out_ += std::to_string(at ? r->GetRepeatedEnumValue(message, field, index) : r->GetEnumValue(message, field));
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        out_ += (at ? r->GetRepeatedBool(message, field, index) : r->GetBool(message, field)) ? "true" : "false";
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        return WriteFloating(at ? r->GetRepeatedDouble(message, field, index) : r->GetDouble(message, field), false, field);
      case FieldDescriptor::CPPTYPE_FLOAT:
        return WriteFloating(at ? r->GetRepeatedFloat(message, field, index) : r->GetFloat(message, field), true, field);
      case FieldDescriptor::CPPTYPE_STRING: {
        std::string scratch;
        const std::string& value = at ? r->GetRepeatedStringReference(message, field, index, &scratch)
                                      : r->GetStringReference(message, field, &scratch);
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

// ---- reading ------------------------------------------------------------

absl::Status TypeError(const Json& value, const FieldDescriptor* field) {
  return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", value.type_name(), " ", value.dump(),
                                                 " into field ", field->name(), " of type ", field->type_name()));
}

const FieldDescriptor* MatchField(const google::protobuf::Descriptor* descriptor, const std::string& key) {
  if (const FieldDescriptor* exact = descriptor->FindFieldByName(key)) return exact;
  for (int i = 0; i < descriptor->field_count(); ++i) {
    if (absl::EqualsIgnoreCase(descriptor->field(i)->name(), key)) return descriptor->field(i);
  }
  return nullptr;
}

// A JSON number as a whole number within [min, max], or nothing.
template <typename Int>
bool ReadWhole(const Json& value, Int* out) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
    *out = static_cast<Int>(v);
    return true;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      if (v < 0) return false;
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
    } else {
      if (v < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          v > static_cast<int64_t>(std::numeric_limits<Int>::max())) {
        return false;
      }
    }
    *out = static_cast<Int>(v);
    return true;
  }
  return false;
}

absl::Status ReadMessage(const Json& object, Message* message);

// Reads one JSON value into `field`: sets the singular field, or appends to
// the repeated one.
absl::Status ReadValue(const Json& value, const FieldDescriptor* field, Message* message) {
  const Reflection* r = message->GetReflection();
  const bool list = field->is_repeated();
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_MESSAGE: {
      if (!value.is_object()) return TypeError(value, field);
      Message* child = list ? r->AddMessage(message, field) : r->MutableMessage(message, field);
      return ReadMessage(value, child);
    }
#define QV_READ_WHOLE(CPPTYPE, TYPE, SETTER)                                   \
  case FieldDescriptor::CPPTYPE: {                                            \
    TYPE v;                                                                   \
    if (!ReadWhole(value, &v)) return TypeError(value, field);                \
    list ? r->Add##SETTER(message, field, v) : r->Set##SETTER(message, field, v); \
    return absl::OkStatus();                                                  \
  }
      QV_READ_WHOLE(CPPTYPE_INT32, int32_t, Int32)
      QV_READ_WHOLE(CPPTYPE_INT64, int64_t, Int64)
      QV_READ_WHOLE(CPPTYPE_UINT32, uint32_t, UInt32)
      QV_READ_WHOLE(CPPTYPE_UINT64, uint64_t, UInt64)
      QV_READ_WHOLE(CPPTYPE_ENUM, int32_t, EnumValue)
#undef QV_READ_WHOLE
    case FieldDescriptor::CPPTYPE_DOUBLE: {
      if (!value.is_number()) return TypeError(value, field);
      const double v = value.get<double>();
      if (!std::isfinite(v)) return TypeError(value, field);
      list ? r->AddDouble(message, field, v) : r->SetDouble(message, field, v);
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
      if (!value.is_number()) return TypeError(value, field);
      const double v = value.get<double>();
      if (!std::isfinite(v) || std::fabs(v) > FLT_MAX) return TypeError(value, field);
      list ? r->AddFloat(message, field, static_cast<float>(v)) : r->SetFloat(message, field, static_cast<float>(v));
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
      if (!value.is_boolean()) return TypeError(value, field);
      list ? r->AddBool(message, field, value.get<bool>()) : r->SetBool(message, field, value.get<bool>());
      return absl::OkStatus();
    }
    case FieldDescriptor::CPPTYPE_STRING: {
      if (!value.is_string()) return TypeError(value, field);
      std::string text = value.get<std::string>();
      if (field->type() == FieldDescriptor::TYPE_BYTES) {
        std::string decoded;
        if (!absl::Base64Unescape(text, &decoded)) {
          return absl::InvalidArgumentError(
              absl::StrCat("json: illegal base64 data in field ", field->name()));
        }
        text = std::move(decoded);
      }
      list ? r->AddString(message, field, std::move(text)) : r->SetString(message, field, std::move(text));
      return absl::OkStatus();
    }
  }
  return TypeError(value, field);
}

absl::Status ReadMessage(const Json& object, Message* message) {
  const auto* descriptor = message->GetDescriptor();
  const Reflection* r = message->GetReflection();
  for (const auto& [key, value] : object.items()) {
    const FieldDescriptor* field = MatchField(descriptor, key);
    if (field == nullptr) continue;
    if (field->is_map()) {
      return absl::InvalidArgumentError(absl::StrCat("json: map field ", field->full_name(), " has no JSON form"));
    }
    if (value.is_null()) {
      // A null list or sub-message is emptied; a null scalar changes nothing.
      if (field->is_repeated() || field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        r->ClearField(message, field);
      }
      continue;
    }
    if (field->is_repeated()) {
      if (!value.is_array()) return TypeError(value, field);
      r->ClearField(message, field);
      for (const Json& element : value) {
        absl::Status status = ReadValue(element, field, message);
        if (!status.ok()) return status;
      }
      continue;
    }
    absl::Status status = ReadValue(value, field, message);
    if (!status.ok()) return status;
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::string> ToJson(const Message& message) {
  Writer writer;
  absl::Status status = writer.WriteMessage(message);
  if (!status.ok()) return status;
  return writer.Take();
}

absl::Status FromJson(std::string_view text, Message* target) {
  Json document = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return absl::InvalidArgumentError("json: invalid JSON text");
  }
  if (document.is_null()) return absl::OkStatus();
  if (!document.is_object()) {
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", document.type_name(), " into ",
                                                   target->GetDescriptor()->full_name()));
  }
  std::unique_ptr<Message> scratch(target->New());
  scratch->CopyFrom(*target);
  absl::Status status = ReadMessage(document, scratch.get());
  if (!status.ok()) return status;
  target->GetReflection()->Swap(target, scratch.get());
  return absl::OkStatus();
}

}  // namespace qv::messages
