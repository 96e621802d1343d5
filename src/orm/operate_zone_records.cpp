/*
 * Narrows the lists of zone data and zone info by their filters. Zone data is selected by optional
 * ids alone, while zone info is also selected by soft-delete state. Both leave the query unchanged
 * when the request has no filter.
 */
#include "orm/operate_zone_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListZoneData(const support::Context&, const manage_task_map::ListZoneDataReq& request,
                                         Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListZoneDataReqFilter& filter = request.filter();
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  if (filter.has_zonenativeid()) query.Where(UuidEquals("zone_native_id", filter.zonenativeid()));
  // An empty list is skipped, so it does not narrow the result.
  if (filter.ids().uuids_size() > 0) query.Where("id IN ?", {IdList(filter.ids())});
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListZoneInfo(const support::Context&, const manage_task_map::ListZoneInfoReq& request,
                                         Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListZoneInfoReqFilter& filter = request.filter();
  // Added before any id and without a presence test: an empty filter still selects by the default
  // of isdeleted.
  query.Where(SoftDeleted(filter.isdeleted()));
  if (filter.ids().uuids_size() > 0) query.Where("id IN ?", {IdList(filter.ids())});
  return std::move(query).Checked();
}

}  // namespace qv::orm
