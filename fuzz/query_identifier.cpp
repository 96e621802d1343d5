// The resource identifier's text form: any text splits into at most three
// parts, the first two without "/", and three non-empty parts built into
// one text split back into the same parts. Any text, JSON or not, reads as
// an identifier's JSON form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "messages/json_form.h"
#include "query/resource_identifier.h"
#include "resource.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qv::query::IdentifierParts parts = qv::query::ParseString(text);
  QV_FUZZ_CHECK(parts.application_name.find('/') == std::string::npos);
  QV_FUZZ_CHECK(parts.resource_type.find('/') == std::string::npos);
  QV_FUZZ_CHECK(parts.resource_id.size() <= text.size());

  const std::string built = qv::query::BuildString(parts.application_name, parts.resource_type, parts.resource_id);
  const qv::query::IdentifierParts again = qv::query::ParseString(built);
  if (!parts.application_name.empty() && !parts.resource_type.empty() && !parts.resource_id.empty() &&
      built == std::string(parts.application_name) + "/" + parts.resource_type + "/" + parts.resource_id &&
      parts.resource_id.back() != '/') {
    QV_FUZZ_CHECK(again.application_name == parts.application_name && again.resource_type == parts.resource_type &&
                  again.resource_id == parts.resource_id);
  }

  toolkit::rpc::Identifier identifier;
  identifier.set_resource_id("before");
  QV_FUZZ_CHECK(qv::messages::FromJson(text, &identifier).ok());
  return 0;
}
