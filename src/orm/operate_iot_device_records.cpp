/*
 * Translates the IoT device filter into conditions on ids, version, type and customer, each added
 * only when its field carries a value.
 */
#include "orm/operate_iot_device_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListIotDevice(const support::Context&, const manage_task_map::ListIotDeviceReq& request,
                                          Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListIotDeviceReqFilter& filter = request.filter();
  if (filter.ids().uuids_size() > 0) query.Where("id IN ?", {IdList(filter.ids())});
  if (filter.has_nextversion()) query.Where(UuidEquals("next_version", filter.nextversion()));
  // The enum value is bound as a 64-bit parameter instead of being written into the SQL text.
  if (filter.type() != manage_task_map::IotDeviceType_UNKNOWN) query.Where("type = ?", {std::int64_t{filter.type()}});
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
