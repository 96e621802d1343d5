#pragma once
// ORM record of "cloud/operate_live_token.proto". Its list filter has no
// hook: its meaning is the cloud's. The two keys are never logged.
#include "cloud/operate_live_token.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateLiveTokenTables[] = {
    {"manage_task_map.LiveToken", "live_tokens"},
};

using LiveTokenORM = Orm<manage_task_map::LiveToken>;

}  // namespace qv::orm
