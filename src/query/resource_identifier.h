#pragma once
// The one-line text form of a resource identifier:
// "application/type/id", leaving out the parts that are empty.
#include <string>
#include <string_view>

#include "resource.pb.h"

namespace qv::query {

struct IdentifierParts {
  std::string application_name;
  std::string resource_type;
  std::string resource_id;
};

// Trims each part of Unicode white space and joins those left non-empty
// with "/". Which parts were empty is not recorded.
std::string BuildString(std::string_view application_name, std::string_view resource_type,
                        std::string_view resource_id);

// Drops every leading and trailing "/" and splits the rest into at most
// three parts, the last keeping further "/": one part is the id, two the
// type and id, three all of them. Parts are not trimmed.
IdentifierParts ParseString(std::string_view text);

// BuildString of the identifier's fields; "<nil>" for an absent one.
std::string ToText(const toolkit::rpc::Identifier* identifier);

}  // namespace qv::query
