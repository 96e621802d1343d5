/*
 * Maps the diagnostic event and last event time messages to their tables and declares the hooks
 * that turn list filters into conditions on the query.
 */
#pragma once
// ORM records and list hooks of "cloud/operate_diagnostic.proto".
#include "absl/status/statusor.h"
#include "cloud/operate_diagnostic.pb.h"
#include "orm/orm.h"
#include "orm/query.h"
#include "support/context.h"

namespace qv::orm {

inline constexpr TableRow kOperateDiagnosticTables[] = {
    {"manage_task_map.DiagEventInfo", "diag_event_infos"},
    {"manage_task_map.LastDiagEventTime", "last_diag_event_times"},
};

using DiagEventInfoORM = Orm<manage_task_map::DiagEventInfo>;
using LastDiagEventTimeORM = Orm<manage_task_map::LastDiagEventTime>;

// To leave failure_level or failure_model open, a filter must carry 100 in it, not 0; failure_type
// has no such value and is compared each time.
absl::StatusOr<Query> BeforeListDiagEventInfo(const support::Context& context,
                                              const manage_task_map::ListDiagEventInfoReq& request, Query query);
absl::StatusOr<Query> BeforeListLastDiagEventTime(const support::Context& context,
                                                  const manage_task_map::ListLastDiagEventTimeReq& request,
                                                  Query query);

}  // namespace qv::orm
