#pragma once
// Text form of an enum number: its value name when the enum lists it, its
// decimal number otherwise (enums are open).
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/generated_enum_reflection.h>

namespace qv::messages {

std::string EnumText(const google::protobuf::EnumDescriptor& descriptor, int number);

template <typename Enum>
std::string EnumText(Enum value) {
  return EnumText(*google::protobuf::GetEnumDescriptor<Enum>(), static_cast<int>(value));
}

}  // namespace qv::messages
