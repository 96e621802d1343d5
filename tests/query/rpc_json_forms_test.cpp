// The hand-written JSON forms of the rpc messages, as the robot-message JSON
// writer and reader produce and accept them, alone and inside other messages.
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "messages/json_form.h"
#include "query/error_fields.h"
#include "resource.pb.h"
#include "toolkit/rpc/errdetails/error_details.pb.h"
#include "toolkit/rpc/errfields/error_fields.pb.h"

namespace qv::query {
namespace {

using google::protobuf::Message;
using messages::FromJson;
using messages::ToJson;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using toolkit::rpc::FieldInfo;
using toolkit::rpc::Identifier;
using toolkit::rpc::TargetInfo;

// An empty string set here equals an unset field in proto3, so rows may name only the code, and
// results can be compared by their serialized bytes.
TargetInfo Target(int32_t code, std::string message = "", std::string target = "") {
  TargetInfo info;
  info.set_code(code);
  info.set_message(std::move(message));
  info.set_target(std::move(target));
  return info;
}

Identifier Id(std::string application, std::string type, std::string id) {
  Identifier identifier;
  identifier.set_application_name(std::move(application));
  identifier.set_resource_type(std::move(type));
  identifier.set_resource_id(std::move(id));
  return identifier;
}

std::string Json(const Message& message) {
  auto json = ToJson(message);
  EXPECT_TRUE(json.ok()) << json.status();
  return json.ok() ? *json : "";
}

TEST(TargetInfoJson, WritesTheCodeByName) {
  struct Case {
    TargetInfo info;
    const char* json;
  } cases[] = {
      {Target(12), R"({"code":"NOT_IMPLEMENTED"})"},
      {Target(0), R"({"code":"OK"})"},
      {Target(5, "no such task", "task/7"), R"({"code":"NOT_FOUND","message":"no such task","target":"task/7"})"},
      {Target(3, "", "name"), R"({"code":"INVALID_ARGUMENT","target":"name"})"},
      {Target(16, "a<b & \"c\""), R"({"code":"UNAUTHENTICATED","message":"a\u003cb \u0026 \"c\""})"},
      {Target(99), R"({"code":"99"})"},
      {Target(-1), R"({"code":"-1"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(Json(c.info), c.json);
}

// Names are matched without regard to case, and both names for 12 are accepted. A name that is not
// known, digits included, becomes 2; an empty or absent one becomes 0. Of a repeated member the
// last one counts: OK followed by ABORTED gives 10. Unknown members are skipped if their value is
// a string.
TEST(TargetInfoJson, ReadsNamesInEitherCase) {
  struct Case {
    const char* json;
    int32_t code;
    const char* message;
    const char* target;
  } cases[] = {
      {R"({"code":"not_found"})", 5, "", ""},
      {R"({"code":"NOT_FOUND","message":"m","target":"t","other":"ignored"})", 5, "m", "t"},
      {R"({"code":"UNIMPLEMENTED"})", 12, "", ""},
      {R"({"code":"unimplemented"})", 12, "", ""},
      {R"({"code":"NOT_IMPLEMENTED"})", 12, "", ""},
      {R"({"code":"Not_Implemented"})", 12, "", ""},
      {"{\"code\":\"\xc4\xb1nternal\"}", 13, "", ""},  // dotless i upper-cases to I
      {R"({"code":"99"})", 2, "", ""},
      {R"({"code":"bogus"})", 2, "", ""},
      {R"({"code":""})", 0, "", ""},
      {R"({"message":"only"})", 0, "only", ""},
      {R"({"code":"OK","code":"ABORTED"})", 10, "", ""},
      {R"({})", 0, "", ""},
      {"null", 0, "", ""},
  };
  for (const auto& c : cases) {
    TargetInfo info = Target(7, "old", "old");  // every field is replaced
    ASSERT_TRUE(FromJson(c.json, &info).ok()) << c.json;
    EXPECT_EQ(info.code(), c.code) << c.json;
    EXPECT_EQ(info.message(), c.message) << c.json;
    EXPECT_EQ(info.target(), c.target) << c.json;
  }
  // 99 is written as digits, and digits read back as UNKNOWN.
  TargetInfo back;
  ASSERT_TRUE(FromJson(Json(Target(99)), &back).ok());
  EXPECT_EQ(back.code(), 2);
}

// Member values must be strings even under an unknown name: extra with 1 is refused, where other
// with a string is skipped above. A null is fine as the whole text but not as a member.
TEST(TargetInfoJson, RefusesAnythingButAnObjectOfStrings) {
  for (const char* json : {R"({"code":5})", R"({"code":"OK","extra":1})", R"({"message":null})", R"([])", R"("OK")",
                           "5", R"({"code":{"x":"y"}})"}) {
    TargetInfo info = Target(5, "kept", "kept");
    absl::Status status = FromJson(json, &info);
    EXPECT_FALSE(status.ok()) << json;
    EXPECT_THAT(std::string(status.message()), HasSubstr("json: cannot unmarshal")) << json;
    // In the row with extra a valid code comes first, and still the old code stays: a refused text
    // leaves no part of itself behind.
    EXPECT_EQ(info.SerializeAsString(), Target(5, "kept", "kept").SerializeAsString()) << json;
  }
  TargetInfo info;
  absl::Status malformed = FromJson(R"({"code":"OK")", &info);
  EXPECT_THAT(std::string(malformed.message()), HasSubstr("json: invalid JSON text"));
}

// Members are sorted by the bytes of their names, not alphabetically: capital Z (0x5A) comes
// before a (0x61), and the accented e, whose first UTF-8 byte is 0xC3, comes last. Equal
// descriptions are kept twice, and a field with an empty list is still written.
TEST(FieldInfoJson, WritesOneSortedMemberPerField) {
  FieldInfo empty;
  EXPECT_EQ(Json(empty), "{}");

  FieldInfo info;
  AddField(info, "name", "too long");
  AddField(info, "name", "too long");
  AddField(info, "Zone", "unknown");
  AddField(info, "\u00e9t\u00e9", "x");
  AddField(info, "a<b", "c&d");
  (*info.mutable_fields())["blank"];  // an entry with an empty list
  EXPECT_EQ(Json(info), R"({"Zone":["unknown"],"a\u003cb":["c\u0026d"],"blank":[],"name":["too long","too long"],)"
                        "\"\u00e9t\u00e9\":[\"x\"]}");
}

// Unlike the target form, which replaces the message, this one merges: values go after those
// already listed for a name. An empty list or a null creates no entry, so b and c stay absent.
TEST(FieldInfoJson, ReadingAddsAfterWhatIsThere) {
  FieldInfo info;
  AddField(info, "a", "w");
  ASSERT_TRUE(FromJson(R"({"a":["x","y"],"b":[],"c":null,"d":["z"]})", &info).ok());
  EXPECT_THAT(info.fields().at("a").values(), ElementsAre("w", "x", "y"));
  EXPECT_THAT(info.fields().at("d").values(), ElementsAre("z"));
  EXPECT_EQ(info.fields().count("b"), 0u);
  EXPECT_EQ(info.fields().count("c"), 0u);

  ASSERT_TRUE(FromJson("null", &info).ok());
  ASSERT_TRUE(FromJson("{}", &info).ok());
  EXPECT_EQ(info.fields().size(), 2u);

  // Written and read back.
  FieldInfo back;
  // Read into a fresh message, because reading into info again would append and double its lists.
  ASSERT_TRUE(FromJson(Json(info), &back).ok());
  EXPECT_THAT(back.fields().at("a").values(), ElementsAre("w", "x", "y"));
  EXPECT_EQ(back.fields().size(), 2u);
}

// A repeated name does not override the earlier one. Members are applied one after another, and a
// later null or empty list takes nothing away: x and then null leaves w, x.
TEST(FieldInfoJson, AppliesEveryMemberInItsOrder) {
  struct Case {
    const char* json;
    std::map<std::string, std::vector<std::string>> fields;  // after "a": ["w"]
  } cases[] = {
      {R"({"a":["x"],"a":["y"]})", {{"a", {"w", "x", "y"}}}},
      {R"({"a":["x"],"a":null})", {{"a", {"w", "x"}}}},
      {R"({"a":null,"a":["x"]})", {{"a", {"w", "x"}}}},
      {R"({"a":["x"],"a":[]})", {{"a", {"w", "x"}}}},
      {R"({"a":["y"],"a":["y"]})", {{"a", {"w", "y", "y"}}}},
      {R"({"b":["1"],"a":["x"],"b":["2"],"a":["y"]})", {{"a", {"w", "x", "y"}}, {"b", {"1", "2"}}}},
      {R"({"c":[],"c":null})", {{"a", {"w"}}}},
      {R"({"\u0061":["x"],"a":["y"]})", {{"a", {"w", "x", "y"}}}},  // one key, once escaped
  };
  for (const auto& c : cases) {
    FieldInfo info;
    AddField(info, "a", "w");
    ASSERT_TRUE(FromJson(c.json, &info).ok()) << c.json;
    std::map<std::string, std::vector<std::string>> fields;
    // The ordered map makes the comparison independent of the protobuf map's order. An entry with
    // an empty list would show up here too, which the row with only c relies on.
    for (const auto& [field, list] : info.fields()) fields[field].assign(list.values().begin(), list.values().end());
    EXPECT_EQ(fields, c.fields) << c.json;
  }
}

// Some rows begin with a good member: a with x before b with 5, or a valid kept before a bad one.
// The good part must not be added either, so kept still holds just m.
TEST(FieldInfoJson, RefusesOtherShapesAndAddsNothing) {
  for (const char* json : {R"({"a":"x"})", R"({"a":[1]})", R"({"a":[null]})", R"({"a":["x"],"b":5})", R"([])", R"("a")",
                           R"({"a":{"b":["c"]}})", R"({"a":["x"])", R"({"kept":["x"],"kept":[1]})"}) {
    FieldInfo info;
    AddField(info, "kept", "m");
    EXPECT_FALSE(FromJson(json, &info).ok()) << json;
    EXPECT_EQ(info.fields().size(), 1u) << json;
    EXPECT_THAT(info.fields().at("kept").values(), ElementsAre("m")) << json;
  }
}

// An identifier without text is written as the string "null", with quotes, not as a JSON null.
// Parts are trimmed first, so a lone blank counts as no text.
TEST(IdentifierJson, WritesTheTextFormAsAString) {
  EXPECT_EQ(Json(Identifier()), R"("null")");
  EXPECT_EQ(Json(Id(" ", "", "")), R"("null")");
  EXPECT_EQ(Json(Id("app", "task", "42")), R"("app/task/42")");
  EXPECT_EQ(Json(Id("app", "", "42")), R"("app/42")");
  EXPECT_EQ(Json(Id("", "", "a&b")), R"("a\u0026b")");
}

struct IdentifierCase {
  const char* json;
  const char* application;
  const char* type;
  const char* id;
};

// Each text read over an identifier with every part set gives the parts.
void ExpectRead(std::span<const IdentifierCase> cases) {
  for (const IdentifierCase& c : cases) {
    Identifier identifier = Id("old", "old", "old");
    // ASSERT in a helper leaves only the helper: the remaining rows are skipped, but the calling
    // test would go on.
    ASSERT_TRUE(FromJson(c.json, &identifier).ok()) << c.json;
    EXPECT_EQ(identifier.application_name(), c.application) << c.json;
    EXPECT_EQ(identifier.resource_type(), c.type) << c.json;
    EXPECT_EQ(identifier.resource_id(), c.id) << c.json;
  }
}

// Escapes are decoded before the text is split, so a\/b is cut at its slash. Missing parts are
// empty from the front: two parts give type and id, one gives the id. An array is split like other
// text, so ["x/y"] is cut inside its string.
TEST(IdentifierJson, ReadsStringsAsTheirDecodedText) {
  const IdentifierCase cases[] = {
      {R"("app/task/42")", "app", "task", "42"},
      {R"("app/42")", "", "app", "42"},
      {R"("/a/b/c/d/")", "a", "b", "c/d"},
      {R"("a\u0026b")", "", "", "a&b"},
      {R"("a\/b")", "", "a", "b"},
      {R"("null")", "", "", ""},
      {"null", "", "", ""},
      {R"("")", "", "", ""},
      // Other values are taken as their JSON text.
      {"42", "", "", "42"},
      {"true", "", "", "true"},
      {R"({"a":"b"})", "", "", R"({"a":"b"})"},
      {R"(["x/y"])", "", "[\"x", "y\"]"},
  };
  ExpectRead(cases);
}

TEST(IdentifierJson, ReadsWhatDoesNotDecodeAsItsRawText) {
  const IdentifierCase cases[] = {
      // Strings whose escapes do not decode: lone surrogate halves.
      {R"("\ud800")", "", "", R"(\ud800)"},
      {R"("\udc00")", "", "", R"(\udc00)"},
      {R"("x/\ud800\u0041/y")", "x", R"(\ud800\u0041)", "y"},
      {R"("\ud800\"")", "", "", R"(\ud800\)"},
      // Text that is not well-formed JSON, without the white space around it.
      {R"("unterminated)", "", "", "unterminated"},
      {R"(  "app/task/42 )", "app", "task", "42"},
      {R"("a" "b")", "", "", R"(a" "b)"},
      {R"("a" trailing)", "", "", R"(a" trailing)"},
      {"42 43", "", "", "42 43"},
      {R"({"a":)", "", "", R"({"a":)"},
      {"[1,2", "", "", "[1,2"},
      {"nul", "", "", "nul"},
      {R"("null)", "", "", ""},
      {R"("\q")", "", "", R"(\q)"},
      {"\"a\x01" "b\"", "", "", "a\x01" "b"},
      {"\"\xff\"", "", "", "\xff"},
      {"", "", "", ""},
      {" \n", "", "", ""},
  };
  ExpectRead(cases);
}

// These identifiers have either all three parts or only the id, with no slash inside a part.
// Others may not come back the same: app and 42 without a type are written as app/42 and read with
// app as the type. The last id is a backslash and u0026, which must return as those six characters
// and not as &.
TEST(IdentifierJson, TextsThatNeedEscapesSurviveTheRoundTrip) {
  const Identifier cases[] = {
      Id("a&b", "x<y>z", "q\"uote"),
      Id("back\\slash", "tab\there", "nl\nid"),
      Id("ctl\x01", "a\u2028sep\u2029b", "\u00e9t\u00e9 \U0001F600"),
      Id("", "", "\\u0026"),
  };
  for (const auto& original : cases) {
    const std::string json = Json(original);
    Identifier back;
    ASSERT_TRUE(FromJson(json, &back).ok()) << json;
    EXPECT_EQ(back.SerializeAsString(), original.SerializeAsString()) << json;
  }
}

// A message holding the three as fields, in a pool of its own: either with
// the generated types underneath, or with dynamic copies of their files.
class Holder {
 public:
  // With the generated pool underneath, the holder file finds its dependencies there. Without it
  // they must be built into this pool first, or building the holder file fails. The checks are
  // EXPECT because ASSERT contains a return that a constructor does not allow.
  explicit Holder(bool dynamic) : pool_(dynamic ? nullptr : google::protobuf::DescriptorPool::generated_pool()) {
    using google::protobuf::FieldDescriptorProto;
    if (dynamic) {
      for (const auto* message : {TargetInfo::descriptor(), FieldInfo::descriptor(), Identifier::descriptor()}) {
        google::protobuf::FileDescriptorProto file;
        message->file()->CopyTo(&file);
        EXPECT_NE(pool_.BuildFile(file), nullptr);
      }
    }
    google::protobuf::FileDescriptorProto file;
    file.set_name("holder_test.proto");
    file.set_package("qvtest");
    file.set_syntax("proto3");
    file.add_dependency(TargetInfo::descriptor()->file()->name());
    file.add_dependency(FieldInfo::descriptor()->file()->name());
    file.add_dependency(Identifier::descriptor()->file()->name());
    auto* holder = file.add_message_type();
    holder->set_name("Holder");
    // An empty type name makes a string field, any other a message field of that type.
    const auto add = [&](const char* name, int number, const char* type, bool repeated) {
      auto* field = holder->add_field();
      field->set_name(name);
      field->set_number(number);
      field->set_label(repeated ? FieldDescriptorProto::LABEL_REPEATED : FieldDescriptorProto::LABEL_OPTIONAL);
      field->set_type(*type ? FieldDescriptorProto::TYPE_MESSAGE : FieldDescriptorProto::TYPE_STRING);
      if (*type) field->set_type_name(type);
    };
    add("id", 1, ".toolkit.rpc.Identifier", false);
    add("details", 2, ".toolkit.rpc.TargetInfo", true);
    add("fields", 3, ".toolkit.rpc.FieldInfo", false);
    add("note", 4, "", false);
    EXPECT_NE(pool_.BuildFile(file), nullptr);
    // When on, the factory uses the compiled classes for types from the generated pool. When off,
    // those are dynamic messages too, so the forms must work without the C++ classes.
    factory_.SetDelegateToGeneratedFactory(!dynamic);
  }

  // The caller owns the message, but its type data belongs to the factory, so the Holder must
  // outlive what it creates.
  std::unique_ptr<Message> New() const {
    return std::unique_ptr<Message>(factory_.GetPrototype(pool_.FindMessageTypeByName("qvtest.Holder"))->New());
  }

 private:
  // Declared before the factory so that it is destroyed after it: the factory uses the pool's
  // descriptors.
  google::protobuf::DescriptorPool pool_;
  // Mutable because GetPrototype builds and caches types on first use, while New is const.
  mutable google::protobuf::DynamicMessageFactory factory_;
};

TEST(RpcJsonForms, ApplyToFieldsOfOtherMessages) {
  constexpr char kJson[] = R"({"id":"app/t/1","details":[{"code":"NOT_FOUND"},{"code":"OK","message":"m"}],)"
                           R"("fields":{"a":["x"]},"note":"n"})";
  for (bool dynamic : {false, true}) {
    Holder holder(dynamic);
    std::unique_ptr<Message> read = holder.New();
    ASSERT_TRUE(FromJson(kJson, read.get()).ok()) << dynamic;
    const auto* descriptor = read->GetDescriptor();
    const auto* reflection = read->GetReflection();
    // In the dynamic run the field is not an Identifier object, so its value is carried over
    // through its serialized bytes.
    Identifier id;
    const Message& id_field = reflection->GetMessage(*read, descriptor->FindFieldByName("id"));
    ASSERT_TRUE(id.ParseFromString(id_field.SerializeAsString()));
    EXPECT_EQ(id.SerializeAsString(), Id("app", "t", "1").SerializeAsString());
    const auto* details = descriptor->FindFieldByName("details");
    ASSERT_EQ(reflection->FieldSize(*read, details), 2);
    TargetInfo second;
    ASSERT_TRUE(second.ParseFromString(reflection->GetRepeatedMessage(*read, details, 1).SerializeAsString()));
    EXPECT_EQ(second.SerializeAsString(), Target(0, "m").SerializeAsString());
    EXPECT_EQ(Json(*read), kJson) << dynamic;

    // A value of the wrong kind inside a form is refused, and the holder kept.
    EXPECT_FALSE(FromJson(R"({"note":"changed","details":[{"code":1}]})", read.get()).ok());
    // In the refused text note comes before the bad code, and it still reads n here: nothing of
    // that text is applied.
    EXPECT_EQ(Json(*read), kJson);
  }
}

TEST(RpcJsonForms, IdentifierFieldThatDoesNotDecodeIsReadRaw) {
  for (bool dynamic : {false, true}) {
    Holder holder(dynamic);
    std::unique_ptr<Message> read = holder.New();
    ASSERT_TRUE(FromJson(R"({"id":"t/\ud800","fields":{"a":["x"],"a":["y"]},"note":"n"})", read.get()).ok())
        << dynamic;
    EXPECT_EQ(Json(*read), R"({"id":"t/\\ud800","fields":{"a":["x","y"]},"note":"n"})") << dynamic;

    // Malformed text around the value is still the document's error.
    EXPECT_FALSE(FromJson(R"({"note":"changed","id":"t/1)", read.get()).ok());
    EXPECT_EQ(Json(*read), R"({"id":"t/\\ud800","fields":{"a":["x","y"]},"note":"n"})") << dynamic;
  }
}

}  // namespace
}  // namespace qv::query
