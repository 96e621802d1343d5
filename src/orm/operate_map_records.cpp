/*
 * Narrows the lists of maps and of map to zone relations by the ids present in their filters.
 * Relations are also selected by their soft-delete state, which maps are not. Without a filter
 * neither hook adds anything.
 */
#include "orm/operate_map_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListMap(const support::Context&, const manage_task_map::ListMapReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListMapReqFilter& filter = request.filter();
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListMapZoneRelation(const support::Context&,
                                                const manage_task_map::ListMapZoneRelationReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListMapZoneRelationReqFilter& filter = request.filter();
  if (filter.has_mapid()) query.Where(UuidEquals("map_id", filter.mapid()));
  if (filter.has_zoneid()) query.Where(UuidEquals("zone_id", filter.zoneid()));
  // Not guarded by a presence test: a filter that leaves isdeleted unset still selects by its
  // default, false.
  query.Where(SoftDeleted(filter.isdeleted()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
