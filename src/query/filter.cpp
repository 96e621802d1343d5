// Evaluation of the expression tree: the Filtering root and the logical
// nodes, dispatching each slot to the member it holds.
#include "query/filter.h"

#include "query/filter_errors.h"

namespace qv::query {
namespace {

using google::protobuf::Message;
using google::protobuf::OneofDescriptor;
using toolkit::api::Filtering;
using toolkit::api::LogicalOperator;

FilterResult Failure(absl::Status error) { return {false, std::move(error)}; }

// The overload of Filter is chosen by the cast type. For a LogicalOperator it leads back into
// EvaluateSlot, which is how nested expressions are walked. The result is written only on a match.
template <typename Kind>
bool Holds(const Message& member, const FilterSubject& subject, FilterResult* result) {
  const auto* typed = dynamic_cast<const Kind*>(&member);
  if (typed != nullptr) *result = Filter(*typed, subject);
  return typed != nullptr;
}

// Evaluates `member` when it is one of `Kinds`.
template <typename... Kinds>
FilterResult EvaluateMember(const Message& member, const FilterSubject& subject) {
  FilterResult result;
  // The fold stops at the first kind that matches, so one member is evaluated at most once.
  if (!(Holds<Kinds>(member, subject, &result) || ...)) {
    return Failure(NotImplementedError(member.GetDescriptor()->full_name()));
  }
  return result;
}

// Evaluates what `slot` of `owner` holds. An empty slot, and a member kind
// with no evaluation, give the not-implemented error.
FilterResult EvaluateSlot(const Message& owner, const OneofDescriptor& slot, const FilterSubject& subject) {
  const auto* reflection = owner.GetReflection();
  const auto* field = reflection->GetOneofFieldDescriptor(owner, &slot);
  if (field == nullptr) return Failure(NotImplementedError(kNilTypeName));
  return EvaluateMember<LogicalOperator, toolkit::api::StringCondition, toolkit::api::NumberCondition,
                        toolkit::api::NullCondition, toolkit::api::StringArrayCondition,
                        toolkit::api::NumberArrayCondition>(reflection->GetMessage(owner, field), subject);
}

// The lookup is dereferenced unchecked, so the name must be a oneof of that descriptor.
const OneofDescriptor& Slot(const google::protobuf::Descriptor* descriptor, const char* name) {
  return *descriptor->FindOneofByName(name);
}

}  // namespace

FilterResult Filter(const Filtering* filtering, const FilterSubject& subject) {
  static const OneofDescriptor& kRoot = Slot(Filtering::descriptor(), "root");
  if (filtering == nullptr) return {true, absl::OkStatus()};
  // This comes before the root is read, so a Matcher also receives a filter whose root is empty,
  // which EvaluateSlot would turn into an error. A null filter has passed already, without asking
  // it.
  if (const auto* matcher = dynamic_cast<const Matcher*>(&subject)) return matcher->Match(*filtering);
  return EvaluateSlot(*filtering, kRoot, subject);
}

FilterResult Filter(const LogicalOperator& node, const FilterSubject& subject) {
  static const OneofDescriptor& kLeft = Slot(LogicalOperator::descriptor(), "left");
  static const OneofDescriptor& kRight = Slot(LogicalOperator::descriptor(), "right");
  FilterResult left = EvaluateSlot(node, kLeft, subject);
  // An error is passed on as a failure and never negated.
  if (!left.error.ok()) return Failure(std::move(left.error));
  const bool negate = node.is_negative();
  // A false left operand settles AND as false, and false after negation equals the flag itself; a
  // true one settles OR as the opposite. The right slot is then not looked at, so an empty slot or
  // a type mismatch there goes unreported.
  if (node.type() == LogicalOperator::AND && !left.passes) return {negate, absl::OkStatus()};
  if (node.type() == LogicalOperator::OR && left.passes) return {!negate, absl::OkStatus()};
  FilterResult right = EvaluateSlot(node, kRight, subject);
  if (!right.error.ok()) return Failure(std::move(right.error));
  // The right operand alone decides here, as in true AND right or false OR right. Comparing with
  // the flag flips it when set: a passing right operand under negation gives false.
  return {right.passes != negate, absl::OkStatus()};
}

}  // namespace qv::query
