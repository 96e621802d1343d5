#pragma once
// ORM records and list hooks of "cloud/operate_board_info.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_board_info.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

// A board's id has no default: its rows carry the id the caller gives.
inline constexpr TableRow kOperateBoardInfoTables[] = {
    {"manage_task_map.BoardInfo", "board_infos"},
    {"manage_task_map.DeviceBoardAssociation", "device_board_associations"},
};

using BoardInfoORM = Orm<manage_task_map::BoardInfo>;
using DeviceBoardAssociationORM = Orm<manage_task_map::DeviceBoardAssociation>;

// Both leave out rows with a deletion time whenever there is a filter.
absl::StatusOr<Query> BeforeListBoardInfo(const support::Context& context,
                                          const manage_task_map::ListBoardInfoReq& request, Query query);
absl::StatusOr<Query> BeforeListDeviceBoardAssociation(const support::Context& context,
                                                       const manage_task_map::ListDeviceBoardAssociationReq& request,
                                                       Query query);

}  // namespace qv::orm
