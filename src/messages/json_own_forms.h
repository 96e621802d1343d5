#pragma once
// Messages whose JSON text form is written by hand rather than field by
// field, found by full message name. ToJson and FromJson consult this
// registry for every message they meet, at the top and in fields.
#include <string>
#include <string_view>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "messages/json_scanner.h"

namespace qv::messages {

struct OwnJsonForm {
  // Appends the JSON value of `message` to `out`.
  absl::Status (*write)(const google::protobuf::Message& message, std::string& out);
  // Reads the JSON value at the scanner's cursor (JSON null included) into
  // `message`. At the top level (depth 0) the cursor is at the start of the
  // whole document, which may hold no well-formed value. On failure the
  // caller discards the message.
  absl::Status (*read)(JsonScanner& scanner, google::protobuf::Message* message);
};

// Registers the form of the message named `full_name`, replacing an earlier
// one. Meant for start-up; safe at any time.
void RegisterOwnJsonForm(std::string_view full_name, OwnJsonForm form);

// The form registered for `full_name`, or null. Never blocks.
const OwnJsonForm* FindOwnJsonForm(std::string_view full_name);

// A registration at start-up, as a namespace-scope object.
struct OwnJsonFormRegistration {
  OwnJsonFormRegistration(std::string_view full_name, OwnJsonForm form) { RegisterOwnJsonForm(full_name, form); }
};

}  // namespace qv::messages
