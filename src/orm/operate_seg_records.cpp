/*
 * Narrows the lists of segs and of their relations to points of interest. The seg filter must name
 * ids, while each id in the relation filter is optional.
 */
#include "orm/operate_seg_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListSeg(const support::Context&, const manage_task_map::ListSegReq& request, Query query) {
  if (!request.has_filter()) return query;
  return WhereRequiredIdsIn(std::move(query), "id", request.filter().has_ids(), request.filter().ids());
}

absl::StatusOr<Query> BeforeListSegPoiRelation(const support::Context&,
                                               const manage_task_map::ListSegPoiRelationReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListSegPoiRelationReqFilter& filter = request.filter();
  if (filter.has_poiid()) query.Where(UuidEquals("poi_id", filter.poiid()));
  if (filter.has_segid()) query.Where(UuidEquals("seg_id", filter.segid()));
  // Added for every filter, so an unset isdeleted still selects by its default value.
  query.Where(SoftDeleted(filter.isdeleted()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
