/*
 * Turns filter errors into statuses and back. The two errors with fields put a readable message in
 * the status and the fields themselves in a payload, a serialized list of texts whose URL tells
 * the two kinds apart. Reading back relies on the payload alone and never parses the message. The
 * remaining errors carry only a code and a message.
 */
#include "query/filter_errors.h"

#include <google/protobuf/struct.pb.h>

#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace qv::query {
namespace {

// Writing and reading must agree on these URLs: a status that carries a payload under a different
// one is not recognised by From.
constexpr char kTypeMismatchUrl[] = "type.quorvane/qv.query.TypeMismatchError";
constexpr char kUnsupportedOperatorUrl[] = "type.quorvane/qv.query.UnsupportedOperatorError";

// The error's fields travel as a list of texts.
absl::Status WithFields(absl::Status status, const char* url, const std::vector<std::string>& fields) {
  google::protobuf::ListValue list;
  for (const auto& field : fields) list.add_values()->set_string_value(field);
  // SetPayload does nothing on an OK status, so callers must pass an error.
  status.SetPayload(url, absl::Cord(list.SerializeAsString()));
  return status;
}

// The texts of a payload made by WithFields, at least `min` of them.
std::optional<std::vector<std::string>> FieldsOf(const absl::Status& status, const char* url, std::size_t min) {
  const auto payload = status.GetPayload(url);
  if (!payload) return std::nullopt;
  google::protobuf::ListValue list;
  // The minimum protects the fixed indexes that the From functions read. An entry that is not a
  // string still counts and reads as empty text.
  if (!list.ParseFromString(std::string(*payload)) || static_cast<std::size_t>(list.values_size()) < min) {
    return std::nullopt;
  }
  std::vector<std::string> fields;
  for (const auto& value : list.values()) fields.push_back(value.string_value());
  return fields;
}

}  // namespace

absl::Status TypeMismatchError::ToStatus() const {
  // The type goes first because the path varies in length: number with path a, b is stored as
  // number, a, b and reads "a.b is not a number type".
  std::vector<std::string> fields = {req_type};
  fields.insert(fields.end(), field_path.begin(), field_path.end());
  return WithFields(
      absl::InvalidArgumentError(absl::StrCat(absl::StrJoin(field_path, "."), " is not a ", req_type, " type")),
      kTypeMismatchUrl, fields);
}

std::optional<TypeMismatchError> TypeMismatchError::From(const absl::Status& status) {
  // One text is enough, since an empty path is valid; everything after the first is the path.
  auto fields = FieldsOf(status, kTypeMismatchUrl, 1);
  if (!fields) return std::nullopt;
  return TypeMismatchError{(*fields)[0], std::vector<std::string>(fields->begin() + 1, fields->end())};
}

absl::Status UnsupportedOperatorError::ToStatus() const {
  // The message names the operator first but the payload stores the type first, and From reads in
  // payload order.
  return WithFields(absl::InvalidArgumentError(absl::StrCat(op, " is not supported for ", type, " type")),
                    kUnsupportedOperatorUrl, {type, op});
}

std::optional<UnsupportedOperatorError> UnsupportedOperatorError::From(const absl::Status& status) {
  auto fields = FieldsOf(status, kUnsupportedOperatorUrl, 2);
  if (!fields) return std::nullopt;
  return UnsupportedOperatorError{(*fields)[0], (*fields)[1]};
}

absl::Status NotImplementedError(std::string_view type_name) {
  // The view is rebuilt from pointer and length because absl::string_view can be a type distinct
  // from std::string_view, depending on how Abseil is built.
  return absl::UnimplementedError(absl::StrCat(absl::string_view(type_name.data(), type_name.size()),
                                               " type does not implement FilteringExpression"));
}

absl::Status SlotSetterError(std::string_view slot, std::string_view type_name) {
  return absl::InvalidArgumentError(absl::StrCat("Filtering.", absl::string_view(slot.data(), slot.size()),
                                                 " cannot be assigned to type ",
                                                 absl::string_view(type_name.data(), type_name.size())));
}

}  // namespace qv::query
