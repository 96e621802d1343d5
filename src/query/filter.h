#pragma once
// In-memory evaluation of a filter expression against one object. Each
// evaluation reads the filter and the object, changes neither and keeps no
// state, so it may run concurrently with other reads.
//
//   qv::query::FilterResult r = qv::query::Filter(&request.filter(), qv::query::MessageSubject(&task));
//   if (!r.error.ok()) ... else if (r.passes) ...
#include "query/collection_operators.pb.h"
#include "query/filter_subject.h"

namespace qv::query {

// An absent filter passes every object. A subject that is also a Matcher
// decides alone; otherwise the root slot is evaluated.
FilterResult Filter(const toolkit::api::Filtering* filtering, const FilterSubject& subject);

// AND and OR evaluate the right operand only when the left one does not
// decide; any other connective leaves it to the right operand. is_negative
// negates the node's combined result.
FilterResult Filter(const toolkit::api::LogicalOperator& node, const FilterSubject& subject);

// Conditions name their field by the first element of the path alone. The
// field's kind is checked before the operator.
FilterResult Filter(const toolkit::api::StringCondition& condition, const FilterSubject& subject);
FilterResult Filter(const toolkit::api::NumberCondition& condition, const FilterSubject& subject);
FilterResult Filter(const toolkit::api::NullCondition& condition, const FilterSubject& subject);
FilterResult Filter(const toolkit::api::StringArrayCondition& condition, const FilterSubject& subject);
FilterResult Filter(const toolkit::api::NumberArrayCondition& condition, const FilterSubject& subject);

}  // namespace qv::query
