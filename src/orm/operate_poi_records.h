#pragma once
// ORM record and list hook of "cloud/operate_poi.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_poi.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperatePoiTables[] = {
    {"manage_task_map.PointOfInterest", "point_of_interests"},
};

using PointOfInterestORM = Orm<manage_task_map::PointOfInterest>;

// Fails with "ids is empty" when a filter names no id.
absl::StatusOr<Query> BeforeListPoi(const support::Context& context, const manage_task_map::ListPoiReq& request,
                                    Query query);

}  // namespace qv::orm
