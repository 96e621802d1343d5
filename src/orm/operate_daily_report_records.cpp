/*
 * Narrows the two daily report lists by the filters of their requests. Each hook owns the query it
 * is given, adds conditions for the filter fields that are present, and passes the result through
 * Checked(). A request without a filter gets its query back unchanged.
 */
#include "orm/operate_daily_report_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListDailyReport(const support::Context&, const manage_task_map::ListDailyReportReq& request,
                                            Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListDailyReportReqFilter& filter = request.filter();
  if (filter.has_customer_id()) query.Where(UuidEquals("customer_id", filter.customer_id()));
  // Both bounds apply to the report's start time.
  if (filter.has_start_time() && filter.has_finish_time()) {
    // Both ends are exclusive, and one bound without the other adds nothing: a filter with only
    // start_time lists reports of every time.
    query.Where("start_time > ? AND start_time < ?",
                {ToDateTime(filter.start_time()), ToDateTime(filter.finish_time())});
  }
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListRobotDailyReport(const support::Context&,
                                                 const manage_task_map::ListRobotDailyReportReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListRobotDailyReportReqFilter& filter = request.filter();
  if (filter.has_daily_report_id()) query.Where(UuidEquals("daily_report_id", filter.daily_report_id()));
  if (filter.has_robot_id()) query.Where(UuidEquals("robot_id", filter.robot_id()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
