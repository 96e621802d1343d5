/*
 * Turns cloud layouts into the text of the edit-layout document in two steps: ToEditLayout makes a
 * record with words for the enum values, and EditDocumentYaml builds a node tree from the records
 * and emits it. Coordinates are copied as they stand, so a flip to image rows has to happen before
 * the conversion.
 */
#include "taskmanager/render/edit_layout_yaml.h"

#include <utility>

#include "support/uuid.h"
#include "taskmanager/yaml/emitter.h"

namespace qv::taskmanager {
namespace {

YamlNode PoseNode(const pose::Pose& pose) {
  YamlNode node = YamlNode::Mapping();
  node.Add("x", YamlNode::Double(pose.x()));
  node.Add("y", YamlNode::Double(pose.y()));
  node.Add("yaw", YamlNode::Double(pose.yaw()));
  return node;
}

// The flag is needed because reading an absent protobuf message gives a default pose, which would
// otherwise be written as x 0, y 0, yaw 0.
YamlNode OptionalPose(bool present, const pose::Pose& pose) { return present ? PoseNode(pose) : YamlNode::Null(); }

YamlNode PoseList(const google::protobuf::RepeatedPtrField<pose::Pose>& poses) {
  YamlNode node = YamlNode::Sequence();
  for (const pose::Pose& pose : poses) node.Append(PoseNode(pose));
  return node;
}

YamlNode LayoutNode(const robot_api_server::EditLayout& layout) {
  YamlNode node = YamlNode::Mapping();
  node.Add("id", YamlNode::String(layout.id()));
  node.Add("order", YamlNode::Integer(layout.order()));
  node.Add("type", YamlNode::String(layout.type()));
  node.Add("desctype", YamlNode::String(layout.desc_type()));
  node.Add("startpoint", OptionalPose(layout.has_start_point(), layout.start_point()));
  node.Add("endpoint", OptionalPose(layout.has_end_point(), layout.end_point()));
  node.Add("rectangle", PoseList(layout.rectangle()));
  node.Add("radius", YamlNode::Float(layout.radius()));
  node.Add("points", PoseList(layout.points()));
  // The document's records carry no uuid.
  node.Add("uuid", YamlNode::Null());
  node.Add("name", YamlNode::String(layout.name()));
  return node;
}

}  // namespace

std::optional<std::string> EditLayoutTypeWord(int type) {
  switch (type) {
    case manage_task_map::erase: return "erase";
    case manage_task_map::forbidden: return "forbidden";
    case manage_task_map::uncleanable: return "uncleanable";
    case manage_task_map::temporaryDocking: return "temporaryDocking";
    case manage_task_map::liftDocking: return "liftDocking";
    // Has a space, unlike the enum name, so the words cannot be derived from the enum names.
    case manage_task_map::narrowCorridor: return "narrow corridor";
    // None drops the layout, while the empty word below keeps it in the document with an empty
    // type.
    case manage_task_map::liftArea: return std::nullopt;
    default: return "";
  }
}

std::string EditLayoutDescTypeWord(int desc_type) {
  switch (desc_type) {
    case manage_task_map::circle: return "circle";
    case manage_task_map::block: return "block";
    case manage_task_map::virtualWall: return "virtualWall";
    default: return "";
  }
}

absl::StatusOr<std::optional<robot_api_server::EditLayout>> ToEditLayout(const manage_task_map::EditLayouts& layout) {
  // The id is checked before the type, so a lift area with a bad id is an error too, not left out.
  absl::StatusOr<support::UUID> id = support::ToUUID(layout.has_id() ? &layout.id() : nullptr);
  if (!id.ok()) return id.status();
  std::optional<std::string> type = EditLayoutTypeWord(layout.type());
  if (!type) return std::nullopt;
  robot_api_server::EditLayout out;
  out.set_id(id->ToString());
  out.set_order(layout.order());
  out.set_type(*type);
  out.set_desc_type(EditLayoutDescTypeWord(layout.desc_type()));
  // mutable_ creates the message, so an absent pose must be skipped or it would be written as
  // zeros instead of null.
  if (layout.has_start_point()) *out.mutable_start_point() = layout.start_point();
  if (layout.has_end_point()) *out.mutable_end_point() = layout.end_point();
  *out.mutable_rectangle() = layout.rectangle().poses();
  out.set_radius(layout.radius());
  *out.mutable_points() = layout.points().poses();
  out.set_name(layout.name());
  return out;
}

std::string EditDocumentYaml(const std::vector<robot_api_server::EditLayout>& layouts) {
  // With no layouts the key still stands, over an empty list.
  YamlNode list = YamlNode::Sequence();
  for (const robot_api_server::EditLayout& layout : layouts) list.Append(LayoutNode(layout));
  YamlNode document = YamlNode::Mapping();
  document.Add("editlayout", std::move(list));
  return EmitYaml(document);
}

}  // namespace qv::taskmanager
