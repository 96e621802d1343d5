/*
 * Limits a filtered list to the named ids whose ensure_delete is false, and passes a request
 * without a filter through unchanged.
 */
#include "orm/operate_compartment_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListCompartmentData(const support::Context&,
                                                const manage_task_map::ListCompartmentDataReq& request, Query query) {
  if (!request.has_filter()) return query;
  absl::StatusOr<Query> listed =
      WhereRequiredIdsIn(std::move(query), "id", request.filter().has_ids(), request.filter().ids());
  // A failed result holds no query, so it must leave before the next condition is added.
  if (!listed.ok()) return listed;
  listed->Where("ensure_delete = ?", {false});
  return std::move(*listed).Checked();
}

}  // namespace qv::orm
