/*
 * Ties the daily report messages to their table names and Orm types, and declares a hook for each
 * of the two list requests. A hook takes the query by value and returns either the narrowed query
 * or an error status.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_daily_report.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_daily_report.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateDailyReportTables[] = {
    {"manage_task_map.DailyReport", "daily_reports"},
    {"manage_task_map.RobotDailyReport", "robot_daily_reports"},
};

using DailyReportORM = Orm<manage_task_map::DailyReport>;
using RobotDailyReportORM = Orm<manage_task_map::RobotDailyReport>;

// The time window needs both start_time and finish_time.
absl::StatusOr<Query> BeforeListDailyReport(const support::Context& context,
                                            const manage_task_map::ListDailyReportReq& request, Query query);
absl::StatusOr<Query> BeforeListRobotDailyReport(const support::Context& context,
                                                 const manage_task_map::ListRobotDailyReportReq& request, Query query);

}  // namespace qv::orm
