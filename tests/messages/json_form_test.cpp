/*
 * Checks the JSON writer and reader for protobuf messages from the bottom up: number and string
 * formatting first, then whole messages through ToJson, through FromJson, and through both in
 * turn. The expected texts fix the house form, in which keys are spelled as declared, enums are
 * numbers, bytes are base64 and default scalars are left out. Failing input must give a non-ok
 * status and leave the target message as it was. Targets are often compared by their serialized
 * bytes, which also show sub-message presence and the sign of a zero.
 */
#include "messages/json_form.h"

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include <gtest/gtest.h>

#include "messages/json_numbers.h"
#include "robot/pose.pb.h"
#include "robot/task_center.pb.h"
#include "robot/wc_clean_task.pb.h"

namespace qv::messages {
namespace {

// Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that
// range, as in ECMAScript: 1e20 is written out with its twenty zeros while 1e21 becomes "1e+21",
// and 0.000001 stays plain while 1e-7 does not. Positive exponents carry a plus sign.
TEST(JsonNumbers, ShortestEcmaScriptForms) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.234e-10, "1.234e-10"},
      {123456789.125, "123456789.125"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatJsonDouble(c.value), c.text) << c.value;

  // float fields use single precision: 0.1f is not widened to 0.10000000149011612.
  EXPECT_EQ(FormatJsonFloat(0.1f), "0.1");
  EXPECT_EQ(FormatJsonFloat(1.17f), "1.17");
  EXPECT_EQ(FormatJsonFloat(3.4e38f), "3.4e+38");
  EXPECT_EQ(FormatJsonFloat(1e-7f), "1e-7");
}

TEST(JsonStrings, ExtraEscapes) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"\n\r\t\x01", R"("\n\r\t\u0001")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFFutf8\xC3", R"("bad\ufffdutf8\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    // AppendJsonString adds to what the string already holds, so every case needs a fresh one.
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

TEST(JsonForm, WritesSubTaskDescWithDeclaredKeysInDeclarationOrder) {
  task_center::SubTaskDesc desc;
  desc.set_uuid("5f0c");
  desc.set_type(static_cast<task_center::SubTaskDescType>(1));
  auto* zone = desc.mutable_action_zone();
  zone->set_map_id(3);
  auto* pose = zone->add_zone();
  pose->set_x(1.5);
  pose->set_yaw(-0.25);
  zone->add_zone();             // an all-default pose is still an element: {}
  zone->set_dynamic_nav(true);  // declared before `name` though numbered 13
  zone->set_name("hall <a>");
  zone->set_disinfectant_mgl(20);
  zone->set_haic_level(static_cast<task_center::HAICLevelType>(2));
  zone->set_max_speed(0.7f);
  desc.mutable_station_desc();  // present but empty

  auto json = ToJson(desc);
  ASSERT_TRUE(json.ok()) << json.status();
  // Keys keep the schema's own letter case, not that of the C++ accessors: set_x fills "X",
  // set_disinfectant_mgl fills "disinfectant_mgL" and set_haic_level fills "HAIC_level". The empty
  // station_desc still appears because mutable_station_desc made it present.
  EXPECT_EQ(*json, R"({"uuid":"5f0c","type":1,"action_zone":{"map_id":3,"zone":[{"X":1.5,"yaw":-0.25},{}],)"
                   R"("dynamic_nav":true,"name":"hall \u003ca\u003e","disinfectant_mgL":20,"HAIC_level":2,)"
                   R"("max_speed":0.7},"station_desc":{}})");
}

TEST(JsonForm, AllDefaultMessageIsEmptyObject) { EXPECT_EQ(*ToJson(task_center::SubTaskDesc()), "{}"); }

TEST(JsonForm, NonFiniteNumbersFailTheWholeEncoding) {
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    task_center::SubTaskDesc desc;
    // The bad number sits two messages deep, so the failure has to travel up through the list and
    // the zone to the outer call.
    desc.mutable_action_zone()->add_zone()->set_x(bad);
    EXPECT_FALSE(ToJson(desc).ok());
  }
}

TEST(JsonForm, BytesAreBase64) {
  wc_clean_task::WcCleanSubTaskDesc desc;
  desc.mutable_id()->set_uuid(std::string(16, '\xAB'));
  // Sixteen bytes are five groups of three plus one left over. Each AB AB AB becomes "q6ur", five
  // times, and the last AB becomes "qw==", 24 characters in all.
  EXPECT_EQ(*ToJson(desc), R"({"id":{"uuid":"q6urq6urq6urq6urq6urqw=="}})");
}

TEST(JsonForm, ReadsWcCleanSubTaskDesc) {
  wc_clean_task::WcCleanSubTaskDesc desc;
  const char* text = R"({"task_type":7,"zone":{"zone_border":[{"x":1,"Y":2.5},{}],"urinal_point":{}},)"
                     R"("URINAL_STAY_SECONDS":30,"id":{"uuid":"q6urq6urq6urq6urq6urqw=="},"work_list":[2,99],)"
                     R"("unknown_key":{"deep":[1,2]},"teach_point_uuid":null})";
  // One text mixes the lenient cases: keys in another letter case, an unknown key with nested
  // content, an empty object that still makes urinal_point present, and a null that leaves
  // teach_point_uuid absent.
  ASSERT_TRUE(FromJson(text, &desc).ok());
  EXPECT_EQ(desc.task_type(), 7);
  ASSERT_EQ(desc.zone().zone_border_size(), 2);
  EXPECT_EQ(desc.zone().zone_border(0).x(), 1);  // "x" fills X
  EXPECT_EQ(desc.zone().zone_border(0).y(), 2.5);
  EXPECT_TRUE(desc.zone().has_urinal_point());
  EXPECT_FALSE(desc.zone().has_urinal_clean_point());
  EXPECT_EQ(desc.urinal_stay_seconds(), 30u);
  EXPECT_EQ(desc.id().uuid(), std::string(16, '\xAB'));
  ASSERT_EQ(desc.work_list_size(), 2);
  EXPECT_EQ(desc.work_list(1), 99);  // unlisted enum numbers are kept
  EXPECT_FALSE(desc.has_teach_point_uuid());
}

TEST(JsonForm, ExactKeyWinsOverCaseFoldedOne) {
  task_center::SubTaskDesc desc;
  ASSERT_TRUE(FromJson(R"({"action_zone":{"haic_level":1,"HAIC_level":2}})", &desc).ok());
  EXPECT_EQ(desc.action_zone().haic_level(), 2);
}

TEST(JsonForm, WrongTypesAreRefusedAndLeaveTheTargetUntouched) {
  const char* bad[] = {
      R"({"task_type":"WC_CLEAN"})",            // enum by name
      R"({"urinal_stay_seconds":1.5})",         // fraction for an integer
      R"({"urinal_stay_seconds":1e2})",         // exponent for an integer
      R"({"urinal_stay_seconds":-1})",          // negative for unsigned
      R"({"urinal_stay_seconds":4294967296})",  // out of range
      R"({"urinal_stay_seconds":"30"})",        // string for a number
      R"({"task_type":2147483648})",            // out of int32 range
      R"({"zone":[1]})",                        // array for a message
      R"({"work_list":3})",                     // number for a list
      R"({"zone":{"zone_border":[{"X":"1"}]}})",
      R"({"zone":{"zone_border":[{"X":true}]}})",
      R"({"id":{"uuid":"not base64!"}})",
      R"([1,2])",
      R"({"task_type":1)",  // not JSON
  };
  wc_clean_task::WcCleanSubTaskDesc before;
  // A value set beforehand makes the comparison below catch a reader that clears its target as
  // well as one that writes part of the text into it before failing.
  before.set_compartment_stay_seconds(5);
  for (const char* text : bad) {
    wc_clean_task::WcCleanSubTaskDesc desc = before;
    EXPECT_FALSE(FromJson(text, &desc).ok()) << text;
    EXPECT_EQ(desc.SerializeAsString(), before.SerializeAsString()) << text;
  }
}

TEST(JsonForm, FloatFieldsRejectValuesBeyondSinglePrecision) {
  task_center::SubTaskDesc desc;
  // The largest float is about 3.4e38, so 1e39 fits a double but not this field; it is refused
  // instead of becoming infinity.
  EXPECT_FALSE(FromJson(R"({"action_zone":{"max_speed":1e39}})", &desc).ok());
  ASSERT_TRUE(FromJson(R"({"action_zone":{"max_speed":0.7}})", &desc).ok());
  EXPECT_EQ(desc.action_zone().max_speed(), 0.7f);
}

// A negative zero is a value of its own: written "-0", read back with its
// sign, in double and single precision. Only a positive zero is left out.
TEST(JsonForm, NegativeZeroKeepsItsSign) {
  pose::Pose pose;
  pose.set_y(-0.0);
  task_center::SubTaskDesc desc;
  desc.mutable_action_zone()->set_max_speed(-0.0f);
  const std::pair<const google::protobuf::Message*, const char*> cases[] = {
      {&pose, R"({"Y":-0})"},
      {&desc, R"({"action_zone":{"max_speed":-0}})"},
  };
  for (const auto& [message, text] : cases) {
    absl::StatusOr<std::string> json = ToJson(*message);
    ASSERT_TRUE(json.ok()) << json.status();
    EXPECT_EQ(*json, text);
    std::unique_ptr<google::protobuf::Message> back(message->New());
    ASSERT_TRUE(FromJson(*json, back.get()).ok());
    // Comparing with == could not see a lost sign, since -0.0 == 0.0 is true. The serialized bytes
    // hold the sign bit and so do tell the two apart.
    EXPECT_EQ(back->SerializeAsString(), message->SerializeAsString()) << text;
  }
  pose::Pose read;
  ASSERT_TRUE(FromJson(R"({"Y":-0.0,"X":0})", &read).ok());
  EXPECT_TRUE(read.y() == 0 && std::signbit(read.y()));
  EXPECT_FALSE(std::signbit(read.x()));
  EXPECT_EQ(*ToJson(read), R"({"Y":-0})");
}

TEST(JsonForm, RoundTripKeepsEveryValue) {
  task_center::SubTaskDesc desc;
  desc.set_uuid("id");
  auto* zone = desc.mutable_action_zone();
  zone->set_map_id_str("m-1");
  // Written as "1.17" and read back in single precision, this gives the same float again, so the
  // short text loses nothing.
  zone->set_max_speed(1.17f);
  zone->add_zone()->set_y(-1e-9);
  zone->set_edgeflg(-5);
  auto json = ToJson(desc);
  ASSERT_TRUE(json.ok());
  task_center::SubTaskDesc back;
  ASSERT_TRUE(FromJson(*json, &back).ok());
  EXPECT_EQ(back.SerializeAsString(), desc.SerializeAsString());
}

}  // namespace
}  // namespace qv::messages
