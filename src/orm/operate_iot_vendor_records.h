#pragma once
// ORM records and list hooks of "cloud/operate_iot_vendor.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_iot_vendor.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateIotVendorTables[] = {
    {"manage_task_map.IotVendor", "iot_vendors"},
};

using IotVendorORM = Orm<manage_task_map::IotVendor>;

// As the device's hook: an empty id list and type 0 add nothing.
absl::StatusOr<Query> BeforeListIotVendor(const support::Context& context,
                                          const manage_task_map::ListIotVendorReq& request, Query query);

}  // namespace qv::orm
