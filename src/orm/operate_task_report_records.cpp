/*
 * Narrows the lists of task reports, sub task reports and sub task traces. The ids link the
 * levels: sub task reports are found by task_report_id and traces by sub_task_report_id. Fields
 * that are absent add no condition, and a request without a filter returns its query as it came.
 */
#include "orm/operate_task_report_records.h"

#include "orm/conditions.h"

namespace qv::orm {

absl::StatusOr<Query> BeforeListTaskReport(const support::Context&, const manage_task_map::ListTaskReportReq& request,
                                           Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListTaskReportReqFilter& filter = request.filter();
  if (filter.has_customer_id()) query.Where(UuidEquals("customer_id", filter.customer_id()));
  if (filter.has_task_schedule_id()) query.Where(UuidEquals("task_schedule_id", filter.task_schedule_id()));
  // Both bounds apply to the report's start time.
  if (filter.has_start_time() && filter.has_finish_time()) {
    // Both ends are exclusive, and the finish time is not compared with when a report ended. With
    // only one bound set, time does not narrow the list.
    query.Where("start_time > ? AND start_time < ?",
                {ToDateTime(filter.start_time()), ToDateTime(filter.finish_time())});
  }
  if (filter.has_device_id()) query.Where(UuidEquals("device_id", filter.device_id()));
  // An empty list adds nothing. A filter may carry device_id as well, and then both conditions are
  // added.
  if (filter.device_ids().uuids_size() > 0) query.Where("device_id IN ?", {IdList(filter.device_ids())});
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListSubTaskReport(const support::Context&,
                                              const manage_task_map::ListSubTaskReportReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListSubTaskReportReqFilter& filter = request.filter();
  if (filter.has_task_report_id()) query.Where(UuidEquals("task_report_id", filter.task_report_id()));
  if (filter.has_sub_task_id()) query.Where(UuidEquals("sub_task_id", filter.sub_task_id()));
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListSubTaskTrace(const support::Context&,
                                             const manage_task_map::ListSubTaskTraceReq& request, Query query) {
  if (!request.has_filter()) return query;
  // A filter without this id adds no condition, so it lists the same traces as a request without a
  // filter.
  if (request.filter().has_sub_task_report_id()) {
    query.Where(UuidEquals("sub_task_report_id", request.filter().sub_task_report_id()));
  }
  return std::move(query).Checked();
}

}  // namespace qv::orm
