// The expression-slot setters: which member a value selects, that the slot
// takes the value over, and what they refuse.
#include "query/filter_setters.h"

#include <functional>
#include <memory>

#include <google/protobuf/dynamic_message.h>
#include <gtest/gtest.h>

#include "query/filter.h"
#include "query/message_subject.h"
#include "utils/uuid.pb.h"

namespace qv::query {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using toolkit::api::Filtering;
using toolkit::api::LogicalOperator;

// One slot of a fresh owner, seen through reflection.
struct SlotUnderTest {
  // Name of the oneof group in the owner. SetMember looks it up by this string, and the refusal
  // test uses it as a key for the slot's title.
  const char* name;
  const char* prefix;  // of its member fields
  // Owner and value are passed as plain Message so that slots of different owner types fit in one
  // table. Ownership of the value moves into the call.
  std::function<absl::Status(Message&, std::unique_ptr<Message>)> set;
  // Kept apart from set so that a literal nullptr reaches the setter, which is a different call
  // from passing a unique_ptr that happens to be null.
  std::function<absl::Status(Message&, std::nullptr_t)> clear;
  // Must make the type that set and clear cast to. Using one slot's owner with another slot's
  // functions would make the static_cast invalid whenever the types differ.
  std::function<std::unique_ptr<Message>()> owner;
};

std::vector<SlotUnderTest> Slots() {
  return {
      {"root", "",
       [](Message& m, std::unique_ptr<Message> v) { return SetRoot(static_cast<Filtering&>(m), std::move(v)); },
       [](Message& m, std::nullptr_t) { return SetRoot(static_cast<Filtering&>(m), nullptr); },
       [] { return std::make_unique<Filtering>(); }},
      {"left", "left_",
       [](Message& m, std::unique_ptr<Message> v) { return SetLeft(static_cast<LogicalOperator&>(m), std::move(v)); },
       [](Message& m, std::nullptr_t) { return SetLeft(static_cast<LogicalOperator&>(m), nullptr); },
       [] { return std::make_unique<LogicalOperator>(); }},
      {"right", "right_",
       [](Message& m, std::unique_ptr<Message> v) { return SetRight(static_cast<LogicalOperator&>(m), std::move(v)); },
       [](Message& m, std::nullptr_t) { return SetRight(static_cast<LogicalOperator&>(m), nullptr); },
       [] { return std::make_unique<LogicalOperator>(); }},
  };
}

// Returns the field currently selected in the group, or null when the group is empty. The slot
// name must be a oneof of the owner's type, as the lookup result is passed on unchecked.
const FieldDescriptor* SetMember(const Message& owner, const char* slot) {
  return owner.GetReflection()->GetOneofFieldDescriptor(owner, owner.GetDescriptor()->FindOneofByName(slot));
}

TEST(SlotSetters, EvaluableKindsBecomeTheirMemberWithoutACopy) {
  struct Kind {
    std::function<std::unique_ptr<Message>()> make;
    const char* member;  // without the slot's prefix
  } kinds[] = {
      {[] { return std::make_unique<LogicalOperator>(); }, "operator"},
      {[] { return std::make_unique<toolkit::api::StringCondition>(); }, "string_condition"},
      {[] { return std::make_unique<toolkit::api::NumberCondition>(); }, "number_condition"},
      {[] { return std::make_unique<toolkit::api::NullCondition>(); }, "null_condition"},
      {[] { return std::make_unique<toolkit::api::StringArrayCondition>(); }, "string_array_condition"},
      {[] { return std::make_unique<toolkit::api::NumberArrayCondition>(); }, "number_array_condition"},
  };
  for (const auto& slot : Slots()) {
    for (const auto& kind : kinds) {
      auto owner = slot.owner();
      std::unique_ptr<Message> value = kind.make();
      // The address is noted before the move, since the unique_ptr is empty afterwards.
      const Message* given = value.get();
      ASSERT_TRUE(slot.set(*owner, std::move(value)).ok());
      const FieldDescriptor* member = SetMember(*owner, slot.name);
      ASSERT_NE(member, nullptr) << slot.name << " " << kind.member;
      // Member names are the prefix plus the kind: a LogicalOperator in the left slot lands in
      // "left_operator", and in the root slot simply in "operator".
      EXPECT_EQ(member->name(), std::string(slot.prefix) + kind.member);
      // The same address shows that the slot adopted the object itself. A copy would compare equal
      // in content but live elsewhere.
      EXPECT_EQ(&owner->GetReflection()->GetMessage(*owner, member), given) << member->name();
    }
  }
}

// Having a field for a kind is not enough: LogicalOperator has members for NormalCondition, yet
// the setters turn it away because it cannot be evaluated.
TEST(SlotSetters, RefuseOtherKindsAndLeaveTheSlotAlone) {
  struct Refused {
    std::function<std::unique_ptr<Message>()> make;
    const char* type;
  } refused[] = {
      {[] { return std::make_unique<toolkit::api::NormalCondition>(); }, "toolkit.api.NormalCondition"},
      {[] { return std::make_unique<toolkit::api::NormalArrayCondition>(); }, "toolkit.api.NormalArrayCondition"},
      {[] { return std::make_unique<utils::UUID>(); }, "utils.UUID"},
      {[] { return std::make_unique<Filtering>(); }, "toolkit.api.Filtering"},
  };
  // The error names the slot with a capital letter. A slot added to Slots() needs an entry here
  // too, or at() throws.
  const std::map<std::string, std::string> titles = {{"root", "Root"}, {"left", "Left"}, {"right", "Right"}};
  for (const auto& slot : Slots()) {
    for (const auto& r : refused) {
      auto owner = slot.owner();
      // The slot is filled first so that "left alone" can be observed. With an empty slot, a
      // refusal that also cleared it would look the same.
      ASSERT_TRUE(slot.set(*owner, std::make_unique<toolkit::api::NullCondition>()).ok());
      absl::Status status = slot.set(*owner, r.make());
      // The text says "Filtering." even for slots of a LogicalOperator: a UUID offered to the left
      // slot gives "Filtering.Left cannot be assigned to type utils.UUID".
      EXPECT_EQ(status.message(), "Filtering." + titles.at(slot.name) + " cannot be assigned to type " + r.type);
      const FieldDescriptor* member = SetMember(*owner, slot.name);
      ASSERT_NE(member, nullptr);
      // Compares message types rather than field names, so one check holds for all three prefixes.
      EXPECT_EQ(member->message_type(), toolkit::api::NullCondition::descriptor());
    }
  }
  // A typed null of a refused kind is refused all the same.
  Filtering filtering;
  // There is no object to ask for its type, so the name in the message has to come from the
  // pointer's static type.
  EXPECT_EQ(SetRoot(filtering, std::unique_ptr<toolkit::api::NormalCondition>()).message(),
            "Filtering.Root cannot be assigned to type toolkit.api.NormalCondition");
}

// Three kinds of null are told apart. A literal nullptr and a null pointer to plain Message carry
// no kind and empty the slot, while a null pointer to a concrete condition still says which member
// to select.
TEST(SlotSetters, NoValueEmptiesTheSlotAndATypedNullSelectsItsMember) {
  for (const auto& slot : Slots()) {
    auto owner = slot.owner();
    ASSERT_TRUE(slot.set(*owner, std::make_unique<toolkit::api::NullCondition>()).ok());
    ASSERT_TRUE(slot.clear(*owner, nullptr).ok());
    EXPECT_EQ(SetMember(*owner, slot.name), nullptr) << slot.name;
    // Filled again because the slot is already empty at this point, and the next check would
    // otherwise succeed without the setter doing anything.
    ASSERT_TRUE(slot.set(*owner, std::make_unique<toolkit::api::NullCondition>()).ok());
    ASSERT_TRUE(slot.set(*owner, std::unique_ptr<Message>()).ok());
    EXPECT_EQ(SetMember(*owner, slot.name), nullptr) << slot.name;
  }

  // A null StringCondition selects string_condition with an empty condition,
  // which evaluates (as a mismatch: it names no field) without a crash.
  Filtering filtering;
  auto held = std::make_unique<toolkit::api::StringCondition>();
  // Gives the old condition visible content. The typed null must replace it, so the value read
  // back below is empty although the selected member is the same.
  held->set_value("kept?");
  ASSERT_TRUE(SetRoot(filtering, std::move(held)).ok());
  ASSERT_TRUE(SetRoot(filtering, std::unique_ptr<toolkit::api::StringCondition>()).ok());
  ASSERT_TRUE(filtering.has_string_condition());
  EXPECT_EQ(filtering.string_condition().value(), "");
  utils::UUID subject;
  // The condition has no path, hence the leading space in the message. What the subject is does
  // not matter.
  EXPECT_EQ(Filter(&filtering, MessageSubject(&subject)).error.message(), " is not a string type");
}

TEST(SlotSetters, LeftAndRightAreIndependent) {
  LogicalOperator node;
  ASSERT_TRUE(SetLeft(node, std::make_unique<toolkit::api::NullCondition>()).ok());
  ASSERT_TRUE(SetRight(node, std::make_unique<toolkit::api::StringCondition>()).ok());
  // Replaces the null condition on the left. The groups are separate, so this switches only the
  // left member, and the string condition on the right survives this and the clearing below.
  ASSERT_TRUE(SetLeft(node, std::make_unique<toolkit::api::NumberCondition>()).ok());
  EXPECT_TRUE(node.has_left_number_condition());
  EXPECT_TRUE(node.has_right_string_condition());
  ASSERT_TRUE(SetLeft(node, nullptr).ok());
  EXPECT_EQ(node.left_case(), LogicalOperator::LEFT_NOT_SET);
  EXPECT_TRUE(node.has_right_string_condition());
}

TEST(SlotSetters, ADynamicMessageOfAnEvaluableKindIsCopiedIn) {
  // Declared before the message because objects made from a factory's prototypes must not outlive
  // the factory.
  google::protobuf::DynamicMessageFactory factory;
  // This has the descriptor of StringCondition but is not an instance of the generated class. The
  // slot cannot adopt it as one, so here the setter copies the content, unlike the generated kinds
  // above.
  std::unique_ptr<Message> dynamic(factory.GetPrototype(toolkit::api::StringCondition::descriptor())->New());
  // A dynamic message has no generated setters, so the value goes in through reflection, with the
  // field taken from the message's own descriptor.
  dynamic->GetReflection()->SetString(dynamic.get(), dynamic->GetDescriptor()->FindFieldByName("value"), "abc");
  Filtering filtering;
  ASSERT_TRUE(SetRoot(filtering, std::move(dynamic)).ok());
  ASSERT_TRUE(filtering.has_string_condition());
  EXPECT_EQ(filtering.string_condition().value(), "abc");
}

}  // namespace
}  // namespace qv::query
