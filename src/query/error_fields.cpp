/*
 * Appends one message to a field's list, which comes into being on first use.
 */
#include "query/error_fields.h"

#include <string>

namespace qv::query {

void AddField(toolkit::rpc::FieldInfo& info, std::string_view field, std::string_view message) {
  (*info.mutable_fields())[std::string(field)].add_values(std::string(message));
}

}  // namespace qv::query
