/*
 * Renders protobuf messages as one line of text with the values of listed fields replaced by a
 * marker. The list of full field names is resolved against the linked schemas on first use, and a
 * replacing value printer is registered for each field found. OneLineText then runs that one
 * shared printer over a message, so nested messages and expanded Any contents are covered as well.
 */
#include "support/secret_fields.h"

#include <string>
#include <string_view>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/text_format.h>

namespace qv::support {
namespace {

using google::protobuf::FieldDescriptor;

// Entries are full protobuf names, package and enclosing messages included, and must match the
// schema exactly to take effect. An "EnvsEntry.value" name addresses the value half of a map
// entry, so the map's keys still print.
constexpr std::string_view kSecretFields[] = {
    // Calibration files.
    "manage_task_map.OperateCalibrationFile.FileContent",
    // Arm control.
    "manage_task_map.ControlToken.token",
    "manage_task_map.ListControlTokenReqFilter.token",
    "arm_control.ReqHeader.token",
    // Live streaming.
    "manage_task_map.LiveToken.rtmp_key",
    "manage_task_map.LiveToken.web_key",
    "live_control.GenLiveTokenResp.token",
    "live_control.GenLiveTokenResp.rtmp_key",
    "live_control.GenLiveTokenResp.web_key",
    "live_control.KeepLiveTokenReq.token",
    "live_control.RevokeLiveTokenReq.token",
    "live_manage.StartPullReq.url",
    "live_manage.StartPullReq.token",
    "live_manage.EndPullReq.token",
    // Sessions.
    "manage_task_map.SessionInfo.Token",
    "session_manage.OpenSessionResp.token",
    "session_manage.CloseSessionReq.token",
    "session_manage.ListSessionResp.SessionStateInfo.token",
    "session_manage.UpdateSessionStateReq.token",
    "session_manage.StartArmControlSessionWithTokenReq.token",
    "session_manage.StopArmControlSessionWithTokenReq.token",
    // Configuration file contents may hold credentials.
    "manage_task_map.OperateConfigFile.FileContent",
    "config_manage.FileContent.template",
    // Object storage and lift platform credentials.
    "meta_backend.S3Token.ak",
    "meta_backend.S3Token.sk",
    "lift_system_cloud.WanglongConfig.wl_app_secret",
    "lift_system_cloud.BeijiaxinConfig.bjx_secret_key",
    // What a remote terminal carries.
    "robot_pty.PtyMsg.data",
    "robot_pty.CreateSessionsRequest.EnvsEntry.value",
};

// The quotes are part of the marker, because a custom string printer has to write its own.
constexpr char kRedacted[] = "\"[redacted]\"";

// Prints a secret field's value, whatever its type, as the one marker.
class RedactedValue : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  using BaseTextGenerator = google::protobuf::TextFormat::BaseTextGenerator;
  void PrintString(const std::string&, BaseTextGenerator* out) const override { out->PrintLiteral(kRedacted); }
  void PrintBytes(const std::string&, BaseTextGenerator* out) const override { out->PrintLiteral(kRedacted); }
  // A message field normally opens with a brace and no colon; the colon makes a hidden one read
  // like a string field.
  void PrintMessageStart(const google::protobuf::Message&, int, int, bool, BaseTextGenerator* out) const override {
    out->PrintLiteral(": ");
  }
  bool PrintMessageContent(const google::protobuf::Message&, int, int, bool, BaseTextGenerator* out) const override {
    out->PrintLiteral(kRedacted);
    // True tells the printer that the content is done; false would make it print the real fields
    // too.
    return true;
  }
  void PrintMessageEnd(const google::protobuf::Message&, int, int, bool single_line,
                       BaseTextGenerator* out) const override {
    // Replaces the usual closing brace, leaving just the separator before the next field.
    out->PrintLiteral(single_line ? " " : "\n");
  }
};

// ShortDebugString's printer (one line, Any expanded) that hides the listed
// fields of the linked schemas; every other field prints as it would there.
const google::protobuf::TextFormat::Printer& RedactingPrinter() {
  // Built once, with the thread-safe initialization of a local static, and deliberately not
  // deleted, so it stays usable while other statics are destroyed at exit.
  static const google::protobuf::TextFormat::Printer* const printer = [] {
    auto* redacting = new google::protobuf::TextFormat::Printer;
    redacting->SetSingleLineMode(true);
    redacting->SetExpandAny(true);
    for (std::string_view name : kSecretFields) {
      const FieldDescriptor* field =
          google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(std::string(name));
      // A name whose schema is not linked into this program gives null and is skipped.
      // Registration goes by descriptor, hence the lookup in the generated pool, and the printer
      // takes ownership of the new object.
      if (field != nullptr) redacting->RegisterFieldValuePrinter(field, new RedactedValue);
    }
    return redacting;
  }();
  return *printer;
}

}  // namespace

// The span points at a static array, so it stays valid for the whole run.
std::span<const std::string_view> SecretFieldNames() { return kSecretFields; }

std::string OneLineText(const google::protobuf::Message& message) {
  std::string text;
  RedactingPrinter().PrintToString(message, &text);
  // Single-line mode ends each field with a space, so "id: 7 " becomes "id: 7". An empty message
  // gives empty text, on which back() must not be called.
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace qv::support
