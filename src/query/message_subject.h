#pragma once
// A protobuf message as a filter subject, seen through its descriptor.
#include <google/protobuf/message.h>

#include "query/filter_subject.h"

namespace qv::query {

// Fields are taken in declaration order, a oneof group standing as one field
// (named by the group) at the place of its first member; each is matched by
// its proto name, then by its JSON name. Strings are texts, integers, floats
// and enums numbers, message fields references (null when unset) to a
// sub-record; everything else is neither.
class MessageSubject : public FilterSubject {
 public:
  // A null message is an absent object: it has no fields.
  explicit MessageSubject(const google::protobuf::Message* message) : message_(message) {}

  std::optional<FieldValue> FindField(std::string_view name) const override;

 private:
  const google::protobuf::Message* message_;
};

}  // namespace qv::query
