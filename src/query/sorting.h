#pragma once
// Sort directions and the text forms of sorting and searching.
#include <string>

#include "query/collection_operators.pb.h"

namespace qv::query {

// An order number that the enum does not list is neither.
bool IsAsc(const toolkit::api::SortCriteria& criteria);
bool IsDesc(const toolkit::api::SortCriteria& criteria);

// "created_at DESC"; an unlisted order as its number ("created_at 7").
std::string ToText(const toolkit::api::SortCriteria& criteria);
// The criteria's texts joined with ", "; empty without criteria.
std::string ToText(const toolkit::api::Sorting& sorting);
// The query text as it is.
std::string ToText(const toolkit::api::Searching& searching);

}  // namespace qv::query
