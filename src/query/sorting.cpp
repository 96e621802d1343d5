/*
 * Tests sort directions and renders sorting and searching as text, the text of a sorting being
 * built from that of its criteria.
 */
#include "query/sorting.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "messages/enum_text.h"

namespace qv::query {

using toolkit::api::SortCriteria;

bool IsAsc(const SortCriteria& criteria) { return criteria.order() == SortCriteria::ASC; }

bool IsDesc(const SortCriteria& criteria) { return criteria.order() == SortCriteria::DESC; }

std::string ToText(const SortCriteria& criteria) {
  // The space is written even when the tag is empty.
  return absl::StrCat(criteria.tag(), " ", messages::EnumText(criteria.order()));
}

std::string ToText(const toolkit::api::Sorting& sorting) {
  // The separator stands between criteria only, as in "a ASC, b DESC".
  return absl::StrJoin(sorting.criterias(), ", ",
                       [](std::string* out, const SortCriteria& criteria) { out->append(ToText(criteria)); });
}

std::string ToText(const toolkit::api::Searching& searching) { return searching.query(); }

}  // namespace qv::query
