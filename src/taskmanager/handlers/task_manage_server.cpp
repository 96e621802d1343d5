/*
 * Turns each rpc into a call on the report updater, the failure uploads or the schedule sync, and
 * the result into a gRPC status. TaskDataManage goes through RunCommand, which picks the operation
 * by command number. Command 1 and the UpdateRecordStatus rpc meet in the same updater and so
 * share its record lock. Base-station records and failure uploads run under the caller's deadline,
 * while report updates do not receive it.
 */
#include "taskmanager/handlers/task_manage_server.h"

#include <chrono>

#include "support/log.h"
#include "support/status.h"
#include "taskmanager/handlers/base_station_record.h"

namespace qv::taskmanager {

support::Context::Ptr IncomingContext(const grpc::ServerContext& call) {
  const auto deadline = call.deadline();
  // No deadline reads as the far end of the clock.
  if (deadline >= std::chrono::system_clock::time_point::max() - std::chrono::hours(24 * 365)) {
    // The margin of 24 * 365 hours makes a value slightly below the clock's maximum count as no
    // deadline too.
    return support::Context::Background();
  }
  // Only the deadline is carried over; cancelling the incoming call does not cancel this context.
  return support::Context::WithDeadline(support::Context::Background(), absl::FromChrono(deadline));
}

grpc::Status TaskManageServer::SyncCronTask(grpc::ServerContext*, const task_manage::SyncCronTaskReq*,
                                            task_manage::SyncCronTaskResp*) {
  support::Debugf("do sync task");
  // Calling an empty std::function throws, so an unset sync is skipped. The sync returns nothing,
  // and the answer is OK either way.
  if (env_.sync_task) env_.sync_task();
  return grpc::Status::OK;
}

grpc::Status TaskManageServer::TaskDataManage(grpc::ServerContext* call, const task_manage::TaskDataManageReq* request,
                                              task_manage::TaskDataManageResp*) {
  const int cmd = request->cmd();
  support::Infof("[TaskDataManage] receive cmd %d", cmd);
  if (absl::Status done = RunCommand(*call, *request); !done.ok()) {
    support::Errorf("[TaskDataManage] fail with cmd :%d,err is %s", cmd, support::Text(done));
    return support::ToGrpc(done);
  }
  return grpc::Status::OK;
}

absl::Status TaskManageServer::RunCommand(const grpc::ServerContext& call,
                                          const task_manage::TaskDataManageReq& request) {
  // An absent protobuf message reads as one with default values, so commands 2 and up check that
  // theirs is present before using it. Command 1 needs no check: its default message has an empty
  // record id, which the updater accepts as nothing to do.
  switch (request.cmd()) {
    case task_manage::CMD_UPDATE_RECORD_STATUS:
      return reports_.UpdateRecordStatus(request.updaterecordstatusreq(), StatusUpdateCaller::kCommand);
    case task_manage::CMD_UPLOAD_RECORD_DESC:
      if (!request.has_taskdesc()) return absl::InvalidArgumentError("task desc is missing");
      return reports_.UpdateRecordDetail(request.taskdesc());
    case task_manage::CMD_UPLOAD_BS_RECORD:
      if (!request.has_bsrecorddata()) return absl::InvalidArgumentError("bs record data is missing");
      return UpsertBsRecord(IncomingContext(call), request.bsrecorddata(), *env_.reports);
    default: return absl::OkStatus();
  }
}

grpc::Status TaskManageServer::UpdateRecordStatus(grpc::ServerContext*,
                                                  const task_manage::UpdateRecordStatusReq* request,
                                                  task_manage::UpdateRecordStatusResp*) {
  return support::ToGrpc(reports_.UpdateRecordStatus(*request, StatusUpdateCaller::kRpc));
}

grpc::Status TaskManageServer::UploadCurrentFailures(grpc::ServerContext* call,
                                                     const manage_task_map::DiagEventInfoList* request,
                                                     google::protobuf::Empty*) {
  return support::ToGrpc(failures_.UploadCurrentFailures(IncomingContext(*call), *request));
}

grpc::Status TaskManageServer::UploadHistoryFailure(grpc::ServerContext* call,
                                                    const manage_task_map::DiagEventInfo* request,
                                                    google::protobuf::Empty*) {
  return support::ToGrpc(failures_.UploadHistoryFailure(IncomingContext(*call), *request));
}

}  // namespace qv::taskmanager
