/*
 * Narrows the list of up and down sync tasks by the one condition that the filter selects. The
 * condition picks both the column and the filter field, and a required field that is missing ends
 * the call with an error instead of an unfiltered list.
 */
#include "orm/operate_updown_sync_task_records.h"

#include "orm/conditions.h"

namespace qv::orm {
namespace {

// "<column> = ?" bound to the raw bytes of an id that the filter must give.
absl::StatusOr<Query> WhereRequiredIdEquals(Query query, const std::string& column, bool present, const utils::UUID& id,
                                            absl::string_view absent) {
  // Only presence is tested; the bytes of the id are not examined.
  if (!present) return absl::InvalidArgumentError(absent);
  // The column name becomes part of the SQL text, so callers must pass a fixed name, as both do
  // below; only the id is bound.
  query.Where(column + " = ?", {Bytes{id.uuid()}});
  return std::move(query).Checked();
}

}  // namespace

absl::StatusOr<Query> BeforeListUpDownSyncTask(const support::Context&,
                                               const updown_trans_task::ListUpDownSyncTaskReq& request, Query query) {
  if (!request.has_filter()) return query;
  const updown_trans_task::ListUpDownSyncTaskReqFilter& filter = request.filter();
  // Fields of other conditions are ignored: with the condition for ids, resource_ids has no effect
  // even when set.
  switch (filter.condition()) {
    case updown_trans_task::LIST_UP_DOWN_SYNC_BY_IDS:
      return WhereRequiredIdsIn(std::move(query), "id", filter.has_ids(), filter.ids());
    case updown_trans_task::LIST_UP_DOWN_SYNC_BY_RESOURCE_IDS:
      return WhereRequiredIdsIn(std::move(query), "resource_id", filter.has_resource_ids(), filter.resource_ids(),
                                "resource ids is empty", "resource_ids is empty");
    case updown_trans_task::LIST_UP_DOWN_SYNC_BY_RELATED_CHASSIS_ID:
      return WhereRequiredIdEquals(std::move(query), "related_chassis_map_id", filter.has_related_chassis_map_id(),
                                   filter.related_chassis_map_id(), "related chassis map id is empty");
    case updown_trans_task::LIST_UP_DOWN_SYNC_BY_RELATED_CONTROLLER_ID:
      return WhereRequiredIdEquals(std::move(query), "related_controller_id", filter.has_related_controller_id(),
                                   filter.related_controller_id(), "related controller id is empty");
    default: return query;
  }
}

}  // namespace qv::orm
