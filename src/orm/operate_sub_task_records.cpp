/*
 * Narrows the sub task list by ids, zone and next version; absent fields add no condition, and a
 * request without a filter returns its query unchanged.
 */
#include "orm/operate_sub_task_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListSubTask(const support::Context&, const manage_task_map::ListSubTaskReq& request,
                                        Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListSubTaskReqFilter& filter = request.filter();
  // Present but empty gives "id in (NULL)", which matches no row.
  if (filter.has_ids()) query.Where("id in (?)", {IdList(filter.ids())});
  // These ids are independent of the list above and of each other.
  if (filter.has_zoneid()) query.Where(UuidEquals("zone_id", filter.zoneid()));
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
