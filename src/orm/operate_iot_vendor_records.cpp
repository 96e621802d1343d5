/*
 * Translates the IoT vendor filter into conditions on id and type, leaving the query unchanged
 * when the request has no filter.
 */
#include "orm/operate_iot_vendor_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListIotVendor(const support::Context&, const manage_task_map::ListIotVendorReq& request,
                                          Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListIotVendorReqFilter& filter = request.filter();
  if (filter.ids().uuids_size() > 0) query.Where("id IN ?", {IdList(filter.ids())});
  if (filter.type() != manage_task_map::IotDeviceType_UNKNOWN) query.Where("type = ?", {std::int64_t{filter.type()}});
  // Checked() consumes the query, so conditions must be added before this line.
  return std::move(query).Checked();
}

}  // namespace qv::orm
