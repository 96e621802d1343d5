#pragma once
// The name tree of a FieldSelection: selecting, finding and removing paths,
// and listing the selected leaf paths. A path is one text whose segments are
// separated by the first of `delimiters` ("." when none is given).
//
//   qv::query::Add(selection, "a.b.c");
//   qv::query::Add(selection, "a/d", {"/"});
//   qv::query::ToText(selection);  // "a.b.c,a.d" in some order
#include <string>
#include <string_view>
#include <vector>

#include "absl/types/span.h"
#include "query/collection_operators.pb.h"

namespace qv::query {

// Selects the path, creating the nodes it lacks; nodes already there keep
// what is below them. An empty path selects nothing.
void Add(toolkit::api::FieldSelection& selection, std::string_view path,
         absl::Span<const std::string_view> delimiters = {});

// Removes the path's last node with everything below it; its parent stays,
// and counts as a leaf once it has no sub-nodes. False when the path is not
// in the tree.
bool Delete(toolkit::api::FieldSelection& selection, std::string_view path,
            absl::Span<const std::string_view> delimiters = {});

// The node at the path, or null.
const toolkit::api::Field* Get(const toolkit::api::FieldSelection& selection, std::string_view path,
                               absl::Span<const std::string_view> delimiters = {});

// Every selected leaf path once, its segments joined with ".", in no
// defined order.
std::vector<std::string> AllFieldStrings(const toolkit::api::FieldSelection& selection);

// AllFieldStrings joined with ",".
std::string ToText(const toolkit::api::FieldSelection& selection);

}  // namespace qv::query
