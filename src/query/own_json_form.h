#pragma once
// Builds the JSON-form entry of a generated message type from functions on
// that type. A message of another implementation of the same type (a
// dynamic message) goes through a generated copy.
#include <string>

#include <google/protobuf/message.h>

#include "absl/status/status.h"
#include "messages/json_own_forms.h"

namespace qv::query {

template <typename Generated, void (*Write)(const Generated&, std::string&),
          absl::Status (*Read)(messages::JsonScanner&, Generated&)>
messages::OwnJsonForm OwnJsonFormOf() {
  messages::OwnJsonForm form;
  form.write = [](const google::protobuf::Message& message, std::string& out) {
    if (const auto* typed = dynamic_cast<const Generated*>(&message)) {
      Write(*typed, out);
    } else {
      Generated copy;
      copy.ParsePartialFromString(message.SerializePartialAsString());
      Write(copy, out);
    }
    return absl::OkStatus();
  };
  form.read = [](messages::JsonScanner& scanner, google::protobuf::Message* message) {
    if (auto* typed = dynamic_cast<Generated*>(message)) return Read(scanner, *typed);
    Generated copy;
    copy.ParsePartialFromString(message->SerializePartialAsString());
    absl::Status status = Read(scanner, copy);
    if (status.ok()) message->ParsePartialFromString(copy.SerializePartialAsString());
    return status;
  };
  return form;
}

}  // namespace qv::query
