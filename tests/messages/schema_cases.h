#pragma once
// Schema files held against tables written in a proto-like form: each field,
// enum value and rpc is one line, so a wrong name, number, type, label,
// option or declaration order shows as one differing line.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "messages/service_version.h"
#include "utils/service_version.pb.h"

namespace qv::schema_cases {

struct EnumCase {
  std::string name;
  std::vector<std::string> values;  // "NAME = number"
};

struct MessageCase {
  std::string name;
  std::vector<std::string> fields;  // "type name = number" with " [options]" when set
  std::string options = {};         // the message options in text form, "" for none
  std::vector<MessageCase> nested = {};
  std::vector<EnumCase> enums = {};  // the enums declared inside, in order
};

struct ServiceCase {
  std::string name;
  std::string options;            // the service options but its version, in text form, "" for none
  std::vector<std::string> rpcs;  // "Name(Req) returns (Resp)" then ";" or " {options}"
  std::string version = {};       // the version the service states, "" for none
};

struct FileCase {
  std::string file;
  std::string package;
  std::vector<std::string> imports;
  std::vector<EnumCase> enums;
  std::vector<MessageCase> messages;  // all of them in order, unless `message_count` is set
  std::vector<ServiceCase> services;
  // Set when `messages` lists only some top-level messages, found by name:
  // the file declares this many, and those not listed carry no options, on
  // themselves or their fields, and no JSON name of their own.
  std::optional<int> message_count = std::nullopt;
  // When set, "Message.field=jsonName" for every field of a top-level
  // message whose JSON name is not its own name, in declaration order.
  std::optional<std::vector<std::string>> json_renames = std::nullopt;
};

// A full name as a declaration in `package` writes it: the package dropped
// when it is the same one.
inline std::string Relative(const std::string& full_name, const std::string& package) {
  if (!package.empty() && full_name.size() > package.size() && full_name.compare(0, package.size(), package) == 0 &&
      full_name[package.size()] == '.') {
    return full_name.substr(package.size() + 1);
  }
  return full_name;
}

inline std::string OptionsText(const google::protobuf::Message& options) { return options.ShortDebugString(); }

inline std::string TypeText(const google::protobuf::FieldDescriptor& field, const std::string& package) {
  if (field.is_map()) {
    const auto* entry = field.message_type();
    return "map<" + TypeText(*entry->map_key(), package) + ", " + TypeText(*entry->map_value(), package) + ">";
  }
  if (field.message_type() != nullptr) return Relative(field.message_type()->full_name(), package);
  if (field.enum_type() != nullptr) return Relative(field.enum_type()->full_name(), package);
  return field.type_name();
}

inline std::string FieldLine(const google::protobuf::FieldDescriptor& field, const std::string& package) {
  std::string line;
  if (field.is_repeated() && !field.is_map()) line += "repeated ";
  if (field.has_optional_keyword()) line += "optional ";
  line += TypeText(field, package) + " " + field.name() + " = " + std::to_string(field.number());
  if (field.real_containing_oneof() != nullptr) line += " (oneof " + field.real_containing_oneof()->name() + ")";
  if (const std::string options = OptionsText(field.options()); !options.empty()) line += " [" + options + "]";
  if (field.has_json_name()) line += " json_name " + field.json_name();
  return line;
}

inline std::string RpcLine(const google::protobuf::MethodDescriptor& method, const std::string& package) {
  std::string line = method.name() + "(" + (method.client_streaming() ? "stream " : "") +
                     Relative(method.input_type()->full_name(), package) + ") returns (" +
                     (method.server_streaming() ? "stream " : "") +
                     Relative(method.output_type()->full_name(), package) + ")";
  google::protobuf::MethodDescriptorProto proto;
  method.CopyTo(&proto);
  if (!proto.has_options()) return line + ";";
  return line + " {" + OptionsText(proto.options()) + "}";
}

// The names of a descriptor's `count` children that `child` gives, in order.
template <typename Child>
std::vector<std::string> NamesOf(int count, Child child) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(child(i)->name());
  return names;
}

template <typename Case>
std::vector<std::string> NamesOf(const std::vector<Case>& cases) {
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.name);
  return names;
}

// The `count` children that `child` gives are the `expected` ones by name
// and order; `expect` then holds each against its case.
template <typename Child, typename Case, typename Expect>
void ExpectEach(int count, Child child, const std::vector<Case>& expected, Expect expect) {
  ASSERT_THAT(NamesOf(count, child), ::testing::ElementsAreArray(NamesOf(expected)));
  for (int i = 0; i < count; ++i) expect(*child(i), expected[i]);
}

inline void ExpectEnum(const google::protobuf::EnumDescriptor& e, const EnumCase& expected) {
  SCOPED_TRACE(e.full_name());
  std::vector<std::string> values;
  for (int v = 0; v < e.value_count(); ++v) {
    values.push_back(e.value(v)->name() + " = " + std::to_string(e.value(v)->number()));
  }
  EXPECT_THAT(values, ::testing::ElementsAreArray(expected.values));
  EXPECT_EQ(OptionsText(e.options()), "");
}

inline void ExpectMessage(const google::protobuf::Descriptor& message, const MessageCase& expected,
                          const std::string& package) {
  SCOPED_TRACE(message.full_name());
  std::vector<std::string> fields;
  for (int i = 0; i < message.field_count(); ++i) fields.push_back(FieldLine(*message.field(i), package));
  EXPECT_THAT(fields, ::testing::ElementsAreArray(expected.fields));
  EXPECT_EQ(OptionsText(message.options()), expected.options);
  EXPECT_EQ(message.reserved_range_count(), 0);
  EXPECT_EQ(message.reserved_name_count(), 0);
  EXPECT_EQ(message.extension_range_count(), 0);
  EXPECT_EQ(message.extension_count(), 0);
  ExpectEach(
      message.enum_type_count(), [&](int i) { return message.enum_type(i); }, expected.enums, ExpectEnum);
  ExpectEach(
      message.nested_type_count(), [&](int i) { return message.nested_type(i); }, expected.nested,
      [&](const google::protobuf::Descriptor& nested, const MessageCase& c) { ExpectMessage(nested, c, package); });
}

inline void ExpectService(const google::protobuf::ServiceDescriptor& service, const ServiceCase& expected,
                          const std::string& package) {
  SCOPED_TRACE(service.full_name());
  google::protobuf::ServiceOptions options = service.options();
  options.ClearExtension(utils::service_version);
  EXPECT_EQ(OptionsText(options), expected.options);
  EXPECT_EQ(messages::ServiceVersionOf(service.full_name()), expected.version);
  std::vector<std::string> rpcs;
  for (int m = 0; m < service.method_count(); ++m) rpcs.push_back(RpcLine(*service.method(m), package));
  EXPECT_THAT(rpcs, ::testing::ElementsAreArray(expected.rpcs));
}

// The listed messages of a file whose case lists only some, and the rules
// that hold for the others.
inline void ExpectSomeMessages(const google::protobuf::FileDescriptor& file, const FileCase& expected) {
  EXPECT_EQ(file.message_type_count(), *expected.message_count);
  std::vector<std::string> listed;
  for (const MessageCase& c : expected.messages) {
    const auto* message = file.pool()->FindMessageTypeByName(expected.package + "." + c.name);
    ASSERT_NE(message, nullptr) << c.name;
    EXPECT_EQ(message->file(), &file) << c.name;
    ExpectMessage(*message, c, expected.package);
    listed.push_back(message->full_name());
  }
  for (int m = 0; m < file.message_type_count(); ++m) {
    const auto& message = *file.message_type(m);
    if (std::find(listed.begin(), listed.end(), message.full_name()) != listed.end()) continue;
    EXPECT_EQ(OptionsText(message.options()), "") << message.full_name();
    for (int f = 0; f < message.field_count(); ++f) {
      EXPECT_EQ(OptionsText(message.field(f)->options()), "") << message.field(f)->full_name();
      EXPECT_FALSE(message.field(f)->has_json_name()) << message.field(f)->full_name();
    }
  }
}

inline std::vector<std::string> JsonRenames(const google::protobuf::FileDescriptor& file) {
  std::vector<std::string> renames;
  for (int m = 0; m < file.message_type_count(); ++m) {
    const auto& message = *file.message_type(m);
    for (int f = 0; f < message.field_count(); ++f) {
      const auto& field = *message.field(f);
      if (field.json_name() != field.name()) {
        renames.push_back(message.name() + "." + field.name() + "=" + field.json_name());
      }
    }
  }
  return renames;
}

// The whole file: package, syntax, imports in order, the only file option,
// then every enum, message and service in declaration order.
inline void ExpectFile(const FileCase& expected) {
  SCOPED_TRACE(expected.file);
  const auto* file = google::protobuf::DescriptorPool::generated_pool()->FindFileByName(expected.file);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->package(), expected.package);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_THAT(NamesOf(file->dependency_count(), [&](int i) { return file->dependency(i); }),
              ::testing::ElementsAreArray(expected.imports));
  EXPECT_EQ(file->public_dependency_count(), 0);
  EXPECT_EQ(OptionsText(file->options()), "go_package: \"quorvane/message_defs/cloud\"");
  EXPECT_EQ(file->extension_count(), 0);

  ExpectEach(
      file->enum_type_count(), [&](int i) { return file->enum_type(i); }, expected.enums, ExpectEnum);
  if (expected.message_count.has_value()) {
    ExpectSomeMessages(*file, expected);
  } else {
    ExpectEach(
        file->message_type_count(), [&](int i) { return file->message_type(i); }, expected.messages,
        [&](const google::protobuf::Descriptor& message, const MessageCase& c) {
          ExpectMessage(message, c, expected.package);
        });
  }
  if (expected.json_renames.has_value()) {
    EXPECT_THAT(JsonRenames(*file), ::testing::ElementsAreArray(*expected.json_renames));
  }
  ExpectEach(
      file->service_count(), [&](int i) { return file->service(i); }, expected.services,
      [&](const google::protobuf::ServiceDescriptor& service, const ServiceCase& c) {
        ExpectService(service, c, expected.package);
      });
}

// The options of the ORM generator and of the HTTP bindings, as OptionsText
// renders them.
inline constexpr std::string_view kOrmable = "[gorm.opts] { ormable: true }";
inline constexpr std::string_view kAutogen = "[gorm.server] { autogen: true }";

inline std::string OrmTag(std::string_view type, bool primary_key = false) {
  std::string tag = "[gorm.field] { tag { type: \"" + std::string(type) + "\"";
  if (primary_key) tag += " primary_key: true";
  return tag + " } }";
}

// An id column with the database's own default, the record key.
inline std::string DefaultKey() { return OrmTag("binary(16);default:(UUID_TO_BIN(UUID()))", true); }
// A record's id: the binary primary key with the database's default.
inline std::string KeyField(const std::string& name) { return "utils.UUID " + name + " = 1 [" + DefaultKey() + "]"; }

// The ten request and response messages of one record in the record-service
// shape: create, read, update, delete and list, each with its response.
// `filter` is the list filter's own field lines.
inline std::vector<MessageCase> RecordServiceMessages(const std::string& stem, const std::string& record,
                                                      const std::string& read_suffix, std::vector<std::string> filter) {
  const std::string read = "Read" + stem + read_suffix;
  return {
      {"Create" + stem + "Req", {record + " payload = 1"}},
      {"Create" + stem + "Resp", {record + " result = 1"}},
      {read + "Req", {"utils.UUID id = 1", "toolkit.api.FieldSelection fields = 2"}},
      {read + "Resp", {record + " result = 1"}},
      {"Update" + stem + "Req", {record + " payload = 1", "google.protobuf.FieldMask gerogeri_gegege = 2"}},
      {"Update" + stem + "Resp", {record + " result = 1"}},
      {"Delete" + stem + "Req", {"utils.UUID id = 1"}},
      {"List" + stem + "ReqFilter", std::move(filter)},
      {"List" + stem + "Req",
       {"List" + stem + "ReqFilter filter = 1", "toolkit.api.Sorting order_by = 2",
        "toolkit.api.FieldSelection fields = 3", "toolkit.api.Pagination paging = 4"}},
      {"List" + stem + "Resp", {"repeated " + record + " results = 1", "toolkit.api.PageInfo page_info = 2"}},
  };
}

// The five rpcs of one record under "/api/v1/gorm/<word>/": POST with the
// whole request as body, read as GET, delete naming the record's type.
inline std::vector<std::string> RecordServiceRpcs(const std::string& stem, const std::string& record,
                                                  const std::string& read_suffix, const std::string& word) {
  const std::string path = "/api/v1/gorm/" + word + "/";
  const auto post = [&](const std::string& verb) {
    return "[google.api.http] { post: \"" + path + verb + "\" body: \"*\" }";
  };
  const std::string read = "Read" + stem + read_suffix;
  return {
      "Create" + stem + "(Create" + stem + "Req) returns (Create" + stem + "Resp) {" + post("create") + "}",
      read + "(" + read + "Req) returns (" + read + "Resp) {[google.api.http] { get: \"" + path + "read\" }}",
      "Update" + stem + "(Update" + stem + "Req) returns (Update" + stem + "Resp) {" + post("update") + "}",
      "Delete" + stem + "(Delete" + stem + "Req) returns (google.protobuf.Empty) {[gorm.method] { object_type: \"" +
          record + "\" } " + post("delete") + "}",
      "List" + stem + "(List" + stem + "Req) returns (List" + stem + "Resp) {" + post("list") + "}",
  };
}

// The imports of a cloud record file, by the names they register under, and
// the file's own last import when it has one.
inline std::vector<std::string> RecordFileImports(std::string last = "") {
  std::vector<std::string> imports = {"utils/uuid.proto",
                                      "google/protobuf/empty.proto",
                                      "options/gorm.proto",
                                      "query/collection_operators.proto",
                                      "google/api/annotations.proto",
                                      "google/protobuf/timestamp.proto",
                                      "google/protobuf/field_mask.proto"};
  if (!last.empty()) imports.push_back(std::move(last));
  return imports;
}

template <typename T>
std::vector<T> Joined(std::vector<std::vector<T>> parts) {
  std::vector<T> all;
  for (auto& part : parts)
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  return all;
}

}  // namespace qv::schema_cases
