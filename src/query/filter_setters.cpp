#include "query/filter_setters.h"

#include <typeinfo>

#include "query/filter_errors.h"

namespace qv::query::internal {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::OneofDescriptor;

bool Evaluable(const Descriptor* type) {
  for (const Descriptor* kind :
       {toolkit::api::LogicalOperator::descriptor(), toolkit::api::StringCondition::descriptor(),
        toolkit::api::NumberCondition::descriptor(), toolkit::api::NullCondition::descriptor(),
        toolkit::api::StringArrayCondition::descriptor(), toolkit::api::NumberArrayCondition::descriptor()}) {
    if (type == kind) return true;
  }
  return false;
}

// The oneof group of each slot, and its name in the setter error.
struct SlotNames {
  const char* oneof;
  const char* title;
};
constexpr SlotNames kSlotNames[] = {{"root", "Root"}, {"left", "Left"}, {"right", "Right"}};

// The member of `slot` that holds messages of `type`.
const FieldDescriptor* MemberOf(const OneofDescriptor& slot, const Descriptor* type) {
  for (int i = 0; i < slot.field_count(); ++i) {
    if (slot.field(i)->message_type() == type) return slot.field(i);
  }
  return nullptr;
}

}  // namespace

absl::Status SetSlot(Message& owner, Slot slot, const Descriptor* declared, std::unique_ptr<Message> value) {
  const SlotNames& names = kSlotNames[static_cast<int>(slot)];
  const OneofDescriptor& oneof = *owner.GetDescriptor()->FindOneofByName(names.oneof);
  const auto* reflection = owner.GetReflection();
  const Descriptor* type = value != nullptr ? value->GetDescriptor() : declared;
  if (type == nullptr) {
    reflection->ClearOneof(&owner, &oneof);
    return absl::OkStatus();
  }
  const FieldDescriptor* member = Evaluable(type) ? MemberOf(oneof, type) : nullptr;
  if (member == nullptr) return SlotSetterError(names.title, type->full_name());
  reflection->ClearOneof(&owner, &oneof);
  if (value == nullptr) {
    reflection->MutableMessage(&owner, member);
    return absl::OkStatus();
  }
  // The generated class of the member's type is adopted as it is.
  const Message& given = *value;
  const Message& generated = reflection->GetMessage(owner, member);
  if (typeid(given) == typeid(generated)) {
    reflection->SetAllocatedMessage(&owner, value.release(), member);
  } else {
    // Another implementation of the same type (a dynamic message): its
    // contents are copied.
    reflection->MutableMessage(&owner, member)->CopyFrom(*value);
  }
  return absl::OkStatus();
}

}  // namespace qv::query::internal
