/*
 * Limits a list of points of interest to the filter's ids, or leaves it whole without a filter.
 */
#include "orm/operate_poi_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListPoi(const support::Context&, const manage_task_map::ListPoiReq& request, Query query) {
  if (!request.has_filter()) return query;
  return WhereRequiredIdsIn(std::move(query), "id", request.filter().has_ids(), request.filter().ids());
}

}  // namespace qv::orm
