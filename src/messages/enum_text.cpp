/*
 * Looks the number up in the enum's descriptor; among aliases the first declared name wins.
 */
#include "messages/enum_text.h"

namespace qv::messages {

std::string EnumText(const google::protobuf::EnumDescriptor& descriptor, int number) {
  const auto* value = descriptor.FindValueByNumber(number);
  return value == nullptr ? std::to_string(number) : value->name();
}

}  // namespace qv::messages
