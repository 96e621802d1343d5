/*
 * Splits a path into segments and walks nested maps keyed by segment, one map per level. Adding
 * creates nodes on the way down, while deleting and finding share a walk that stops one level
 * above the last segment and creates none. Listing goes the other way, rebuilding dotted paths
 * from the names stored in the nodes.
 */
#include "query/field_selection.h"

#include "absl/strings/str_join.h"
#include "query/path_split.h"

namespace qv::query {
namespace {

using FieldMap = google::protobuf::Map<std::string, toolkit::api::Field>;
using toolkit::api::Field;
using toolkit::api::FieldSelection;

// The map that holds the path's last segment, walking the segments before
// it; null when one of them is missing.
template <typename Map, typename Subs>
Map* ParentMap(Map* map, const std::vector<std::string_view>& segments, Subs subs) {
  // For a.b.c this follows a and b and returns b's sub-map, where c is still to be looked up; a
  // single segment returns the top map.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
    auto it = map->find(std::string(segments[i]));
    if (it == map->end()) return nullptr;
    map = subs(it->second);
  }
  return map;
}

void CollectLeaves(const FieldMap& map, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& [key, field] : map) {
    // Only nodes without sub-nodes are listed, so adding a and then a.b lists a.b alone.
    if (field.subs().empty()) {
      out.push_back(prefix + field.name());
    } else {
      CollectLeaves(field.subs(), prefix + field.name() + ".", out);
    }
  }
}

}  // namespace

void Add(FieldSelection& selection, std::string_view path, absl::Span<const std::string_view> delimiters) {
  if (path.empty()) return;
  FieldMap* map = selection.mutable_fields();
  Field* node = nullptr;
  for (std::string_view segment : SplitPath(path, delimiters)) {
    if (node != nullptr) map = node->mutable_subs();
    // An existing node is left as it is, so its sub-nodes survive. A new one needs its name set,
    // because CollectLeaves prints the name and not the key.
    auto [it, inserted] = map->insert({std::string(segment), Field()});
    if (inserted) it->second.set_name(std::string(segment));
    node = &it->second;
  }
}

bool Delete(FieldSelection& selection, std::string_view path, absl::Span<const std::string_view> delimiters) {
  if (path.empty()) return false;
  const std::vector<std::string_view> segments = SplitPath(path, delimiters);
  FieldMap* map = ParentMap(selection.mutable_fields(), segments, [](Field& f) { return f.mutable_subs(); });
  return map != nullptr && map->erase(std::string(segments.back())) > 0;
}

// The result points into the selection's own map, so it dangles once that node is deleted.
const Field* Get(const FieldSelection& selection, std::string_view path,
                 absl::Span<const std::string_view> delimiters) {
  if (path.empty()) return nullptr;
  const std::vector<std::string_view> segments = SplitPath(path, delimiters);
  const FieldMap* map = ParentMap(&selection.fields(), segments, [](const Field& f) { return &f.subs(); });
  if (map == nullptr) return nullptr;
  auto it = map->find(std::string(segments.back()));
  return it == map->end() ? nullptr : &it->second;
}

std::vector<std::string> AllFieldStrings(const FieldSelection& selection) {
  std::vector<std::string> paths;
  CollectLeaves(selection.fields(), "", paths);
  return paths;
}

std::string ToText(const FieldSelection& selection) { return absl::StrJoin(AllFieldStrings(selection), ","); }

}  // namespace qv::query
