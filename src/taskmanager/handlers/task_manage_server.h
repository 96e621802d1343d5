#pragma once
// The local TaskManage service of the robot's programs: schedule sync on
// request, report status and detail updates, base-station records and
// failure uploads. Every call runs in a task of its own. A failing call
// answers with its error: a cloud status unchanged, anything else Unknown
// with its text.
#include <memory>

#include "cloud/task_manage.grpc.pb.h"
#include "taskmanager/handlers/failure_upload.h"
#include "taskmanager/handlers/handler_env.h"
#include "taskmanager/handlers/report_updates.h"

namespace qv::taskmanager {

class TaskManageServer final : public task_manage::TaskManage::Service {
 public:
  explicit TaskManageServer(RecordHandlerEnv env) : env_(std::move(env)), reports_(env_), failures_(env_) {}

  grpc::Status SyncCronTask(grpc::ServerContext* call, const task_manage::SyncCronTaskReq* request,
                            task_manage::SyncCronTaskResp* response) override;
  grpc::Status TaskDataManage(grpc::ServerContext* call, const task_manage::TaskDataManageReq* request,
                              task_manage::TaskDataManageResp* response) override;
  grpc::Status UpdateRecordStatus(grpc::ServerContext* call, const task_manage::UpdateRecordStatusReq* request,
                                  task_manage::UpdateRecordStatusResp* response) override;
  grpc::Status UploadCurrentFailures(grpc::ServerContext* call, const manage_task_map::DiagEventInfoList* request,
                                     google::protobuf::Empty* response) override;
  grpc::Status UploadHistoryFailure(grpc::ServerContext* call, const manage_task_map::DiagEventInfo* request,
                                    google::protobuf::Empty* response) override;

 private:
  // The operation of the request's command; none for 0 and unknown numbers.
  absl::Status RunCommand(const grpc::ServerContext& call, const task_manage::TaskDataManageReq& request);

  const RecordHandlerEnv env_;
  ReportUpdater reports_;
  FailureUpload failures_;
};

}  // namespace qv::taskmanager
