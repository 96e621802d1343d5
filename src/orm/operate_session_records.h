#pragma once
// ORM record of "cloud/operate_session.proto". Its key has no default, so
// a row always carries the id it was given. Its list filter has no hook:
// its meaning is the cloud's. The token is never logged.
#include "cloud/operate_session.pb.h"
#include "orm/orm.h"

namespace qv::orm {

inline constexpr TableRow kOperateSessionTables[] = {
    {"manage_task_map.SessionInfo", "session_infos"},
};

using SessionInfoORM = Orm<manage_task_map::SessionInfo>;

}  // namespace qv::orm
