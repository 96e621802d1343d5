/*
 * Connects the map and map to zone relation messages with their tables and declares their list
 * hooks.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_map.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_map.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateMapTables[] = {
    {"manage_task_map.MapData", "map_data"},
    {"manage_task_map.MapZoneRelation", "map_zone_relations"},
};

using MapDataORM = Orm<manage_task_map::MapData>;
using MapZoneRelationORM = Orm<manage_task_map::MapZoneRelation>;

absl::StatusOr<Query> BeforeListMap(const support::Context& context, const manage_task_map::ListMapReq& request,
                                    Query query);
// Any filter, even an empty one, adds the soft-delete condition; only a request without a filter
// lists relations regardless of that state.
absl::StatusOr<Query> BeforeListMapZoneRelation(const support::Context& context,
                                                const manage_task_map::ListMapZoneRelationReq& request, Query query);

}  // namespace qv::orm
