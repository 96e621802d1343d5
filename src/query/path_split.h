#pragma once
// Splits a field path text into its segments.
#include <string_view>
#include <vector>

#include "absl/types/span.h"

namespace qv::query {

// Splits at the first of `delimiters`, "." when none is given. Adjacent
// delimiters give an empty segment between them, a leading or trailing one an
// empty first or last segment; a text without the delimiter is one segment.
// An empty delimiter splits into whole UTF-8 sequences, each invalid byte
// standing alone.
std::vector<std::string_view> SplitPath(std::string_view text, absl::Span<const std::string_view> delimiters);

}  // namespace qv::query
