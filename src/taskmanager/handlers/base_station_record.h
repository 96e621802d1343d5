#pragma once
// The record of one base-station job (command 3): a new task report in the
// cloud only, carrying the job's kind, outcome and failure text.
#include "absl/status/status.h"
#include "clients/retrying_clients.h"
#include "cloud/task_manage.pb.h"
#include "support/context.h"

namespace qv::taskmanager {

// Creates the report with the retrying client under the incoming call's
// context. A supply tag that names no base-station job is "unknown bs tag".
absl::Status UpsertBsRecord(const support::Context::Ptr& ctx, const task_manage::BsRecordData& record,
                            const clients::RetryableOpTaskReportClient& reports);

}  // namespace qv::taskmanager
