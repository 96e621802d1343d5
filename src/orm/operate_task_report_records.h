/*
 * Maps the three levels of task reporting, from report to sub task report to trace, to their
 * tables and declares one list hook for each.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_task_report.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_task_report.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateTaskReportTables[] = {
    {"manage_task_map.TaskReport", "task_reports"},
    {"manage_task_map.SubTaskReport", "sub_task_reports"},
    {"manage_task_map.SubTaskTrace", "sub_task_traces"},
};

using TaskReportORM = Orm<manage_task_map::TaskReport>;
using SubTaskReportORM = Orm<manage_task_map::SubTaskReport>;
using SubTaskTraceORM = Orm<manage_task_map::SubTaskTrace>;

// The time window takes effect only with both start_time and finish_time.
absl::StatusOr<Query> BeforeListTaskReport(const support::Context& context,
                                           const manage_task_map::ListTaskReportReq& request, Query query);
absl::StatusOr<Query> BeforeListSubTaskReport(const support::Context& context,
                                              const manage_task_map::ListSubTaskReportReq& request, Query query);
// The parent sub task report is the one field this hook reads.
absl::StatusOr<Query> BeforeListSubTaskTrace(const support::Context& context,
                                             const manage_task_map::ListSubTaskTraceReq& request, Query query);

}  // namespace qv::orm
