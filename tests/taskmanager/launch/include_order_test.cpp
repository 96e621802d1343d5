// Support headers included first change nothing in the headers after them:
// no name of the support library hides a schema package. The checks are
// made as this file compiles, in this include order.
#include "support/file_md5.h"
#include "support/uuid.h"
#include "support/cleaned_area.h"
#include "taskmanager/launch/task_launch.h"

#include <type_traits>

namespace qv::taskmanager {
namespace {

// The schema's UUID message, not a support type of the same name.
static_assert(std::is_same_v<decltype(support::ToPbUUID(support::UUID())), ::utils::UUID>);
// The schema's pose message, not the grid cell of the cleaned area.
static_assert(std::is_same_v<decltype(&IsPoseEmpty), bool (*)(const ::pose::Pose&)>);

}  // namespace
}  // namespace qv::taskmanager
