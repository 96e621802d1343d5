/*
 * Reads page requests with fallbacks for absent messages and limits, and sets and recognizes the
 * marks that end a list.
 */
#include "query/paging.h"

namespace qv::query {

using toolkit::api::PageInfo;
using toolkit::api::Pagination;

bool FirstPage(const Pagination* pagination) {
  if (pagination == nullptr) return true;
  return pagination->page_token() == kNullPageToken || pagination->offset() == 0;
}

int32_t DefaultLimit(const Pagination* pagination, absl::Span<const int32_t> defaults) {
  if (pagination != nullptr && pagination->limit() != 0) return pagination->limit();
  // Later defaults are not looked at: {0, 50} gives 1000, not 50.
  if (!defaults.empty() && defaults.front() > 0) return defaults.front();
  return kDefaultPageLimit;
}

void SetLastToken(PageInfo& page_info) { page_info.set_page_token(std::string(kNullPageToken)); }

void SetLastOffset(PageInfo& page_info) { page_info.set_offset(kNoMoreOffset); }

bool NoMore(const PageInfo* page_info) {
  // An absent message carries no mark, so more records may follow.
  if (page_info == nullptr) return false;
  return page_info->offset() == kNoMoreOffset || page_info->page_token() == kNullPageToken;
}

}  // namespace qv::query
