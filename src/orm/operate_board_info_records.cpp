/*
 * Turns the filters of two list requests into query conditions. Without a filter the query passes
 * through unchanged; otherwise each id field that is present adds a condition, the soft-delete
 * condition follows, and Checked gives the result.
 */
#include "orm/operate_board_info_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListBoardInfo(const support::Context&, const manage_task_map::ListBoardInfoReq& request,
                                          Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListBoardInfoReqFilter& filter = request.filter();
  // Presence decides, not content: a list given without ids still adds the condition, and is not
  // refused here as WhereRequiredIdsIn would do.
  if (filter.has_ids()) query.Where("id IN ?", {IdList(filter.ids())});
  query.Where(SoftDeleted(false));
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListDeviceBoardAssociation(const support::Context&,
                                                       const manage_task_map::ListDeviceBoardAssociationReq& request,
                                                       Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListDeviceBoardAssociationReqFilter& filter = request.filter();
  if (filter.has_ids()) query.Where("id IN ?", {IdList(filter.ids())});
  // The id's length is not checked: one without bytes gives "device_id = 0x00".
  if (filter.has_deviceid()) query.Where(UuidEquals("device_id", filter.deviceid()));
  if (filter.has_boardid()) query.Where(UuidEquals("board_id", filter.boardid()));
  query.Where(SoftDeleted(false));
  return std::move(query).Checked();
}

}  // namespace qv::orm
