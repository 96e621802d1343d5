#pragma once
// The page a list asks for, and the marks that no more records follow. An
// absent message reads as all defaults.
#include <cstdint>
#include <string_view>

#include "absl/types/span.h"
#include "query/collection_operators.pb.h"

namespace qv::query {

// The page token "null": in a request, the first page; in a response, the
// mark that no more records follow, as is the offset 2^30.
inline constexpr std::string_view kNullPageToken = "null";
inline constexpr int32_t kNoMoreOffset = int32_t{1} << 30;
// The page size when neither the request nor the caller gives one.
inline constexpr int32_t kDefaultPageLimit = 1000;

// True for the token "null" or the offset 0.
bool FirstPage(const toolkit::api::Pagination* pagination);

// The request's limit when it is not 0 (even negative), else the first of
// `defaults` when it is positive, else 1000.
int32_t DefaultLimit(const toolkit::api::Pagination* pagination, absl::Span<const int32_t> defaults = {});

void SetLastToken(toolkit::api::PageInfo& page_info);
void SetLastOffset(toolkit::api::PageInfo& page_info);
// True when either mark is set.
bool NoMore(const toolkit::api::PageInfo* page_info);

}  // namespace qv::query
