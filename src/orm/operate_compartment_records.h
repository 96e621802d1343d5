#pragma once
// ORM records and list hook of "cloud/operate_compartment.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_compartment.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateCompartmentTables[] = {
    {"manage_task_map.CompartmentData", "compartment_data"},
    {"manage_task_map.TrackData", "track_data"},
};

using CompartmentDataORM = Orm<manage_task_map::CompartmentData>;
using TrackDataORM = Orm<manage_task_map::TrackData>;

// The listed records that are not finally deleted; fails with "ids is empty"
// when a filter names no id. Track lists have no hook.
absl::StatusOr<Query> BeforeListCompartmentData(const support::Context& context,
                                                const manage_task_map::ListCompartmentDataReq& request, Query query);

}  // namespace qv::orm
