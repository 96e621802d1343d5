/*
 * Decodes YAML text into a configuration record by walking tables that pair each key with a
 * decoder. Decode parses the text and runs DecodeMap over the top-level table; Section nests a
 * further table, and the Number and Text decoders write the leaves through pointers. Those
 * pointers lead into a local record that Decode moves out only on success, so the decoders must
 * not be used after that call.
 */
#include "taskmanager/app/conf_yaml.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace qv::taskmanager {
namespace {

// Decodes one YAML value into one field; `where` names the key path.
using FieldDecoder = std::function<absl::Status(const YAML::Node& value, const std::string& where)>;

struct Field {
  const char* key;
  FieldDecoder decode;
};

absl::Status TypeError(const YAML::Node& value, const std::string& where, std::string_view want) {
  return absl::InvalidArgumentError(
      absl::StrFormat("yaml: line %d: cannot decode the value of %s: want %s", value.Mark().line + 1, where, want));
}

// A scalar written in quotes is text; numbers and flags must be plain.
bool IsPlainScalar(const YAML::Node& value) { return value.IsScalar() && value.Tag() != "!"; }

// The returned decoder keeps want as a view, so it must refer to text that outlives the decoder;
// the callers pass literals.
template <typename T>
FieldDecoder Number(T* out, std::string_view want) {
  return [out, want](const YAML::Node& value, const std::string& where) -> absl::Status {
    if (value.IsNull()) {
      *out = T{};
      return absl::OkStatus();
    }
    T decoded{};
    // Quotes are tested separately because the conversion sees only the characters and would take
    // a quoted "5" as the number 5. A plain 12x passes that test but fails the conversion.
    if (!IsPlainScalar(value) || !YAML::convert<T>::decode(value, decoded)) return TypeError(value, where, want);
    *out = decoded;
    return absl::OkStatus();
  };
}

FieldDecoder Int(std::int64_t* out) { return Number(out, "an integer"); }
FieldDecoder Float(double* out) { return Number(out, "a number"); }
FieldDecoder Flag(bool* out) { return Number(out, "true or false"); }

FieldDecoder Text(std::string* out) {
  return [out](const YAML::Node& value, const std::string& where) -> absl::Status {
    if (value.IsNull()) {
      out->clear();
      return absl::OkStatus();
    }
    // Quoted and plain scalars both pass, so an unquoted 123 is stored as the text "123"; lists
    // and mappings are refused.
    if (!value.IsScalar()) return TypeError(value, where, "a text");
    *out = value.Scalar();
    return absl::OkStatus();
  };
}

absl::Status DecodeMap(const YAML::Node& node, const std::string& where, const std::vector<Field>& fields) {
  // An empty document, or a section with nothing after its colon, arrives as null and leaves its
  // fields at their initial values.
  if (node.IsNull()) return absl::OkStatus();
  if (!node.IsMap()) return TypeError(node, where.empty() ? "the document" : where, "a mapping");
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    const std::string& key = entry.first.Scalar();
    for (const Field& field : fields) {
      if (key != field.key) continue;
      // The path grows by one key per level, so an error in the Server section names
      // Server.HeapSize and not just HeapSize.
      absl::Status status = field.decode(entry.second, where.empty() ? key : absl::StrCat(where, ".", key));
      if (!status.ok()) return status;
    }
  }
  return absl::OkStatus();
}

FieldDecoder Section(std::vector<Field> fields) {
  return [fields = std::move(fields)](const YAML::Node& value, const std::string& where) {
    return DecodeMap(value, where, fields);
  };
}

FieldDecoder Endpoint(support::GrpcEndpoint* out) {
  // The two nested sections mirror the file's layout, in which Url and IsSecure sit one level
  // down, under Addr.
  return Section({{"Addr", Section({{"Url", Text(&out->Url)}, {"IsSecure", Flag(&out->IsSecure)}})}});
}

template <typename Record>
absl::Status Decode(std::string_view text, Record* out, const std::function<std::vector<Field>(Record*)>& fields) {
  Record decoded;
  // yaml-cpp reports malformed text by throwing; the catch turns its exceptions into statuses, the
  // form callers already check.
  try {
    YAML::Node document = YAML::Load(std::string(text));
    absl::Status status = DecodeMap(document, "", fields(&decoded));
    if (!status.ok()) return status;
  } catch (const YAML::Exception& e) {
    return absl::InvalidArgumentError(absl::StrFormat("yaml: line %d: %s", e.mark.line + 1, e.msg));
  }
  *out = std::move(decoded);
  return absl::OkStatus();
}

// A setting added to the structs also needs a row here. Without one its key is ignored and the
// field keeps its initial value, with no error.
std::vector<Field> RunConfigFields(RunConfig* c) {
  ServerConfig* s = &c->server;
  DatabaseConfig* d = &c->database;
  return {
      {"Server", Section({
                     {"RunMode", Text(&s->run_mode)},
                     {"ServerAddr", Text(&s->server_addr)},
                     {"ProxyAddr", Text(&s->proxy_addr)},
                     {"OtaAddr", Text(&s->ota_addr)},
                     {"MockAuth", Int(&s->mock_auth)},
                     {"HeapSize", Int(&s->heap_size)},
                     {"SyncTaskInterval", Int(&s->sync_task_interval)},
                     {"SyncTaskRecordInterval", Int(&s->sync_task_record_interval)},
                     {"NeedSyncCloud", Int(&s->need_sync_cloud)},
                     {"Width", Float(&s->width)},
                     {"OTACronInterval", Int(&s->ota_cron_interval)},
                     {"NeedCallOTA", Int(&s->need_call_ota)},
                     {"SyncTaskMapDataInterval", Int(&s->sync_task_map_data_interval)},
                     {"SelfCleanInterval", Int(&s->self_clean_interval)},
                     {"MapTransmissionAddr", Text(&s->map_transmission_addr)},
                 })},
      {"Database", Section({
                       {"Type", Text(&d->type)},
                       {"User", Text(&d->user)},
                       {"Password", Text(&d->password)},
                       {"Host", Text(&d->host)},
                       {"Name", Text(&d->name)},
                   })},
  };
}

// The pointers are taken from c, which must stay alive while the table is in use.
std::vector<Field> EnvsConfigFields(EnvsConfig* c) {
  return {
      {"ApiServer", Endpoint(&c->api_server)},
      {"GormServer", Endpoint(&c->gorm_server)},
      {"Tunnel", Endpoint(&c->tunnel)},
  };
}

}  // namespace

absl::Status DecodeRunConfig(std::string_view text, RunConfig* out) {
  return Decode<RunConfig>(text, out, RunConfigFields);
}

absl::Status DecodeEnvsConfig(std::string_view text, EnvsConfig* out) {
  return Decode<EnvsConfig>(text, out, EnvsConfigFields);
}

}  // namespace qv::taskmanager
