// The shape every record-service file shares, checked on every record file
// of the generated pool: those present now and those added later.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <google/api/annotations.pb.h>
#include <google/protobuf/descriptor.h>
#include <gtest/gtest.h>

#include "absl/strings/ascii.h"
#include "options/gorm.pb.h"
#include "orm/naming.h"

namespace qv::orm {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::MethodDescriptor;
using google::protobuf::ServiceDescriptor;

// Departures the record Parts name, by record message (full name).
struct Departure {
  // The remaining verbs must still follow in order. A verb listed here that the service does
  // declare also fails, because its method then stands where something else is expected.
  std::set<std::string> missing_verbs;  // of "Read", "Update", "Delete", "List"
  std::string segment;                  // HTTP path segment, where not the stem's snake case
};
// A record without an entry must follow every rule. With the segment seg_poi, for example, the
// Create path of SegPoiRelation is /api/v1/gorm/seg_poi/create.
const std::map<std::string, Departure> kDepartures = {
    {"manage_task_map.SubTaskTrace", {{"Update"}, ""}},
    {"manage_task_map.CompartmentDataController", {{"List"}, ""}},
    {"manage_task_map.SegPoiRelation", {{}, "seg_poi"}},
    {"manage_task_map.OperateConfigFile", {{}, "operate_config"}},
    {"updown_trans_task.UpDownSyncTaskInfo", {{}, "updown_sync_task"}},
};

// Rpcs of a record service that belong to no record, declared after the
// records' own.
const std::map<std::string, std::set<std::string>> kOtherRpcs = {
    {"manage_task_map.OperateConfigServer", {"GetConfigsByRobotId", "CheckGroupsConflict"}},
};

const std::set<std::string> kVerbs = {"Create", "Read", "Update", "Delete", "List"};

// Reads schema names line by line and keeps the files with an ormable message or an autogen
// service. Either one is enough, so a file that has only half of the pair is still checked and
// fails in the test.
std::vector<const FileDescriptor*> RecordFiles() {
  std::vector<const FileDescriptor*> files;
  std::ifstream names(QV_SCHEMA_NAMES_FILE);
  for (std::string name; std::getline(names, name);) {
    // The generated pool knows just the schemas linked into this binary; a listed name that is not
    // among them is skipped.
    const FileDescriptor* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(name);
    if (file == nullptr) continue;
    bool records = false;
    for (int i = 0; i < file->message_type_count(); ++i) {
      records |= file->message_type(i)->options().GetExtension(gorm::opts).ormable();
    }
    for (int i = 0; i < file->service_count(); ++i) {
      records |= file->service(i)->options().GetExtension(gorm::server).autogen();
    }
    if (records) files.push_back(file);
  }
  return files;
}

// Field `number` of `message` has that name and type ("int64", a message's
// full name) and is repeated or not.
void ExpectField(const Descriptor& message, int number, const std::string& name, const std::string& type,
                 bool repeated = false) {
  // Looking the field up by number ties the number to the name, so swapping two fields of the same
  // type is caught.
  const FieldDescriptor* field = message.FindFieldByNumber(number);
  // A fatal failure returns from this helper only; the caller goes on with its next check.
  ASSERT_NE(field, nullptr) << message.full_name() << " field " << number;
  EXPECT_EQ(field->name(), name) << message.full_name();
  EXPECT_EQ(field->message_type() != nullptr ? field->message_type()->full_name() : field->type_name(), type)
      << message.full_name() << "." << name;
  EXPECT_EQ(field->is_repeated(), repeated) << message.full_name() << "." << name;
}

// Gives the type of the first field tagged as primary key, a message's full name or a scalar's
// type name. A record without such a tag is taken to be keyed by utils.UUID.
std::string KeyType(const Descriptor& record) {
  for (int i = 0; i < record.field_count(); ++i) {
    const FieldDescriptor* field = record.field(i);
    if (field->options().GetExtension(gorm::field).tag().primary_key()) {
      return field->message_type() != nullptr ? field->message_type()->full_name() : field->type_name();
    }
  }
  return "utils.UUID";
}

// Read is a GET without a body; the other verbs, Delete and List included, are POSTs that take the
// whole request as body. The getter of an HTTP method that is not set returns an empty string, so
// a wrong method fails the path comparison.
void ExpectBinding(const MethodDescriptor& method, const std::string& verb, const std::string& segment) {
  const google::api::HttpRule& rule = method.options().GetExtension(google::api::http);
  const std::string path = "/api/v1/gorm/" + segment + "/" + absl::AsciiStrToLower(verb);
  if (verb == "Read") {
    EXPECT_EQ(rule.get(), path) << method.full_name();
    EXPECT_EQ(rule.body(), "") << method.full_name();
  } else {
    EXPECT_EQ(rule.post(), path) << method.full_name();
    EXPECT_EQ(rule.body(), "*") << method.full_name();
  }
  EXPECT_EQ(rule.additional_bindings_size(), 0) << method.full_name();
  EXPECT_EQ(rule.response_body(), "") << method.full_name();
}

// Checks the rpcs of one record from `*next` on and moves past them.
void ExpectRecordRpcs(const ServiceDescriptor& service, int* next, std::set<std::string>* records) {
  // The caller guarantees that *next is a valid index here. The fatal checks before the verb loop
  // return with *next unchanged, which is how the caller recognises a group it cannot read.
  const MethodDescriptor& create = *service.method(*next);
  ASSERT_EQ(create.name().rfind("Create", 0), 0u) << create.full_name() << ": each record's rpcs start with Create";
  // Create has six letters, so CreateFoo would give the stem Foo. The stem names rpcs and the List
  // filter, while the record comes from the payload type, so the two names may differ.
  const std::string stem = create.name().substr(6);
  const FieldDescriptor* payload = create.input_type()->FindFieldByNumber(1);
  ASSERT_TRUE(payload != nullptr && payload->message_type() != nullptr) << create.full_name();
  const Descriptor& record = *payload->message_type();
  // Recorded before the remaining checks, so a fault in one rpc does not also show up as a record
  // without rpcs.
  records->insert(record.full_name());
  EXPECT_TRUE(record.options().GetExtension(gorm::opts).ormable()) << record.full_name();
  const auto departure = kDepartures.find(record.full_name());
  // Must outlive rules, which refers to it when the record has no entry.
  const Departure none;
  const Departure& rules = departure == kDepartures.end() ? none : departure->second;
  const std::string segment = rules.segment.empty() ? ColumnName(stem) : rules.segment;
  const std::string package = service.file()->package() + ".";
  const std::string r = record.full_name();

  // The sequence is the declaration order that a service must keep. One absent rpc shifts the
  // methods after it, so it can cause several failures.
  for (const std::string verb : {"Create", "Read", "Update", "Delete", "List"}) {
    if (rules.missing_verbs.count(verb) > 0) continue;
    // Needed before the index is used: method() must not be called past the last rpc.
    ASSERT_LT(*next, service.method_count()) << service.full_name() << ": " << verb << stem << " missing";
    const MethodDescriptor& method = *service.method((*next)++);
    const bool read = verb == "Read";
    // Read may carry the suffix ById, and its request and response must then carry it too, since
    // their names are built from the method's name.
    EXPECT_TRUE(method.name() == verb + stem || (read && method.name() == verb + stem + "ById")) << method.full_name();
    EXPECT_EQ(method.input_type()->full_name(), package + method.name() + "Req") << method.full_name();
    EXPECT_FALSE(method.client_streaming() || method.server_streaming()) << method.full_name();
    ExpectBinding(method, verb, segment);
    const bool has_method_option = method.options().HasExtension(gorm::method);
    EXPECT_EQ(has_method_option, verb == "Delete") << method.full_name();
    const Descriptor& in = *method.input_type();
    const Descriptor& out = *method.output_type();
    if (verb == "Delete") {
      EXPECT_EQ(method.options().GetExtension(gorm::method).object_type(), record.name()) << method.full_name();
      EXPECT_EQ(out.full_name(), "google.protobuf.Empty") << method.full_name();
      ExpectField(in, 1, "id", KeyType(record));
      EXPECT_EQ(in.field_count(), 1) << in.full_name();
      // Delete answers with Empty, so the response checks below do not apply to it.
      continue;
    }
    EXPECT_EQ(out.full_name(), package + method.name() + "Resp") << method.full_name();
    // List is the one verb whose field counts are not checked, so further fields in its request or
    // response pass.
    if (verb == "List") {
      ExpectField(in, 1, "filter", package + "List" + stem + "ReqFilter");
      ExpectField(in, 2, "order_by", "toolkit.api.Sorting");
      ExpectField(in, 3, "fields", "toolkit.api.FieldSelection");
      ExpectField(in, 4, "paging", "toolkit.api.Pagination");
      ExpectField(out, 1, "results", r, true);
      ExpectField(out, 2, "page_info", "toolkit.api.PageInfo");
      continue;
    }
    if (read) {
      ExpectField(in, 1, "id", KeyType(record));
      ExpectField(in, 2, "fields", "toolkit.api.FieldSelection");
    } else {
      ExpectField(in, 1, "payload", r);
    }
    if (verb == "Update") ExpectField(in, 2, "gerogeri_gegege", "google.protobuf.FieldMask");
    // Create has just the payload; Read has id and fields, and Update has the payload and the
    // mask.
    EXPECT_EQ(in.field_count(), verb == "Create" ? 1 : 2) << in.full_name();
    ExpectField(out, 1, "result", r);
    EXPECT_EQ(out.field_count(), 1) << out.full_name();
  }
}

TEST(RecordServiceShape, EveryRecordFileHasIt) {
  const std::vector<const FileDescriptor*> files = RecordFiles();
  // Guards against a pass over nothing: if the names file could not be opened, the list would be
  // empty and the loop would check no file.
  EXPECT_GE(files.size(), 13u);
  for (const FileDescriptor* file : files) {
    SCOPED_TRACE(file->name());
    ASSERT_EQ(file->service_count(), 1);
    const ServiceDescriptor& service = *file->service(0);
    EXPECT_TRUE(service.options().GetExtension(gorm::server).autogen()) << service.full_name();
    std::set<std::string> records;
    const auto others = kOtherRpcs.find(service.full_name());
    // There is no step in the loop header: a skipped rpc advances next by one, and a record group
    // advances it past its own rpcs.
    for (int next = 0; next < service.method_count();) {
      if (others != kOtherRpcs.end() && others->second.count(service.method(next)->name()) > 0) {
        ++next;
        continue;
      }
      const int before = next;
      ExpectRecordRpcs(service, &next, &records);
      // Without this break the same method would be tried again forever.
      if (next == before) break;  // a failed group: the rest cannot be read
    }
    std::set<std::string> ormable;
    for (int i = 0; i < file->message_type_count(); ++i) {
      if (file->message_type(i)->options().GetExtension(gorm::opts).ormable()) {
        ormable.insert(file->message_type(i)->full_name());
      }
    }
    // Comparing whole sets catches both an ormable message that no rpc group serves and a group
    // whose payload is not an ormable message of this file.
    EXPECT_EQ(records, ormable) << "every record has its rpcs and every rpc group a record";
  }
}

}  // namespace
}  // namespace qv::orm
