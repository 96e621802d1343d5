// Conditions evaluated against protobuf messages through their descriptors.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/filter.h"
#include "query/filter_errors.h"
#include "query/message_subject.h"
#include "robot/task_center.pb.h"
#include "robot/wc_clean_task.pb.h"
#include "testkit/filter_task.h"

namespace qv::query {
namespace {

using toolkit::api::NullCondition;
using toolkit::api::NumberArrayCondition;
using toolkit::api::NumberCondition;
using toolkit::api::StringArrayCondition;
using toolkit::api::StringCondition;

using Path = std::vector<std::string>;

// Needs only add_field_path, so it serves each condition kind built below. It appends and never
// clears, so the condition must be fresh. An empty path leaves the condition naming no field,
// which the mismatch tests use.
template <typename Condition>
void SetPath(Condition& condition, const Path& path) {
  for (const auto& element : path) condition.add_field_path(element);
}

// The operator comes in as an int so that a test can ask for a number the enum does not list, such
// as 9. The path goes in element by element, and negative inverts the outcome of a comparison that
// succeeded.
StringCondition Text(const Path& path, int type, std::string value, bool negative = false) {
  StringCondition c;
  SetPath(c, path);
  // The cast lets an unlisted number into the message, and the test of unlisted operators expects
  // to read the same number back in the error text.
  c.set_type(static_cast<StringCondition::Type>(type));
  c.set_value(std::move(value));
  c.set_is_negative(negative);
  return c;
}

// Takes an int operator for the same reason as Text. The operand is a double, so integer literals
// such as 30 convert at the call, before the condition is built.
NumberCondition Number(const Path& path, int type, double value, bool negative = false) {
  NumberCondition c;
  SetPath(c, path);
  c.set_type(static_cast<NumberCondition::Type>(type));
  c.set_value(value);
  c.set_is_negative(negative);
  return c;
}

// There is no operator or operand here: path and negation are the whole question. Without negation
// the condition passes when the field is unset.
NullCondition Null(const Path& path, bool negative = false) {
  NullCondition c;
  SetPath(c, path);
  c.set_is_negative(negative);
  return c;
}

// Copies the text out, because message() is only a view into the status. Callers pass temporary
// results, and the returned string does not depend on their lifetime.
std::string ErrorText(const FilterResult& result) { return std::string(result.error.message()); }

// The field stands on the left of the operator: {"b", GT, "abc"} asks whether "b" is above "abc"
// and passes. MATCH searches anywhere in the field, so "b" is found in "abc" while "^b" is not.
// Negation is applied last, turning that failed "^b" search into a pass.
TEST(StringCondition, OperatorsCompareTheFieldWithTheValue) {
  struct Case {
    std::string field;
    int type;
    std::string value;
    bool negative;
    bool passes;
  } cases[] = {
      {"abc", StringCondition::EQ, "abc", false, true},
      {"abc", StringCondition::EQ, "ABC", false, false},
      {"abc", StringCondition::EQ, "abc", true, false},
      {"abc", StringCondition::IEQ, "ABC", false, true},
      {"abc", StringCondition::IEQ, "ABC", true, false},
      {"k", StringCondition::IEQ, "\u212A", false, true},  // KELVIN SIGN lowers to k
      {"i", StringCondition::IEQ, "\u0130", false, true},  // capital I with dot lowers to i
      {"\u00e4\u00f6", StringCondition::IEQ, "\u00c4\u00d6", false, true},
      {"stra\u00dfe", StringCondition::IEQ, "STRASSE", false, false},  // one code point to one
      {"abc", StringCondition::MATCH, "b", false, true},
      {"abc", StringCondition::MATCH, "^b", false, false},
      {"abc", StringCondition::MATCH, "^b", true, true},
      {"abc", StringCondition::MATCH, "(?i)B", false, true},
      {"b", StringCondition::GT, "abc", false, true},
      {"abc", StringCondition::GT, "abc", false, false},
      {"abc", StringCondition::GE, "abc", false, true},
      {"abc", StringCondition::LT, "abd", false, true},
      {"abd", StringCondition::LE, "abc", false, false},
      {"abc", StringCondition::LE, "abc", false, true},
      // Bytes compare as unsigned values: é (0xC3 0xA9) is above z.
      {"\u00e9", StringCondition::GT, "z", false, true},
      {"\u00e9", StringCondition::LT, "z", false, false},
  };
  for (const auto& c : cases) {
    // The subject is given the task's address, so the task is a named local that outlives the
    // Filter call.
    const auto task = testkit::FilterTask(c.field);
    FilterResult result = Filter(Text({"name"}, c.type, c.value, c.negative), MessageSubject(&task));
    // Checked beside the outcome because a failed evaluation also reports passes as false. Without
    // this, a row expecting false could succeed merely because its pattern or operator was
    // refused.
    EXPECT_TRUE(result.error.ok()) << c.field << " " << c.type << " " << c.value << ": " << result.error;
    EXPECT_EQ(result.passes, c.passes) << c.field << " " << c.type << " " << c.value;
  }
}

// Both failures come back in the result's error with passes false, and neither throws. They differ
// in what can be recovered: the pattern error is compared as text, the operator error also as a
// typed value.
TEST(StringCondition, BadPatternsAndUnlistedOperatorsAreErrors) {
  const auto task = testkit::FilterTask();
  // The group in "(a" is never closed, so compilation fails. The message is the reason followed by
  // the pattern itself, which is why "(a" appears at its end.
  FilterResult bad = Filter(Text({"name"}, StringCondition::MATCH, "(a"), MessageSubject(&task));
  EXPECT_FALSE(bad.passes);
  EXPECT_EQ(ErrorText(bad), "missing ): (a");
  // Compiled anew each time: a bad pattern after a good one still fails.
  EXPECT_TRUE(Filter(Text({"name"}, StringCondition::MATCH, "a"), MessageSubject(&task)).passes);
  // A repetition applied to a repetition does not compile. Only the presence of an error is
  // checked here, not its wording.
  EXPECT_FALSE(Filter(Text({"name"}, StringCondition::MATCH, "a**"), MessageSubject(&task)).error.ok());

  // No enumerator has the number 9, so the message can only show the number.
  FilterResult unlisted = Filter(Text({"name"}, 9, "abc"), MessageSubject(&task));
  EXPECT_FALSE(unlisted.passes);
  EXPECT_EQ(ErrorText(unlisted), "9 is not supported for string type");
  // From turns the status back into the typed error, giving something that tests false if the
  // status carries no such error.
  auto error = UnsupportedOperatorError::From(unlisted.error);
  // Has to be an ASSERT: the next lines dereference the value, so the test must stop here if it is
  // absent.
  ASSERT_TRUE(error);
  EXPECT_EQ(error->type, "string");
  EXPECT_EQ(error->op, "9");
}

// Field values are turned into doubles before they are compared. Two consequences are pinned here:
// distinct large integers can become equal, and comparisons with NaN are false, so negating one
// yields true, as in the negated LT row on score.
TEST(NumberCondition, OperatorsCompareAsDoubles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  task_center::LocationScore top;  // uint64 beyond int64 converts as unsigned
  // The value 2^64 - 1 has no exact double and rounds to 2^64. The literal 18446744073709551615.0
  // rounds the same way, so the EQ row passes. Read as a signed number it would be -1, and the GT
  // 0 row would fail.
  top.set_time_stamp(std::numeric_limits<uint64_t>::max());
  task_center::LocationScore odd;  // beyond 2^53: the nearest double
  // This is 9007199254740993, halfway between two doubles. It rounds to the even neighbour
  // 9007199254740992, which is why the EQ row matches an integer that differs by one.
  odd.set_time_stamp((uint64_t{1} << 53) + 1);
  task_center::LocationScore unknown;
  unknown.set_score(nan);
  const auto task = testkit::FilterTask();
  struct Case {
    // Rows point at the messages declared above, which must stay alive until the loop is done.
    const google::protobuf::Message* subject;
    const char* field;
    int type;
    double value;
    bool negative;
    bool passes;
  } cases[] = {
      {&task, "end_time", NumberCondition::EQ, 30, false, true},
      {&task, "end_time", NumberCondition::EQ, 30, true, false},
      {&task, "end_time", NumberCondition::GT, 29.5, false, true},
      {&task, "end_time", NumberCondition::GT, 30, false, false},
      {&task, "end_time", NumberCondition::GE, 30, false, true},
      {&task, "end_time", NumberCondition::LT, 30, false, false},
      {&task, "end_time", NumberCondition::LE, 30, false, true},
      {&task, "task_type", NumberCondition::EQ, 3, false, true},  // an enum counts as its number
      {&top, "time_stamp", NumberCondition::EQ, 18446744073709551615.0, false, true},
      {&top, "time_stamp", NumberCondition::GT, 0, false, true},
      {&odd, "time_stamp", NumberCondition::EQ, 9007199254740992.0, false, true},
      {&unknown, "score", NumberCondition::EQ, nan, false, false},
      {&unknown, "score", NumberCondition::LT, 0, false, false},
      {&unknown, "score", NumberCondition::GE, 0, false, false},
      {&unknown, "score", NumberCondition::LT, 0, true, true},
      {&task, "end_time", NumberCondition::EQ, nan, false, false},
      {&task, "end_time", NumberCondition::LE, nan, false, false},
  };
  for (const auto& c : cases) {
    // The braces make a path of one element from the field name.
    FilterResult result = Filter(Number({c.field}, c.type, c.value, c.negative), MessageSubject(c.subject));
    EXPECT_TRUE(result.error.ok()) << c.field << " " << c.type << ": " << result.error;
    EXPECT_EQ(result.passes, c.passes) << c.field << " " << c.type << " " << c.value;
  }
  // Number conditions report an unlisted operator in the same form as string ones, with "number"
  // as the type, although end_time is a field they can read.
  FilterResult unlisted = Filter(Number({"end_time"}, 5, 30), MessageSubject(&task));
  EXPECT_FALSE(unlisted.passes);
  EXPECT_EQ(ErrorText(unlisted), "5 is not supported for number type");
}

// A longer path is neither a nested lookup nor an error: {"name", "no", "such"} still reads name
// and compares it with "abc". The further elements do show up in mismatch messages, as the next
// test's end_time.x demonstrates.
TEST(Conditions, FindTheFieldByTheFirstPathElementOnly) {
  const auto task = testkit::FilterTask("abc");
  struct Case {
    Path path;
    bool passes;
  } cases[] = {
      {{"name"}, true},
      {{"name", "first"}, true},  // further elements are not consulted
      {{"name", "no", "such"}, true},
  };
  for (const auto& c : cases) {
    FilterResult result = Filter(Text(c.path, StringCondition::EQ, "abc"), MessageSubject(&task));
    EXPECT_TRUE(result.error.ok()) << result.error;
    EXPECT_EQ(result.passes, c.passes);
  }
  // By proto name, then by JSON name.
  EXPECT_TRUE(Filter(Number({"maxCycleTimes"}, NumberCondition::EQ, 2), MessageSubject(&task)).passes);
  task_center::TaskIdInfo info;
  // The field is declared as map_id_str, and protobuf derives the JSON name mapIdStr from it. Both
  // spellings must reach this one value.
  info.set_map_id_str("m1");
  EXPECT_TRUE(Filter(Text({"mapIdStr"}, StringCondition::EQ, "m1"), MessageSubject(&info)).passes);
  EXPECT_TRUE(Filter(Text({"map_id_str"}, StringCondition::EQ, "m1"), MessageSubject(&info)).passes);
}

// Wrong kind, unset sub-message, unknown name, empty path and absent object all end in the same
// TypeMismatchError, so a caller cannot tell them apart. The text joins the path with dots: {"",
// "name"} gives ".name", and an empty path leaves the message starting with a space.
TEST(Conditions, FieldsOfTheWrongKindAreTypeMismatches) {
  const auto task = testkit::FilterTask();
  utils::UUID id;
  id.set_uuid("0123456789abcdef");
  toolkit::api::Filtering filtering;
  // Selects a member of the root group, so the rows on "root" fail although the group is set, not
  // because it is empty.
  filtering.mutable_string_condition();
  struct Case {
    const google::protobuf::Message* subject;  // null: an absent object
    Path path;
    const char* req_type;  // the condition tried: "string", "number" or "nullable"
    const char* message;
  } cases[] = {
      {&task, {"end_time", "x"}, "string", "end_time.x is not a string type"},
      {&task, {"task_type"}, "string", "task_type is not a string type"},
      {&task, {"demo_mode"}, "string", "demo_mode is not a string type"},
      {&id, {"uuid"}, "string", "uuid is not a string type"},  // bytes are not text
      {&task, {"sub_task_desc"}, "string", "sub_task_desc is not a string type"},
      {&task, {"observation_point"}, "string", "observation_point is not a string type"},
      {&task, {"id"}, "string", "id is not a string type"},  // an unset sub-message
      {&task, {"no_such"}, "string", "no_such is not a string type"},
      {&task, {}, "string", " is not a string type"},
      {&task, {"", "name"}, "string", ".name is not a string type"},
      {nullptr, {"name"}, "string", "name is not a string type"},
      {&task, {"name"}, "number", "name is not a number type"},
      {&task, {"demo_mode"}, "number", "demo_mode is not a number type"},
      {&task, {"name"}, "nullable", "name is not a nullable type"},
      {&task, {"end_time"}, "nullable", "end_time is not a nullable type"},
      {&task, {"missing"}, "nullable", "missing is not a nullable type"},
      // A oneof group is one field named by the group, and neither kind.
      {&filtering, {"root"}, "nullable", "root is not a nullable type"},
      {&filtering, {"root"}, "string", "root is not a string type"},
      {&filtering, {"string_condition"}, "nullable", "string_condition is not a nullable type"},
  };
  for (const auto& c : cases) {
    // A null message is accepted and behaves as an object without fields, which the nullptr row
    // depends on.
    const MessageSubject subject(c.subject);
    const std::string req_type = c.req_type;
    // Picks the overload by the kind tried. The operands "abc" and 1 do not influence the outcome,
    // as each row ends in a mismatch over the field.
    FilterResult result = req_type == "string"   ? Filter(Text(c.path, StringCondition::EQ, "abc"), subject)
                          : req_type == "number" ? Filter(Number(c.path, NumberCondition::EQ, 1), subject)
                                                 : Filter(Null(c.path), subject);
    EXPECT_FALSE(result.passes) << c.message;
    EXPECT_EQ(ErrorText(result), c.message);
    // The typed error keeps the path as separate elements, so it can be compared exactly, where
    // the joined text ".name" could not show how it was split.
    auto mismatch = TypeMismatchError::From(result.error);
    ASSERT_TRUE(mismatch) << c.message;
    EXPECT_EQ(mismatch->req_type, req_type);
    EXPECT_EQ(mismatch->field_path, c.path);
  }
}

// An unset id passes and a set observation_point does not, with negation swapping the two. The
// question only makes sense for fields that can be unset in this way: a plain string or number is
// a mismatch in the test above.
TEST(NullCondition, TestsWhetherAMessageFieldIsUnset) {
  const auto task = testkit::FilterTask();  // observation_point set, id unset
  struct Case {
    const char* field;
    bool negative;
    bool passes;
  } cases[] = {
      {"id", false, true},
      {"id", true, false},
      {"observation_point", false, false},
      {"observationPoint", true, true},
  };
  for (const auto& c : cases) {
    FilterResult result = Filter(Null({c.field}, c.negative), MessageSubject(&task));
    EXPECT_TRUE(result.error.ok()) << result.error;
    EXPECT_EQ(result.passes, c.passes) << c.field;
  }
}

// A condition passes when the field equals at least one listed value. An empty list contains
// nothing, so it is false without negation and true with it, and neither case is an error.
TEST(ArrayConditions, TestMembership) {
  const auto task = testkit::FilterTask("abc");
  task_center::LocationScore unknown;
  unknown.set_score(std::numeric_limits<double>::quiet_NaN());
  const MessageSubject subject(&task);
  // The operator defaults to IN, so most calls give only values and negation. The trailing int
  // lets the last checks pass the unlisted number 1.
  const auto strings = [](std::vector<std::string> values, bool negative, int type = StringArrayCondition::IN) {
    StringArrayCondition c;
    c.add_field_path("name");
    for (auto& v : values) c.add_values(v);
    c.set_type(static_cast<StringArrayCondition::Type>(type));
    c.set_is_negative(negative);
    return c;
  };
  // Takes the field name as well, unlike the string builder, because the number rows read both
  // end_time and score, and finally name.
  const auto numbers = [](const char* field, std::vector<double> values, bool negative,
                          int type = NumberArrayCondition::IN) {
    NumberArrayCondition c;
    c.add_field_path(field);
    for (double v : values) c.add_values(v);
    c.set_type(static_cast<NumberArrayCondition::Type>(type));
    c.set_is_negative(negative);
    return c;
  };
  EXPECT_TRUE(Filter(strings({"x", "abc"}, false), subject).passes);
  // Membership uses exact equality: "ABC" in the list does not match a field holding "abc".
  EXPECT_FALSE(Filter(strings({"x", "ABC"}, false), subject).passes);
  EXPECT_FALSE(Filter(strings({}, false), subject).passes);
  EXPECT_TRUE(Filter(strings({}, true), subject).passes);
  EXPECT_TRUE(Filter(numbers("end_time", {1, 30}, false), subject).passes);
  EXPECT_FALSE(Filter(numbers("end_time", {}, false), subject).passes);
  EXPECT_TRUE(Filter(numbers("end_time", {}, true), subject).passes);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN differs from itself, so listing it does not make the field a member, and 0 does not match
  // it either.
  EXPECT_FALSE(Filter(numbers("score", {nan, 0}, false), MessageSubject(&unknown)).passes);

  // The field's kind is checked before the operator.
  EXPECT_EQ(ErrorText(Filter(strings({"abc"}, false, 1), subject)), "1 is not supported for []string type");
  // Starts from the condition just refused for its operator. Changing only the field gives it two
  // faults at once, and the message shows which one is reported.
  StringArrayCondition on_number = strings({"abc"}, false, 1);
  // Overwrites the first element. Appending would leave "name" in front, and only the first
  // element selects the field.
  on_number.set_field_path(0, "end_time");
  EXPECT_EQ(ErrorText(Filter(on_number, subject)), "end_time is not a string type");
  EXPECT_EQ(ErrorText(Filter(numbers("end_time", {30}, false, 1), subject)), "1 is not supported for number type");
  // Again both field and operator are unsuitable, and the mismatch over the field is what comes
  // back.
  EXPECT_EQ(ErrorText(Filter(numbers("name", {30}, false, 1), subject)), "name is not a number type");
  EXPECT_FALSE(Filter(numbers("end_time", {30}, false, 1), subject).passes);
}

}  // namespace
}  // namespace qv::query
