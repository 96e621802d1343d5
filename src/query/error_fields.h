#pragma once
// Error messages grouped by field name.
#include <string_view>

#include "toolkit/rpc/errfields/error_fields.pb.h"

namespace qv::query {

// Appends `message` to the messages of `field`, after those already there.
void AddField(toolkit::rpc::FieldInfo& info, std::string_view field, std::string_view message);

}  // namespace qv::query
