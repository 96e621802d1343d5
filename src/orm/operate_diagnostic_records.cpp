/*
 * Builds the conditions for listing diagnostic events and the last event times of devices. Id and
 * time fields count only when present, while number fields are compared by value, so some of them
 * narrow the list even when the caller leaves them unset. The query moves through each hook and
 * leaves by Checked(), or unchanged if the request has no filter.
 */
#include "orm/operate_diagnostic_records.h"

#include "absl/strings/str_format.h"
#include "orm/conditions.h"

namespace qv::orm {
namespace {

// A level or model of 100 means any.
constexpr int kAny = 100;

}  // namespace

absl::StatusOr<Query> BeforeListDiagEventInfo(const support::Context&,
                                              const manage_task_map::ListDiagEventInfoReq& request, Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListDiagEventInfoReqFilter& filter = request.filter();
  if (filter.device_ids().uuids_size() > 0) query.Where("device_id IN ?", {IdList(filter.device_ids())});
  if (filter.has_device_id()) query.Where(UuidEquals("device_id", filter.device_id()));
  // Added for every filter: one that leaves failure_type unset still selects by the field's
  // default value.
  query.Where(absl::StrFormat("failure_type = %d", filter.failure_type()));
  if (filter.has_customerid()) query.Where(UuidEquals("customer_id", filter.customerid()));
  if (filter.has_last_diag_event_time()) {
    // This bound is inclusive and tests create_time, while the window below excludes both its ends
    // and tests occur_time.
    query.Where("create_time >= ?", {ToDateTime(filter.last_diag_event_time())});
  }
  if (filter.has_query_start_time() && filter.has_query_end_time()) {
    query.Where("occur_time > ? AND occur_time < ?",
                {ToDateTime(filter.query_start_time()), ToDateTime(filter.query_end_time())});
  }
  if (filter.event_id() > 0) query.Where(absl::StrFormat("event_id = %d", filter.event_id()));
  // A level of 3 gives "level = 3" and 0 gives "level = 0"; only 100 leaves the level open.
  if (filter.failure_level() != kAny) query.Where(absl::StrFormat("level = %d", filter.failure_level()));
  if (filter.failure_model() != kAny) query.Where(absl::StrFormat("model = %d", filter.failure_model()));
  if (!filter.search().empty()) {
    // A UUID text searches one device; anything else the names, texts and
    // event numbers.
    if (absl::StatusOr<support::UUID> device = support::UUID::Parse(filter.search()); device.ok()) {
      // The literal comes from the parsed bytes, so the search text itself does not enter the SQL
      // here.
      query.Where(absl::StrFormat("device_id = %s", HexLiteral(device->Bytes())));
    } else {
      query.Where(ContainsText({"device_name", "event_desc", "CAST(event_id AS CHAR)"}, filter.search()));
    }
  }
  if (filter.status() != manage_task_map::NONE_STATUS) query.Where(absl::StrFormat("status = %d", filter.status()));
  return std::move(query).Checked();
}

absl::StatusOr<Query> BeforeListLastDiagEventTime(const support::Context&,
                                                  const manage_task_map::ListLastDiagEventTimeReq& request,
                                                  Query query) {
  if (!request.has_filter()) return query;
  const manage_task_map::ListLastDiagEventTimeReqFilter& filter = request.filter();
  if (filter.has_device_id()) query.Where(UuidEquals("device_id", filter.device_id()));
  // As in the event list, the failure type is compared in every filter, but the column here is
  // named "type".
  query.Where(absl::StrFormat("type = %d", filter.failure_type()));
  return std::move(query).Checked();
}

}  // namespace qv::orm
