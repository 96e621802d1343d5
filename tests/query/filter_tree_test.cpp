// Filter trees: the root, logical nodes, subjects that match by themselves,
// and plain records seen through a declared view.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query/filter.h"
#include "query/filter_errors.h"
#include "query/message_subject.h"
#include "query/record_subject.h"
#include "robot/wc_clean_task.pb.h"
#include "testkit/filter_task.h"

namespace qv::query {
namespace {

using toolkit::api::Filtering;
using toolkit::api::LogicalOperator;
using toolkit::api::StringCondition;

// Stands for a slot in which nothing is set. The tests compare the whole text, so it must match
// the evaluator's wording exactly.
constexpr char kNilNotImplemented[] = "<nil> type does not implement FilteringExpression";
// Stands for a slot that is filled, but with a kind that cannot be evaluated, so the message can
// name the type.
constexpr char kNormalNotImplemented[] = "toolkit.api.NormalCondition type does not implement FilteringExpression";

// name == value, as a condition.
StringCondition NameIs(const std::string& value) {
  // The operator is left at its default, and the tests rely on that comparing for equality.
  StringCondition c;
  c.add_field_path("name");
  c.set_value(value);
  return c;
}

// Operand kinds of a logical node, by what the slot holds.
enum class Operand { kTrue, kFalse, kError, kNormal, kEmpty };

// Fills one side of a node. It never clears, so kEmpty describes an empty slot only on a fresh
// node. kTrue and kFalse depend on the test task being named "abc".
void Put(LogicalOperator& node, bool left, Operand operand) {
  switch (operand) {
    case Operand::kTrue:
      *(left ? node.mutable_left_string_condition() : node.mutable_right_string_condition()) = NameIs("abc");
      break;
    case Operand::kFalse:
      *(left ? node.mutable_left_string_condition() : node.mutable_right_string_condition()) = NameIs("x");
      break;
    case Operand::kError: {
      // An unclosed group is an error only as a pattern, so MATCH is set next. Under equality "("
      // would be just another name and the operand merely false.
      StringCondition bad = NameIs("(");
      bad.set_type(StringCondition::MATCH);
      *(left ? node.mutable_left_string_condition() : node.mutable_right_string_condition()) = bad;
      break;
    }
    // Calling the mutable accessor is enough to select the member, so the returned pointer is not
    // used.
    case Operand::kNormal: left ? node.mutable_left_normal_condition() : node.mutable_right_normal_condition(); break;
    case Operand::kEmpty: break;
  }
}

// Order matters: the left operand is evaluated, then the right one if the left has not decided,
// and negation comes last. So AND with a false left side and negation passes even beside a broken
// right operand. An error skips the negation: OR of false and a bad pattern, negated, still
// reports passes as false.
TEST(LogicalOperator, CombinesItsOperands) {
  struct Case {
    int type;
    Operand left;
    Operand right;
    bool negative;
    bool passes;
    const char* error;  // empty: none
  } cases[] = {
      {LogicalOperator::AND, Operand::kTrue, Operand::kTrue, false, true, ""},
      {LogicalOperator::AND, Operand::kTrue, Operand::kFalse, false, false, ""},
      {LogicalOperator::AND, Operand::kTrue, Operand::kTrue, true, false, ""},
      // A false left operand decides AND: the right slot is not looked at.
      {LogicalOperator::AND, Operand::kFalse, Operand::kNormal, false, false, ""},
      {LogicalOperator::AND, Operand::kFalse, Operand::kError, true, true, ""},
      {LogicalOperator::AND, Operand::kFalse, Operand::kEmpty, false, false, ""},
      {LogicalOperator::AND, Operand::kTrue, Operand::kNormal, false, false, kNormalNotImplemented},
      {LogicalOperator::OR, Operand::kFalse, Operand::kTrue, false, true, ""},
      {LogicalOperator::OR, Operand::kFalse, Operand::kFalse, true, true, ""},
      {LogicalOperator::OR, Operand::kTrue, Operand::kNormal, false, true, ""},
      {LogicalOperator::OR, Operand::kTrue, Operand::kEmpty, true, false, ""},
      {LogicalOperator::OR, Operand::kFalse, Operand::kNormal, false, false, kNormalNotImplemented},
      {LogicalOperator::OR, Operand::kFalse, Operand::kEmpty, false, false, kNilNotImplemented},
      {LogicalOperator::OR, Operand::kFalse, Operand::kError, true, false, "missing ): ("},
      // An unlisted connective leaves the result to the right operand.
      {7, Operand::kFalse, Operand::kTrue, false, true, ""},
      {7, Operand::kTrue, Operand::kFalse, false, false, ""},
      {7, Operand::kTrue, Operand::kFalse, true, true, ""},
      // The left operand is always evaluated, and its error returned.
      {LogicalOperator::AND, Operand::kEmpty, Operand::kTrue, false, false, kNilNotImplemented},
      {LogicalOperator::OR, Operand::kNormal, Operand::kTrue, true, false, kNormalNotImplemented},
      {LogicalOperator::OR, Operand::kError, Operand::kTrue, false, false, "missing ): ("},
  };
  const auto task = testkit::FilterTask();
  for (const auto& c : cases) {
    // A new node for each row, so that no operand from the row before remains in a slot meant to
    // be empty.
    LogicalOperator node;
    // The cast lets in the unlisted connective 7, which gives no error and ignores the left
    // result.
    node.set_type(static_cast<LogicalOperator::Type>(c.type));
    node.set_is_negative(c.negative);
    Put(node, true, c.left);
    Put(node, false, c.right);
    FilterResult result = Filter(node, MessageSubject(&task));
    EXPECT_EQ(result.passes, c.passes) << node.ShortDebugString();
    // An OK status has an empty message, so comparing with "" also checks that no error occurred.
    EXPECT_EQ(result.error.message(), c.error) << node.ShortDebugString();
  }
}

// A null filter and an empty one are opposites: no filter passes everything, while a Filtering
// whose root is unset is an error and passes nothing.
TEST(Filtering, EvaluatesItsRoot) {
  const auto task = testkit::FilterTask();
  const MessageSubject subject(&task);

  FilterResult absent = Filter(nullptr, subject);
  EXPECT_TRUE(absent.passes);
  EXPECT_TRUE(absent.error.ok());

  Filtering filtering;
  FilterResult empty = Filter(&filtering, subject);
  EXPECT_FALSE(empty.passes);
  EXPECT_EQ(empty.error.message(), kNilNotImplemented);

  // Selects a root kind that can be stored but not evaluated. The error now names the full message
  // type instead of <nil>.
  filtering.mutable_normal_array_condition();
  EXPECT_EQ(Filter(&filtering, subject).error.message(),
            "toolkit.api.NormalArrayCondition type does not implement FilteringExpression");

  *filtering.mutable_string_condition() = NameIs("abc");
  EXPECT_TRUE(Filter(&filtering, subject).passes);

  // A tree two levels deep: (name == "x") OR (name == "abc" AND NOT (name == "x")).
  LogicalOperator* top = filtering.mutable_operator_();
  // Selecting the operator has already dropped the string condition set above, because both belong
  // to the root group. The accessor ends in an underscore because operator is a C++ keyword.
  top->set_type(LogicalOperator::OR);
  *top->mutable_left_string_condition() = NameIs("x");
  // The inner node belongs to top and is filled in place, so later changes through this pointer
  // alter the tree already held by filtering.
  LogicalOperator* inner = top->mutable_right_operator();
  *inner->mutable_left_string_condition() = NameIs("abc");
  StringCondition not_x = NameIs("x");
  not_x.set_is_negative(true);
  *inner->mutable_right_string_condition() = not_x;
  // The task is named "abc": the left side is false, both inner operands are true, so the inner
  // node and with it the OR pass.
  FilterResult tree = Filter(&filtering, subject);
  EXPECT_TRUE(tree.passes);
  EXPECT_TRUE(tree.error.ok());
  // The inner node now turns from true to false, leaving false OR false at the top.
  inner->set_is_negative(true);
  EXPECT_FALSE(Filter(&filtering, subject).passes);

  // Each node can be evaluated on its own.
  EXPECT_FALSE(Filter(*inner, subject).passes);
  // The local condition was copied into the tree, so it can be evaluated here by itself: the name
  // is not "x", and negation makes that a pass.
  EXPECT_TRUE(Filter(not_x, subject).passes);
}

// A message that decides filters itself.
class SelfMatching : public MessageSubject, public Matcher {
 public:
  // The message goes to the base class so that single conditions can still read its fields, while
  // the fixed answer is kept for whole filters.
  SelfMatching(const google::protobuf::Message* message, FilterResult answer)
      : MessageSubject(message), answer_(std::move(answer)) {}
  // Ignores the filter it is given and returns the stored answer, so a result that follows from
  // the filter's content would stand out in the tests.
  FilterResult Match(const Filtering& filtering) const override {
    ++calls;
    return answer_;
  }
  // Mutable because Match is const and subjects are passed as const. The count shows whether Match
  // was asked at all.
  mutable int calls = 0;

 private:
  FilterResult answer_;
};

// For a subject that is also a Matcher, the evaluator hands over the whole filter and does not
// look at the root. The empty root shows this: with an ordinary subject it is an error, here it
// passes.
TEST(Filtering, AMatcherDecidesAlone) {
  const auto task = testkit::FilterTask();
  Filtering empty_root;
  SelfMatching yes(&task, {true, absl::OkStatus()});
  EXPECT_TRUE(Filter(&empty_root, yes).passes);
  EXPECT_EQ(yes.calls, 1);

  // Result and error come back as they are, even together.
  Filtering passing;
  *passing.mutable_string_condition() = NameIs("abc");
  SelfMatching odd(&task, {true, absl::InternalError("own error")});
  // The filter itself would pass without error on this task, so the error can only have come from
  // Match.
  FilterResult result = Filter(&passing, odd);
  EXPECT_TRUE(result.passes);
  EXPECT_EQ(result.error.message(), "own error");

  // An absent filter passes without asking; a condition alone ignores Match.
  SelfMatching no(&task, {false, absl::OkStatus()});
  EXPECT_TRUE(Filter(nullptr, no).passes);
  // A bare condition is not a Filtering, so it is evaluated against the message's name. The stored
  // answer is false, and passing shows it was not used.
  EXPECT_TRUE(Filter(NameIs("abc"), no).passes);
  // One count covers both calls above.
  EXPECT_EQ(no.calls, 0);
}

// The value 4 differs from the position of kBlue in the list, so the number row proves that the
// underlying value is compared.
enum class Color { kRed = 1, kBlue = 4 };

// A record held by value is neither text nor number nor nullable. Only a pointer to one can be
// tested for null.
struct Zone {
  std::string name;
};

// Has one member for each kind of type the view must classify. The defaults matter too: a Robot
// left untouched has null references and an empty optional, which the rows on bare_subject use.
struct Robot {
  std::string name;
  std::string_view model;
  // This is a character type in C++, yet it has to count as a number: the row compares it with -3.
  int8_t level = 0;
  uint64_t serial = 0;
  float ratio = 0;
  Color color = Color::kRed;
  bool online = false;
  // The raw pointers own nothing, so what they refer to must outlive the record.
  const std::string* nickname = nullptr;
  std::shared_ptr<double> weight;
  std::optional<std::string> alias;
  // Two levels of pointer, to check that references are followed until a value is reached.
  const std::string* const* nickname_ref = nullptr;
  std::vector<int> counts;
  Zone zone;
  const Zone* current_zone = nullptr;
};

// Pairs each key with a pointer to member. The static list is built on the first call and lives to
// the end of the program, so subjects can share the returned reference. Order counts for repeated
// keys: "name" finds Robot::name, not the model listed under the same key at the end.
const std::vector<RecordMember<Robot>>& RobotView() {
  static const std::vector<RecordMember<Robot>> view = {
      Member("name", &Robot::name),     Member("model", &Robot::model),   Member("level", &Robot::level),
      Member("serial", &Robot::serial), Member("ratio", &Robot::ratio),   Member("color", &Robot::color),
      Member("online", &Robot::online), Member("nick", &Robot::nickname),  // a JSON key of its own
      Member("weight", &Robot::weight), Member("alias", &Robot::alias),   Member("nickRef", &Robot::nickname_ref),
      Member("counts", &Robot::counts), Member("zone", &Robot::zone),     Member("currentZone", &Robot::current_zone),
      Member("name", &Robot::model),  // a later member of the same key is never reached
  };
  return view;
}

TEST(RecordSubject, SeesMembersThroughTheDeclaredView) {
  const std::string nickname = "rob";
  // nickname_ref needs the address of a pointer, so the pointer has to be a variable of its own.
  const std::string* nickname_ptr = &nickname;
  const Zone lobby{"lobby"};
  Robot robot;
  robot.name = "r1";
  robot.model = "wc-2";
  robot.level = -3;
  // Rounds to 2^64 as a double, as does the literal in the row, so the two compare equal.
  robot.serial = std::numeric_limits<uint64_t>::max();
  // 0.5 is exact both as float and as double. A value such as 0.1f would widen to a double
  // different from 0.1, and an equality row would fail.
  robot.ratio = 0.5f;
  robot.color = Color::kBlue;
  robot.online = true;
  robot.nickname = &nickname;
  robot.weight = std::make_shared<double>(42.5);
  robot.nickname_ref = &nickname_ptr;
  robot.current_zone = &lobby;
  const RecordSubject<Robot> subject(&robot, RobotView());
  Robot bare;
  const RecordSubject<Robot> bare_subject(&bare, RobotView());

  // As in NameIs, the operator keeps its default and so compares for equality. The number builder
  // below does the same.
  const auto text = [](const char* field, const char* value) {
    StringCondition c;
    c.add_field_path(field);
    c.set_value(value);
    return c;
  };
  const auto number = [](const char* field, double value) {
    toolkit::api::NumberCondition c;
    c.add_field_path(field);
    c.set_value(value);
    return c;
  };
  // Needs only a field. A pointer or optional answers by whether it is empty, while a plain member
  // such as name is a mismatch.
  const auto null = [](const char* field) {
    toolkit::api::NullCondition c;
    c.add_field_path(field);
    return c;
  };
  struct Case {
    // Filter runs while the table is being built, so the temporary conditions need not be kept and
    // the loop only compares.
    FilterResult result;
    bool passes;
    const char* error;
  } cases[] = {
      {Filter(text("name", "r1"), subject), true, ""},
      {Filter(text("model", "wc-2"), subject), true, ""},
      {Filter(text("nick", "rob"), subject), true, ""},     // a reference is followed
      {Filter(text("nickRef", "rob"), subject), true, ""},  // repeatedly
      {Filter(text("nickname", "rob"), subject), false, "nickname is not a string type"},
      {Filter(text("nick", "rob"), bare_subject), false, "nick is not a string type"},
      {Filter(text("alias", "x"), subject), false, "alias is not a string type"},  // empty optional
      {Filter(number("level", -3), subject), true, ""},
      {Filter(number("serial", 18446744073709551615.0), subject), true, ""},
      {Filter(number("ratio", 0.5), subject), true, ""},
      {Filter(number("color", 4), subject), true, ""},
      {Filter(number("weight", 42.5), subject), true, ""},
      {Filter(number("online", 1), subject), false, "online is not a number type"},
      {Filter(number("counts", 0), subject), false, "counts is not a number type"},
      {Filter(text("zone", "lobby"), subject), false, "zone is not a string type"},
      {Filter(text("currentZone", "lobby"), subject), false, "currentZone is not a string type"},
      // The null condition looks at the reference itself.
      {Filter(null("nick"), subject), false, ""},
      {Filter(null("nick"), bare_subject), true, ""},
      {Filter(null("weight"), bare_subject), true, ""},
      {Filter(null("alias"), bare_subject), true, ""},
      {Filter(null("currentZone"), subject), false, ""},
      {Filter(null("name"), subject), false, "name is not a nullable type"},
      {Filter(null("zone"), subject), false, "zone is not a nullable type"},
  };
  // A row does not keep the field it tested, so a failure is identified by its index, counted from
  // zero.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result.passes, cases[i].passes) << "case " << i;
    EXPECT_EQ(cases[i].result.error.message(), cases[i].error) << "case " << i;
  }

  // An absent record has no fields.
  const RecordSubject<Robot> absent(nullptr, RobotView());
  // The view still lists "name", but with no record behind it the result is a mismatch, not a
  // crash.
  EXPECT_EQ(Filter(text("name", "r1"), absent).error.message(), "name is not a string type");
  // A whole tree against a record.
  Filtering filtering;
  LogicalOperator* node = filtering.mutable_operator_();
  *node->mutable_left_string_condition() = text("name", "r1");
  *node->mutable_right_number_condition() = number("weight", 42.5);
  // The tree code is the same as for messages: both leaves hold, the second by following the
  // shared pointer to 42.5.
  EXPECT_TRUE(Filter(&filtering, subject).passes);
}

}  // namespace
}  // namespace qv::query
