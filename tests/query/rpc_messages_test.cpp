// The rpc error detail, error fields and resource identifier: their schema
// files, AddField, the identifier's text form and parser.
#include <gmock/gmock.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "query/error_fields.h"
#include "query/resource_identifier.h"

namespace qv::query {
namespace {

using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using ::testing::ElementsAre;

// The generated pool holds the schemas linked into the program. Numbers and types are pinned
// because they make up the wire format: with a change to either, messages already written would no
// longer read the same. A map field is described as a repeated message with key 1 and value 2,
// hence the rows for FieldsEntry.
TEST(RpcSchemas, RegisterUnderTheirNamesWithTheirFields) {
  struct FieldShape {
    const char* message;
    const char* field;
    int number;
    FieldDescriptor::Type type;
    bool repeated;
    const char* message_type;  // empty for scalars
  } fields[] = {
      {"toolkit.rpc.TargetInfo", "code", 1, FieldDescriptor::TYPE_INT32, false, ""},
      {"toolkit.rpc.TargetInfo", "message", 2, FieldDescriptor::TYPE_STRING, false, ""},
      {"toolkit.rpc.TargetInfo", "target", 3, FieldDescriptor::TYPE_STRING, false, ""},
      {"toolkit.rpc.FieldInfo", "fields", 1, FieldDescriptor::TYPE_MESSAGE, true, "toolkit.rpc.FieldInfo.FieldsEntry"},
      {"toolkit.rpc.FieldInfo.FieldsEntry", "key", 1, FieldDescriptor::TYPE_STRING, false, ""},
      {"toolkit.rpc.FieldInfo.FieldsEntry", "value", 2, FieldDescriptor::TYPE_MESSAGE, false,
       "toolkit.rpc.StringListValue"},
      {"toolkit.rpc.StringListValue", "values", 1, FieldDescriptor::TYPE_STRING, true, ""},
      {"toolkit.rpc.Identifier", "application_name", 1, FieldDescriptor::TYPE_STRING, false, ""},
      {"toolkit.rpc.Identifier", "resource_type", 2, FieldDescriptor::TYPE_STRING, false, ""},
      {"toolkit.rpc.Identifier", "resource_id", 3, FieldDescriptor::TYPE_STRING, false, ""},
  };
  const DescriptorPool* pool = DescriptorPool::generated_pool();
  for (const auto& f : fields) {
    const auto* message = pool->FindMessageTypeByName(f.message);
    ASSERT_NE(message, nullptr) << f.message;
    const FieldDescriptor* field = message->FindFieldByName(f.field);
    ASSERT_NE(field, nullptr) << f.message << "." << f.field;
    EXPECT_EQ(field->number(), f.number) << f.field;
    EXPECT_EQ(field->type(), f.type) << f.field;
    EXPECT_EQ(field->is_repeated(), f.repeated) << f.field;
    // message_type() is null for a scalar field, so it is read only when a type is expected.
    if (*f.message_type) {
      EXPECT_EQ(field->message_type()->full_name(), f.message_type) << f.field;
    }
  }
  // A plain repeated message would pass its row above as well; is_map tells the two apart.
  EXPECT_TRUE(pool->FindMessageTypeByName("toolkit.rpc.FieldInfo")->FindFieldByName("fields")->is_map());

  struct FileShape {
    const char* name;
    std::vector<std::string> messages;
  } files[] = {
      {"toolkit/rpc/errdetails/error_details.proto", {"TargetInfo"}},
      {"toolkit/rpc/errfields/error_fields.proto", {"FieldInfo", "StringListValue"}},
      {"resource.proto", {"Identifier"}},
  };
  for (const auto& f : files) {
    const auto* file = pool->FindFileByName(f.name);
    ASSERT_NE(file, nullptr) << f.name;
    EXPECT_EQ(file->package(), "toolkit.rpc");
    // With no imports, a copy of the file can be built into another pool by itself.
    EXPECT_EQ(file->dependency_count(), 0) << f.name;
    std::vector<std::string> names;
    for (int i = 0; i < file->message_type_count(); ++i) names.push_back(file->message_type(i)->name());
    // Only top-level messages are listed, in the order of their declaration, so FieldsEntry,
    // nested in FieldInfo, does not appear.
    EXPECT_EQ(names, f.messages) << f.name;
    // Only the language package option.
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    // The package value is copied from the file itself, so its text is not fixed here, just that
    // it is not empty. If another option were set, the bytes would differ.
    google::protobuf::FileOptions only_package;
    only_package.set_go_package(proto.options().go_package());
    EXPECT_FALSE(proto.options().go_package().empty()) << f.name;
    EXPECT_EQ(proto.options().SerializeAsString(), only_package.SerializeAsString()) << f.name;
  }
  // Beside, not in place of, the platform's google/rpc files.
  EXPECT_NE(pool->FindFileByName("google/rpc/error_details.proto"), nullptr);
  EXPECT_NE(pool->FindMessageTypeByName("google.rpc.BadRequest"), nullptr);
}

// Equal descriptions are not merged, and an empty field name is a key like any other, so the map
// ends with two entries: name with three values and the empty name with one.
TEST(FieldInfo, AddFieldAppendsInOrder) {
  toolkit::rpc::FieldInfo info;
  AddField(info, "name", "too long");
  AddField(info, "name", "too long");
  AddField(info, "name", "has blanks");
  AddField(info, "", "empty field name");
  EXPECT_THAT(info.fields().at("name").values(), ElementsAre("too long", "too long", "has blanks"));
  EXPECT_THAT(info.fields().at("").values(), ElementsAre("empty field name"));
  EXPECT_EQ(info.fields().size(), 2u);
}

// The parts lose the white space at their ends, and those not empty are joined with slashes.
// Blanks inside a part stay, and a slash in it is not escaped: "a b", "" and "c/d" give "a b/c/d",
// which reads back as three parts.
TEST(Identifier, BuildStringTrimsAndSkipsEmptyParts) {
  struct Case {
    std::string application, type, id;
    std::string text;
  } cases[] = {
      {"app", "task", "42", "app/task/42"},
      {" app ", "", "42", "app/42"},
      {"", "", "", ""},
      {" \t", "\n", "\u3000", ""},
      {"", "task", "", "task"},
      // Unicode white space: NEL, no-break space, ideographic space, line separator.
      {"\u0085app\u00a0", "\u2028t\u2029", "\u3000\u200a42\u205f", "app/t/42"},
      // Not white space: zero-width space, byte-order mark, and invalid bytes.
      {"\u200bapp", "t\ufeff", "\xff", "\u200bapp/t\ufeff/\xff"},
      {"a b", "", "c/d", "a b/c/d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BuildString(c.application, c.type, c.id), c.text) << c.text;
    toolkit::rpc::Identifier identifier;
    identifier.set_application_name(c.application);
    identifier.set_resource_type(c.type);
    identifier.set_resource_id(c.id);
    EXPECT_EQ(ToText(&identifier), c.text);
  }
  // Null has a text of its own, apart from an identifier with empty parts, which gives an empty
  // text.
  EXPECT_EQ(ToText(nullptr), "<nil>");
}

// Slashes at both ends are dropped, then at most two cuts are made, so the id keeps the rest:
// /a/b/c/d/ gives a, b and c/d. Fewer parts fill up from the end: 42 alone is the id, app/42 is
// type and id. So this is no exact inverse of BuildString, which also writes app/42 for an
// application and an id without a type. An empty part in the middle is kept, as in a//c.
TEST(Identifier, ParseStringSplitsIntoAtMostThreeParts) {
  struct Case {
    std::string text;
    std::string application, type, id;
  } cases[] = {
      {"app/42", "", "app", "42"}, {"/a/b/c/d/", "a", "b", "c/d"},
      {"42", "", "", "42"},        {"", "", "", ""},
      {"///", "", "", ""},         {"a/b/c", "a", "b", "c"},
      {"a//c", "a", "", "c"},      {" a / b ", "", " a ", " b "},  // not trimmed
  };
  for (const auto& c : cases) {
    IdentifierParts parts = ParseString(c.text);
    EXPECT_EQ(parts.application_name, c.application) << c.text;
    EXPECT_EQ(parts.resource_type, c.type) << c.text;
    EXPECT_EQ(parts.resource_id, c.id) << c.text;
  }
}

}  // namespace
}  // namespace qv::query
