/*
 * Converts metadata between the in-memory map and its protobuf frame form, measures it and merges
 * it. The functions share no state, and the order of values under a key is kept throughout.
 */
#include "tunnel/metadata.h"

namespace qv::tunnel {

grpctunnel::v1::Metadata ToProto(const support::Metadata& metadata) {
  grpctunnel::v1::Metadata proto;
  auto& md = *proto.mutable_md();
  for (const auto& [key, values] : metadata) {
    auto& val = *md[key].mutable_val();
    val.Add(values.begin(), values.end());
  }
  return proto;
}

support::Metadata FromProto(const grpctunnel::v1::Metadata& metadata) {
  support::Metadata result;
  for (const auto& [key, values] : metadata.md()) {
    result[key].assign(values.val().begin(), values.val().end());
  }
  return result;
}

// The key is counted once per value: "abc" with values "x" and "yz" gives (3+1)+(3+2) = 9, and a
// key without values adds nothing.
std::size_t MetadataBytes(const support::Metadata& metadata) {
  std::size_t bytes = 0;
  for (const auto& [key, values] : metadata) {
    for (const std::string& value : values) bytes += key.size() + value.size();
  }
  return bytes;
}

void MergeInto(support::Metadata& target, const support::Metadata& more) {
  for (const auto& [key, values] : more) {
    auto& held = target[key];
    held.insert(held.end(), values.begin(), values.end());
  }
}

}  // namespace qv::tunnel
