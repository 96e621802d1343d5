#pragma once
// The edit-layout document "editlayout.yaml": a zone's edit layouts, all but
// the lift areas, with their type and shape as words.
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "cloud/map_types.pb.h"
#include "cloud/operate_edit_layout.pb.h"

namespace qv::taskmanager {

// "erase", "forbidden", "uncleanable", "temporaryDocking", "liftDocking",
// "narrow corridor"; none for a lift area (left out of the document);
// empty for any other value.
std::optional<std::string> EditLayoutTypeWord(int type);
// "circle", "block", "virtualWall"; empty for any other value.
std::string EditLayoutDescTypeWord(int desc_type);

// The document's record of a cloud layout; none for a lift area. A layout
// id that is not a valid UUID is an error.
absl::StatusOr<std::optional<robot_api_server::EditLayout>> ToEditLayout(const manage_task_map::EditLayouts& layout);

// The document: the key "editlayout" and the list, each element with every
// key in field order; absent poses and the absent uuid are null.
std::string EditDocumentYaml(const std::vector<robot_api_server::EditLayout>& layouts);

}  // namespace qv::taskmanager
