#pragma once
// Setters of the expression slots: the root of a Filtering, the left and
// right operands of a LogicalOperator.
//
// A LogicalOperator, StringCondition, NumberCondition, NullCondition,
// StringArrayCondition or NumberArrayCondition becomes the slot's member of
// that kind; the slot takes the given message over, without a copy. A null
// pointer of one of these kinds selects that member, holding an empty
// message. nullptr, or a null pointer of the static type Message, empties
// the slot. Any other message (NormalCondition and NormalArrayCondition
// included) leaves the slot unchanged and returns the slot's setter error.
//
//   auto condition = std::make_unique<toolkit::api::StringCondition>();
//   condition->add_field_path("name");
//   absl::Status s = qv::query::SetRoot(filtering, std::move(condition));
#include <cstddef>
#include <memory>
#include <type_traits>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "query/collection_operators.pb.h"

namespace qv::query {

namespace internal {

enum class Slot { kRoot, kLeft, kRight };

// `declared` is the static type of `value`; null for Message.
absl::Status SetSlot(google::protobuf::Message& owner, Slot slot, const google::protobuf::Descriptor* declared,
                     std::unique_ptr<google::protobuf::Message> value);

template <typename T>
const google::protobuf::Descriptor* DeclaredType() {
  static_assert(std::is_base_of_v<google::protobuf::Message, T>, "slots hold messages");
  if constexpr (std::is_same_v<T, google::protobuf::Message>) {
    return nullptr;
  } else {
    return T::descriptor();
  }
}

}  // namespace internal

template <typename T>
absl::Status SetRoot(toolkit::api::Filtering& filtering, std::unique_ptr<T> value) {
  return internal::SetSlot(filtering, internal::Slot::kRoot, internal::DeclaredType<T>(), std::move(value));
}
template <typename T>
absl::Status SetLeft(toolkit::api::LogicalOperator& node, std::unique_ptr<T> value) {
  return internal::SetSlot(node, internal::Slot::kLeft, internal::DeclaredType<T>(), std::move(value));
}
template <typename T>
absl::Status SetRight(toolkit::api::LogicalOperator& node, std::unique_ptr<T> value) {
  return internal::SetSlot(node, internal::Slot::kRight, internal::DeclaredType<T>(), std::move(value));
}

inline absl::Status SetRoot(toolkit::api::Filtering& filtering, std::nullptr_t) {
  return SetRoot(filtering, std::unique_ptr<google::protobuf::Message>());
}
inline absl::Status SetLeft(toolkit::api::LogicalOperator& node, std::nullptr_t) {
  return SetLeft(node, std::unique_ptr<google::protobuf::Message>());
}
inline absl::Status SetRight(toolkit::api::LogicalOperator& node, std::nullptr_t) {
  return SetRight(node, std::unique_ptr<google::protobuf::Message>());
}

}  // namespace qv::query
