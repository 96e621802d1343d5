#pragma once
// A plain record as a filter subject, through a declared view: its members
// in declaration order, each under the key of its JSON form (or its own
// name where it has none).
//
//   struct Robot { std::string name; int32_t size; const Zone* zone; };
//   const std::vector<qv::query::RecordMember<Robot>> kRobotView = {
//       qv::query::Member("name", &Robot::name),
//       qv::query::Member("size", &Robot::size),
//       qv::query::Member("zone", &Robot::zone)};
//   qv::query::Filter(&filtering, qv::query::RecordSubject<Robot>(&robot, kRobotView));
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "query/filter_subject.h"

namespace qv::query {

template <typename Record>
struct RecordMember {
  std::string key;
  std::function<FieldValue(const Record&)> read;
};

namespace internal {

template <typename T>
struct IsPointerLike : std::bool_constant<std::is_pointer_v<T> && std::is_object_v<std::remove_pointer_t<T>>> {};
template <typename T, typename D>
struct IsPointerLike<std::unique_ptr<T, D>> : std::true_type {};
template <typename T>
struct IsPointerLike<std::shared_ptr<T>> : std::true_type {};
template <typename T>
struct IsPointerLike<std::optional<T>> : std::true_type {};

}  // namespace internal

// Texts are std::string and std::string_view members; numbers the integer,
// floating-point and enum members (not bool); references the pointers, smart
// pointers and optionals, null when they hold nothing. Everything else is
// neither.
template <typename T>
FieldValue FieldValueOf(const T& value) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return FieldValue::Text(std::string(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    return FieldValue::Other();
  } else if constexpr (std::is_enum_v<T>) {
    return FieldValue::Number(static_cast<double>(static_cast<std::underlying_type_t<T>>(value)));
  } else if constexpr (std::is_arithmetic_v<T>) {
    return FieldValue::Number(static_cast<double>(value));
  } else if constexpr (internal::IsPointerLike<T>::value) {
    if (!value) return FieldValue::NullReference();
    return FieldValue::ReferenceTo(FieldValueOf(*value));
  } else {
    return FieldValue::Other();
  }
}

template <typename Record, typename T>
RecordMember<Record> Member(std::string key, T Record::*member) {
  return {std::move(key), [member](const Record& record) { return FieldValueOf(record.*member); }};
}

template <typename Record>
class RecordSubject : public FilterSubject {
 public:
  // A null record is an absent object. `members` must outlive the subject.
  RecordSubject(const Record* record, std::span<const RecordMember<Record>> members)
      : record_(record), members_(members) {}

  std::optional<FieldValue> FindField(std::string_view name) const override {
    if (record_ == nullptr) return std::nullopt;
    for (const auto& member : members_) {
      if (member.key == name) return member.read(*record_);
    }
    return std::nullopt;
  }

 private:
  const Record* record_;
  std::span<const RecordMember<Record>> members_;
};

}  // namespace qv::query
