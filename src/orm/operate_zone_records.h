/*
 * Ties four zone and compartment messages to their SQL tables and gives each an ORM record type
 * with the default no-op hooks. The rows feed the list that TableOf searches, so a record type
 * whose message lacks a row gets a table carrying an error.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_zone.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_zone.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

// Each message string has to equal the full protobuf name, because a row whose name finds no
// descriptor is skipped when the tables are built.
inline constexpr TableRow kOperateZoneTables[] = {
    {"manage_task_map.ZoneInfo", "zone_infos"},
    {"manage_task_map.ZoneData", "zone_data"},
    {"manage_task_map.CompartmentDataController", "compartment_data_controllers"},
    {"manage_task_map.ZoneVerification", "zone_verifications"},
};

using ZoneInfoORM = Orm<manage_task_map::ZoneInfo>;
using ZoneDataORM = Orm<manage_task_map::ZoneData>;
using CompartmentDataControllerORM = Orm<manage_task_map::CompartmentDataController>;
using ZoneVerificationORM = Orm<manage_task_map::ZoneVerification>;

// Neither fails: an absent or empty id list adds nothing.
absl::StatusOr<Query> BeforeListZoneData(const support::Context& context,
                                         const manage_task_map::ListZoneDataReq& request, Query query);
absl::StatusOr<Query> BeforeListZoneInfo(const support::Context& context,
                                         const manage_task_map::ListZoneInfoReq& request, Query query);

}  // namespace qv::orm
