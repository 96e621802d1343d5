/*
 * Probes the JSON reader behind FromJson with broken text, wrong types, extreme numbers, escapes,
 * repeated keys and extreme nesting. Refusals of malformed text go through ExpectRefusedUntouched,
 * which runs the text against a filled and an empty target and checks the start of the message as
 * well as the unchanged bytes. Several cases hide the error under a key the schema does not have,
 * since skipped values must obey the same JSON rules as stored ones. The remaining tests look at
 * the exact error texts and at the values that end up in the message.
 */
#include <cmath>
#include <string>

#include <gmock/gmock.h>
#include <google/protobuf/struct.pb.h>
#include <gtest/gtest.h>

#include "absl/strings/str_cat.h"
#include "messages/json_form.h"
#include "robot/task_center.pb.h"

namespace qv::messages {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A target with something in it, so that any change shows.
task_center::SubTaskDesc Filled() {
  task_center::SubTaskDesc desc;
  desc.set_uuid("before");
  desc.mutable_action_zone()->add_zone()->set_x(4);
  return desc;
}

void ExpectRefusedUntouched(const std::string& text, const std::string& error_start) {
  // Filled() shows lost or overwritten fields, the empty message shows fields that were created.
  // The loop variable is a copy because elements of an initializer list are const and FromJson
  // needs a target it can write to.
  for (task_center::SubTaskDesc desc : {Filled(), task_center::SubTaskDesc()}) {
    const std::string before = desc.SerializeAsString();
    const absl::Status status = FromJson(text, &desc);
    EXPECT_FALSE(status.ok()) << text;
    EXPECT_THAT(std::string(status.message()), StartsWith(error_start)) << text;
    EXPECT_EQ(desc.SerializeAsString(), before) << text;
  }
}

TEST(JsonReader, MalformedTextIsRefusedAndLeavesTheTargetUntouched) {
  // The last entry passes its length, 13, because it holds a raw NUL inside the string; built from
  // a plain literal it would end at that NUL and test a cut-off text instead.
  const std::string bad[] = {
      "",
      "   ",
      "{",
      R"({"uuid")",
      R"({"uuid":)",
      R"({"uuid":"abc)",
      R"({"uuid":"abc\)",
      R"({"uuid":"\u12)",
      R"({"action_zone":{"zone":[{"X":1},)",
      R"({"uuid":"\x"})",              // unknown escape
      R"({"uuid":"\u12g4"})",          // bad hex digit
      R"({"uuid":"\ud800"})",          // lone high surrogate
      R"({"uuid":"\ud800\u0041"})",    // high surrogate with no low half
      R"({"uuid":"\udc00"})",          // lone low surrogate
      R"({"other":"\ud800x"})",        // also in a skipped value
      "{\"uuid\":\"a\nb\"}",           // raw control character
      "{\"uuid\":\"\xFF\"}",           // invalid UTF-8
      "{\"other\":\"\xED\xA0\x80\"}",  // an encoded surrogate
      R"({} x)",                       // trailing garbage
      R"({}{})",
      R"({"uuid":"a"}})",
      R"(null x)",
      R"({"type":01})",
      R"({"type":1.})",
      R"({"type":.5})",
      R"({"type":-})",
      R"({"type":+1})",
      R"({"type":1e})",
      R"({"type":1e+})",
      R"({"other":1e400})",  // beyond a double, even where skipped
      R"({"other":-1e400})",
      R"({"uuid":"a",})",
      R"({,})",
      R"({"other":[1,]})",
      R"({"other":[1 2]})",
      R"({"uuid" "a"})",
      R"({"uuid":"a" "type":1})",
      R"({'uuid':'a'})",
      R"({uuid:"a"})",
      R"({"other":tru})",
      R"({"other":nul})",
      R"({"other":True})",
      "\xEF\xBB{}",  // cut-off byte-order mark
      std::string("{\"uuid\":\"a\0\"}", 13),
  };
  for (const std::string& text : bad) ExpectRefusedUntouched(text, "json: invalid JSON text");
}

TEST(JsonReader, MalformedTextWinsOverAnEarlierWrongValue) {
  // The string for an enum field comes first and is an error of its own, yet the syntax error
  // behind it is the one reported. A type error may therefore be returned only once the rest of
  // the text is known to be well formed.
  ExpectRefusedUntouched(R"({"type":"one","uuid":)", "json: invalid JSON text");
  ExpectRefusedUntouched(R"({"type":"one"} x)", "json: invalid JSON text");
}

TEST(JsonReader, ErrorTextsNameTheProblem) {
  task_center::SubTaskDesc desc;
  EXPECT_EQ(FromJson(R"({"type":"one"})", &desc).message(),
            R"(json: cannot unmarshal string "one" into field type of type enum)");
  EXPECT_EQ(FromJson(R"({"action_zone":{"map_id":1.5}})", &desc).message(),
            "json: cannot unmarshal number 1.5 into field map_id of type int32");
  EXPECT_EQ(FromJson(R"({"action_zone":{"zone":{"X":1}}})", &desc).message(),
            R"(json: cannot unmarshal object {"X":1} into field zone of type message)");
  EXPECT_EQ(FromJson("[]", &desc).message(), "json: cannot unmarshal array into task_center.SubTaskDesc");
  // Offsets count from zero in bytes: the opening brace is 0, "uuid" takes 1 to 6, the colon is 7,
  // "a" takes 8 to 10 and the comma is 11, which puts the closing brace at 12.
  EXPECT_EQ(FromJson(R"({"uuid":"a",})", &desc).message(),
            "json: invalid JSON text: expected a key at offset 12 ('}')");
  EXPECT_EQ(FromJson(R"({"uuid":"a)", &desc).message(), "json: invalid JSON text: unexpected end of text at offset 10");
  const std::string digits(100, '1');
  // Long values are cut in the message. The excerpt keeps 64 characters, here the bracket and 63
  // of the 100 digits, followed by three dots.
  EXPECT_THAT(std::string(FromJson(absl::StrCat(R"({"uuid":[)", digits, "]}"), &desc).message()),
              HasSubstr(absl::StrCat("[", digits.substr(0, 63), "... into field uuid")));
}

TEST(JsonReader, NumbersAtTheEdges) {
  // Integer fields go by spelling as well as value, so 1E0 is refused although it equals 1. For
  // doubles, too large is an error while too small is not: 1e400 fails and 1e-400 is accepted.
  // Skipped keys may hold integers of any length as long as they fit a double.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"action_zone":{"map_id":2147483647}})", true},
      {R"({"action_zone":{"map_id":-2147483648}})", true},
      {R"({"action_zone":{"map_id":-2147483649}})", false},
      {R"({"action_zone":{"map_id":99999999999999999999999}})", false},
      {R"({"action_zone":{"map_id":-0}})", true},
      {R"({"action_zone":{"map_id":1E0}})", false},
      {R"({"action_zone":{"zone":[{"X":1e400}]}})", false},
      {R"({"action_zone":{"zone":[{"X":-1e400}]}})", false},
      {R"({"action_zone":{"zone":[{"X":1e-400}]}})", true},
      {R"({"action_zone":{"zone":[{"X":99999999999999999999999}]}})", true},
      {R"({"action_zone":{"max_speed":3.4e38}})", true},
      {R"({"other":1e-400,"more":-99999999999999999999999999})", true},  // skipped keys
  };
  for (const auto& c : cases) {
    task_center::SubTaskDesc desc;
    EXPECT_EQ(FromJson(c.text, &desc).ok(), c.ok) << c.text;
  }
  task_center::SubTaskDesc desc;
  ASSERT_TRUE(FromJson(R"({"action_zone":{"zone":[{"X":-0,"Y":-0.0,"yaw":99999999999999999999999}]}})", &desc).ok());
  EXPECT_TRUE(std::signbit(desc.action_zone().zone(0).x()));  // "-0" is a negative zero here
  EXPECT_TRUE(std::signbit(desc.action_zone().zone(0).y()));
  // Doubles of this size lie 2^24, about 17 million, apart, so 99999999999999999999999 and 1e23
  // round to the same value and exact equality is right here.
  EXPECT_EQ(desc.action_zone().zone(0).yaw(), 1e23);
}

TEST(JsonReader, StringsDecodeEscapesAndKeepUtf8) {
  task_center::SubTaskDesc desc;
  const char* text =
      "\xEF\xBB\xBF { \"uuid\" : \"a\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\u20AC\\ud83d\\ude00\\u0000z\" ,"
      "\"action_zone\":{\"na\\u006De\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"} } \n";
  ASSERT_TRUE(FromJson(text, &desc).ok()) << FromJson(text, &desc);
  EXPECT_EQ(desc.uuid(), std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z", 20));
  EXPECT_EQ(desc.action_zone().name(), "caf\xC3\xA9 \xF0\x9F\x98\x80");  // an escaped key matches too
}

TEST(JsonReader, NullAndRepeatedKeysApplyInTextOrder) {
  task_center::SubTaskDesc desc = Filled();
  // Null works by kind of field. It leaves the scalar uuid alone but empties the list zone, while
  // action_zone stays present because its own value was an object; the next call shows that null
  // for a message removes it.
  ASSERT_TRUE(FromJson(R"({"uuid":null,"action_zone":{"zone":null}})", &desc).ok());
  EXPECT_EQ(desc.uuid(), "before");  // a null scalar changes nothing
  EXPECT_TRUE(desc.has_action_zone());
  EXPECT_EQ(desc.action_zone().zone_size(), 0);
  ASSERT_TRUE(FromJson(R"({"action_zone":null})", &desc).ok());
  EXPECT_FALSE(desc.has_action_zone());
  ASSERT_TRUE(FromJson(R"({"action_zone":{"zone":[{"X":1},{"X":2}]},"action_zone":{"zone":[{"X":3}]}})", &desc).ok());
  ASSERT_EQ(desc.action_zone().zone_size(), 1);  // a list is replaced, not appended to
  EXPECT_EQ(desc.action_zone().zone(0).x(), 3);
  ASSERT_TRUE(FromJson("null", &desc).ok());
  EXPECT_EQ(desc.action_zone().zone_size(), 1);
}

TEST(JsonReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  // Far more levels than a recursive reader could take on a normal stack, so the limit has to act
  // on the way down and not after the nesting has been read.
  const int deep = 200000;
  ExpectRefusedUntouched(R"({"other":)" + std::string(deep, '[') + std::string(deep, ']') + "}",
                         "json: invalid JSON text: nesting deeper than 512 levels");
  ExpectRefusedUntouched(R"({"other":)" + std::string(deep, '['), "json: invalid JSON text");

  // A schema that nests itself, read field by field.
  std::string nested;
  // Each round opens two objects and one array, so the 512 levels are passed in round 171. The
  // text is never closed, which shows that the depth error comes before the end of the text is
  // reached.
  for (int i = 0; i < deep; ++i) nested += R"({"list_value":{"values":[)";
  google::protobuf::Value value;
  EXPECT_THAT(std::string(FromJson(nested, &value).message()), HasSubstr("nesting deeper than 512 levels"));
  EXPECT_EQ(value.ByteSizeLong(), 0u);

  task_center::SubTaskDesc desc;
  // The outer object and 500 arrays make 501 levels, just under the limit of 512.
  EXPECT_TRUE(FromJson(R"({"other":)" + std::string(500, '[') + std::string(500, ']') + "}", &desc).ok());
}

}  // namespace
}  // namespace qv::messages
