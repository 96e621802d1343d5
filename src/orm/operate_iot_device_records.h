#pragma once
// ORM records and list hooks of "cloud/operate_iot_device.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_iot_device.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

// The two configuration blobs carry "type:bytea" in the record although the
// schema gives them no option; MySQL has no bytea, so their tables hold them
// as longblob.
inline constexpr ColumnOverride kIotDeviceOverrides[] = {
    {"DeviceConf", "type:bytea", "longblob"},
    {"VendorConf", "type:bytea", "longblob"},
};

inline constexpr TableRow kOperateIotDeviceTables[] = {
    {"manage_task_map.IotDevice", "iot_devices", kIotDeviceOverrides},
};

using IotDeviceORM = Orm<manage_task_map::IotDevice>;

// Absent, empty or zero filter fields add nothing: an empty id list does not
// narrow, and type 0 (unknown) is no filter.
absl::StatusOr<Query> BeforeListIotDevice(const support::Context& context,
                                          const manage_task_map::ListIotDeviceReq& request, Query query);

}  // namespace qv::orm
