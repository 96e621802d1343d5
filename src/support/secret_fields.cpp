#include "support/secret_fields.h"

#include <memory>
#include <set>
#include <vector>

#include <google/protobuf/text_format.h>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/synchronization/mutex.h"

namespace qv::secrets {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;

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

constexpr char kRedacted[] = "\"[redacted]\"";

// Prints a secret field's value, whatever its type, as the one marker.
class RedactedValue : public google::protobuf::TextFormat::FastFieldValuePrinter {
 public:
  using BaseTextGenerator = google::protobuf::TextFormat::BaseTextGenerator;
  void PrintString(const std::string&, BaseTextGenerator* out) const override { out->PrintLiteral(kRedacted); }
  void PrintBytes(const std::string&, BaseTextGenerator* out) const override { out->PrintLiteral(kRedacted); }
  void PrintMessageStart(const google::protobuf::Message&, int, int, bool, BaseTextGenerator* out) const override {
    out->PrintLiteral(": ");
  }
  bool PrintMessageContent(const google::protobuf::Message&, int, int, bool, BaseTextGenerator* out) const override {
    out->PrintLiteral(kRedacted);
    return true;
  }
  void PrintMessageEnd(const google::protobuf::Message&, int, int, bool single_line,
                       BaseTextGenerator* out) const override {
    out->PrintLiteral(single_line ? " " : "\n");
  }
};

struct Secrets {
  std::set<const FieldDescriptor*> fields;
  google::protobuf::TextFormat::Printer printer;
};

// The listed fields of the linked schemas, and a printer that hides them.
const Secrets& Known() {
  static const Secrets* const known = [] {
    auto* secrets = new Secrets;
    secrets->printer.SetSingleLineMode(true);
    secrets->printer.SetExpandAny(true);
    for (std::string_view name : kSecretFields) {
      const FieldDescriptor* field =
          google::protobuf::DescriptorPool::generated_pool()->FindFieldByName(std::string(name));
      if (field == nullptr) continue;
      secrets->fields.insert(field);
      secrets->printer.RegisterFieldValuePrinter(field, new RedactedValue);
    }
    return secrets;
  }();
  return *known;
}

// Whether a message of a type can hold a secret field at any depth, worked
// out once per type over every type it can hold. An Any counts as holding
// one: what it packs is known only when it is printed.
class Reach {
 public:
  bool CanHoldSecret(const Descriptor& root) {
    absl::MutexLock lock(&mutex_);
    if (const auto known = reach_.find(&root); known != reach_.end()) return known->second;
    std::vector<const Descriptor*> types = {&root};
    absl::flat_hash_map<const Descriptor*, bool> holds = {{&root, false}};
    for (std::size_t next = 0; next < types.size(); ++next) {
      const Descriptor& type = *types[next];
      bool direct = type.full_name() == "google.protobuf.Any";
      for (int i = 0; i < type.field_count(); ++i) {
        const FieldDescriptor& field = *type.field(i);
        direct |= Known().fields.count(&field) > 0;
        if (field.message_type() != nullptr && holds.emplace(field.message_type(), false).second) {
          types.push_back(field.message_type());
        }
      }
      const auto known = reach_.find(&type);
      holds[&type] = direct || (known != reach_.end() && known->second);
    }
    // A type holds a secret when any type it holds does.
    for (bool changed = true; changed;) {
      changed = false;
      for (const Descriptor* type : types) {
        for (int i = 0; i < type->field_count() && !holds[type]; ++i) {
          const Descriptor* inner = type->field(i)->message_type();
          if (inner != nullptr && holds[inner]) holds[type] = changed = true;
        }
      }
    }
    for (const Descriptor* type : types) reach_[type] = holds[type];
    return holds[&root];
  }

 private:
  absl::Mutex mutex_;
  absl::flat_hash_map<const Descriptor*, bool> reach_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace

std::span<const std::string_view> SecretFieldNames() { return kSecretFields; }

std::string OneLineText(const google::protobuf::Message& message) {
  static Reach* const reach = new Reach;
  if (!reach->CanHoldSecret(*message.GetDescriptor())) return message.ShortDebugString();
  std::string text;
  Known().printer.PrintToString(message, &text);
  if (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace qv::secrets
