// FromJson: fills a message straight from the JSON text through its
// descriptor, in one pass.
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/strings/escaping.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "messages/json_form.h"
#include "messages/json_own_forms.h"
#include "messages/json_scanner.h"

namespace qv::messages {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Longest value text quoted in an error.
constexpr std::size_t kShownValueBytes = 64;

// The field named `key`, exactly or else without regard to letter case.
// `next` is the index after the last field found: keys usually come in
// declaration order, so that field is tried first.
const FieldDescriptor* MatchField(const Descriptor* descriptor, std::string_view key, int* next) {
  const int count = descriptor->field_count();
  // This quick test takes an exact match only, so a key that merely differs in case from the
  // expected field cannot win over a field elsewhere that matches it exactly.
  if (*next < count && descriptor->field(*next)->name() == key) return descriptor->field((*next)++);
  const FieldDescriptor* folded = nullptr;
  for (int i = 0; i < count; ++i) {
    const FieldDescriptor* field = descriptor->field(i);
    if (field->name().size() != key.size()) continue;
    // An exact name ends the search and replaces a case-folded match found earlier. Without one,
    // the first folded match in declaration order stands: for fields "ID" and "id", the key "id"
    // gives the second and "Id" the first.
    if (field->name() == key) {
      folded = field;
      break;
    }
    if (folded == nullptr && absl::EqualsIgnoreCase(field->name(), absl::string_view(key.data(), key.size()))) {
      folded = field;
    }
  }
  // Resume after the field just found, even if the keys jumped. With fields a, b, c and keys a, c,
  // b, the index goes 1, 3, 2; at 3 it equals the count, so the bounds test above must come before
  // field(*next).
  if (folded != nullptr) *next = folded->index() + 1;
  return folded;
}

// A whole JSON number within the range of Int, or nothing.
template <typename Int>
bool WholeNumber(const JsonNumber& number, Int* out) {
  // `fits` is false for text with a fraction or an exponent, so "1.0" and "1e3" are refused here
  // even though their values are whole.
  if (!number.fits) return false;
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<Int>::max());
  // "-0" takes this branch too, so unsigned fields accept it as 0.
  if (!number.negative || number.magnitude == 0) {
    if (number.magnitude > kMax) return false;
    *out = static_cast<Int>(number.magnitude);
    return true;
  }
  if constexpr (std::is_unsigned_v<Int>) {
    return false;
  } else {
    // The negative range reaches one further than the positive. For int32_t, "-2147483648" has
    // magnitude 2147483648, which equals kMax + 1 and passes; 0 - magnitude then wraps in uint64_t
    // and converts back to -2147483648 without negating a signed value that has no positive
    // counterpart.
    if (number.magnitude > kMax + 1) return false;
    *out = static_cast<Int>(static_cast<int64_t>(0 - number.magnitude));
    return true;
  }
}

// One use of the scanner over one text. The methods share its cursor: each Read method starts with
// the cursor at its value and on success leaves it just past that value. After a failure the
// message may be partly filled, and FromJson is what keeps that from the caller.
class Reader {
 public:
  explicit Reader(std::string_view text) : scanner_(text) {}

  // Reads the whole text into `target`; JSON null changes nothing. A form
  // of its own sees the text first, even one that holds no value.
  absl::Status ReadDocument(Message* target) {
    // The form gets the scanner before any Peek, because a failed Peek would record an error and
    // refuse text that the form may want to take as it stands. The AtEnd check below still applies
    // to whatever the form leaves unread.
    if (const OwnJsonForm* form = FindOwnJsonForm(target->GetDescriptor()->full_name())) {
      if (absl::Status status = form->read(scanner_, target); !status.ok()) return status;
    } else if (absl::Status status = ReadPlainDocument(target); !status.ok()) {
      return status;
    }
    if (!scanner_.AtEnd()) return JsonSyntaxError(scanner_);
    return absl::OkStatus();
  }

 private:
  absl::Status ReadPlainDocument(Message* target) {
    JsonKind kind;
    if (!scanner_.Peek(&kind)) return JsonSyntaxError(scanner_);
    if (kind == JsonKind::kNull) return scanner_.ReadNull() ? absl::OkStatus() : JsonSyntaxError(scanner_);
    if (kind == JsonKind::kObject) return ReadMessage(target);
    return JsonKindError(kind, target->GetDescriptor()->full_name());
  }

  absl::Status ReadMessage(Message* message) {
    // Looked up once per message: each lookup costs a guarded virtual call.
    const Descriptor* descriptor = message->GetDescriptor();
    const Reflection* reflection = message->GetReflection();
    if (!scanner_.BeginObject()) return JsonSyntaxError(scanner_);
    // Kept per message rather than in the Reader, since a nested message has its own field order
    // and must not disturb the position in the outer one.
    int next = 0;
    for (bool first = true;; first = false) {
      bool more;
      std::string_view key;
      if (!scanner_.NextMember(first, &more, &key, &key_scratch_)) return JsonSyntaxError(scanner_);
      if (!more) return absl::OkStatus();
      // `key` may point into key_scratch_, which the next key with escapes overwrites, also one in
      // a nested message. It is used up here, before ReadMember can recurse.
      const FieldDescriptor* field = MatchField(descriptor, key, &next);
      if (field == nullptr) {
        // The value of an unknown member is ignored but still scanned in full, so malformed text
        // inside it fails the whole read.
        if (!scanner_.SkipValue()) return JsonSyntaxError(scanner_);
        continue;
      }
      if (absl::Status status = ReadMember(field, message, reflection); !status.ok()) return status;
    }
  }

  absl::Status ReadMember(const FieldDescriptor* field, Message* message, const Reflection* r) {
    // Tested before the value is looked at, so even a null for a map field is an error. Reflection
    // also reports map fields as repeated, and they would otherwise be read as lists of entry
    // messages.
    if (field->is_map()) {
      return absl::InvalidArgumentError(absl::StrCat("json: map field ", field->full_name(), " has no JSON form"));
    }
    JsonKind kind;
    if (!scanner_.Peek(&kind)) return JsonSyntaxError(scanner_);
    if (kind == JsonKind::kNull) {
      if (!scanner_.ReadNull()) return JsonSyntaxError(scanner_);
      // A null list or sub-message is emptied; a null scalar changes nothing.
      if (field->is_repeated() || field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) r->ClearField(message, field);
      return absl::OkStatus();
    }
    if (!field->is_repeated()) return ReadValue(kind, field, message, r);
    if (kind != JsonKind::kArray) return TypeError(kind, field);
    // A list in the text replaces the elements already there instead of adding to them. If the
    // same key occurs twice, the last list wins, whereas a singular sub-message given twice is
    // merged by ReadValue.
    r->ClearField(message, field);
    if (!scanner_.BeginArray()) return JsonSyntaxError(scanner_);
    for (bool first = true;; first = false) {
      bool more;
      if (!scanner_.NextElement(first, &more)) return JsonSyntaxError(scanner_);
      if (!more) return absl::OkStatus();
      if (!scanner_.Peek(&kind)) return JsonSyntaxError(scanner_);
      // The null handling above covers only the member as a whole. A null inside a list reaches
      // ReadValue, which refuses it unless the element's message type has a registered form that
      // accepts it.
      if (absl::Status status = ReadValue(kind, field, message, r); !status.ok()) return status;
    }
  }

  // Reads the value at the cursor into `field`: sets the singular field, or
  // appends to the repeated one.
  absl::Status ReadValue(JsonKind kind, const FieldDescriptor* field, Message* message, const Reflection* r) {
    const bool list = field->is_repeated();
    switch (field->cpp_type()) {
      case FieldDescriptor::CPPTYPE_MESSAGE: {
        // The form is looked up before the kind is judged, because a registered form may be
        // written as a string, a number or anything else. Messages without one must be objects.
        const OwnJsonForm* form = FindOwnJsonForm(field->message_type()->full_name());
        if (form == nullptr && kind != JsonKind::kObject) return TypeError(kind, field);
        // MutableMessage returns the sub-message already present, so members missing from the text
        // keep their values there. AddMessage starts an empty one.
        Message* value = list ? r->AddMessage(message, field) : r->MutableMessage(message, field);
        return form != nullptr ? form->read(scanner_, value) : ReadMessage(value);
      }
      case FieldDescriptor::CPPTYPE_INT32:
        return ReadWhole<int32_t>(kind, field, message, r, list ? &Reflection::AddInt32 : &Reflection::SetInt32);
      case FieldDescriptor::CPPTYPE_INT64:
        return ReadWhole<int64_t>(kind, field, message, r, list ? &Reflection::AddInt64 : &Reflection::SetInt64);
      case FieldDescriptor::CPPTYPE_UINT32:
        return ReadWhole<uint32_t>(kind, field, message, r, list ? &Reflection::AddUInt32 : &Reflection::SetUInt32);
      case FieldDescriptor::CPPTYPE_UINT64:
        return ReadWhole<uint64_t>(kind, field, message, r, list ? &Reflection::AddUInt64 : &Reflection::SetUInt64);
      case FieldDescriptor::CPPTYPE_ENUM:
        // Enums are read by number only; a string holding the name of a value ends in TypeError.
        return ReadWhole<int>(kind, field, message, r, list ? &Reflection::AddEnumValue : &Reflection::SetEnumValue);
      case FieldDescriptor::CPPTYPE_DOUBLE:
      case FieldDescriptor::CPPTYPE_FLOAT: {
        if (kind != JsonKind::kNumber) return TypeError(kind, field);
        JsonNumber number;
        if (!scanner_.ReadNumber(&number)) return JsonSyntaxError(scanner_);
        const double v = number.value;
        if (field->cpp_type() == FieldDescriptor::CPPTYPE_DOUBLE) {
          list ? r->AddDouble(message, field, v) : r->SetDouble(message, field, v);
        } else {
          if (std::fabs(v) > FLT_MAX) return TypeError(kind, number.text, field);
          const auto f = static_cast<float>(v);
          list ? r->AddFloat(message, field, f) : r->SetFloat(message, field, f);
        }
        return absl::OkStatus();
      }
      case FieldDescriptor::CPPTYPE_BOOL: {
        bool v;
        if (kind != JsonKind::kBoolean) return TypeError(kind, field);
        if (!scanner_.ReadBoolean(&v)) return JsonSyntaxError(scanner_);
        list ? r->AddBool(message, field, v) : r->SetBool(message, field, v);
        return absl::OkStatus();
      }
      case FieldDescriptor::CPPTYPE_STRING: {
        if (kind != JsonKind::kString) return TypeError(kind, field);
        std::string text;
        if (!scanner_.ReadString(&text)) return JsonSyntaxError(scanner_);
        // Bytes and string fields share one C++ type, so only the declared type tells that the
        // text is base64 and has to be decoded.
        if (field->type() == FieldDescriptor::TYPE_BYTES) {
          std::string decoded;
          if (!absl::Base64Unescape(text, &decoded)) {
            return absl::InvalidArgumentError(absl::StrCat("json: illegal base64 data in field ", field->name()));
          }
          text = std::move(decoded);
        }
        list ? r->AddString(message, field, std::move(text)) : r->SetString(message, field, std::move(text));
        return absl::OkStatus();
      }
    }
    return TypeError(kind, field);
  }

  // Common path of the integer and enum fields. `store` is the Set or Add method that ReadValue
  // picked, so the range check is written once for both singular and repeated fields.
  template <typename Int>
  absl::Status ReadWhole(JsonKind kind, const FieldDescriptor* field, Message* message, const Reflection* r,
                         void (Reflection::*store)(Message*, const FieldDescriptor*, Int) const) {
    if (kind != JsonKind::kNumber) return TypeError(kind, field);
    JsonNumber number;
    if (!scanner_.ReadNumber(&number)) return JsonSyntaxError(scanner_);
    Int v;
    // The cursor is already past the number here, so the error quotes number.text instead of
    // skipping the value again.
    if (!WholeNumber(number, &v)) return TypeError(kind, number.text, field);
    (r->*store)(message, field, v);
    return absl::OkStatus();
  }

  // A value of the wrong kind for `field`, still at the cursor.
  absl::Status TypeError(JsonKind kind, const FieldDescriptor* field) {
    // Peek has moved past white space, so this offset is the first byte of the value itself.
    // SkipValue then finds its end for the quotation, and a value that is itself malformed is
    // reported as a syntax error instead.
    const std::size_t start = scanner_.offset();
    if (!scanner_.SkipValue()) return JsonSyntaxError(scanner_);
    return TypeError(kind, scanner_.text().substr(start, scanner_.offset() - start), field);
  }

  static absl::Status TypeError(JsonKind kind, std::string_view shown, const FieldDescriptor* field) {
    // Text of 64 bytes is quoted whole; 70 bytes give the first 64 and "...".
    const bool cut = shown.size() > kShownValueBytes;
    shown = shown.substr(0, kShownValueBytes);
    return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", JsonKindName(kind), " ",
                                                   absl::string_view(shown.data(), shown.size()), cut ? "..." : "",
                                                   " into field ", field->name(), " of type ", field->type_name()));
  }

  JsonScanner scanner_;
  std::string key_scratch_;  // a key with escapes, decoded
};

}  // namespace

absl::Status FromJson(std::string_view text, Message* target) {
  Reader reader(text);
  absl::Status status;
  if (target->ByteSizeLong() == 0) {
    // Nothing to keep: fill the target itself, and clear it again on failure.
    status = reader.ReadDocument(target);
    if (!status.ok()) target->Clear();
  } else {
    // The scratch message starts as a copy since members absent from the text must keep their
    // current values. It is swapped in only after the whole document was read, so a failure leaves
    // the target as it was.
    std::unique_ptr<Message> scratch(target->New());
    scratch->CopyFrom(*target);
    status = reader.ReadDocument(scratch.get());
    if (status.ok()) target->GetReflection()->Swap(target, scratch.get());
  }
  if (status.ok()) return status;
  // Malformed text is reported as such even where a wrong value came first.
  JsonScanner check(text);
  // A second scan from the start, made only after a failure. In {"n":"x",] with n an integer
  // field, the reader stops at "x", but this scan goes on to the bracket and its syntax error is
  // what the caller sees.
  if (!check.SkipValue() || !check.AtEnd()) return JsonSyntaxError(check);
  return status;
}

}  // namespace qv::messages
