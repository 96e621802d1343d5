/*
 * Turns the kind of a JSON value and a description of the expected target into an InvalidArgument
 * status.
 */
#include "query/own_json_form.h"

#include "absl/strings/str_cat.h"

namespace qv::query {

absl::Status JsonKindError(messages::JsonKind kind, std::string_view what) {
  return absl::InvalidArgumentError(absl::StrCat("json: cannot unmarshal ", messages::JsonKindName(kind), " into ",
                                                 absl::string_view(what.data(), what.size())));
}

}  // namespace qv::query
