/*
 * Limits a list of edit layouts to the ids in the filter; a request without a filter keeps its
 * query unchanged.
 */
#include "orm/operate_edit_layout_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListEditLayout(const support::Context&, const manage_task_map::ListEditLayoutReq& request,
                                           Query query) {
  if (!request.has_filter()) return query;
  return WhereRequiredIdsIn(std::move(query), "id", request.filter().has_ids(), request.filter().ids());
}

}  // namespace qv::orm
