#include "clients/retrying_clients.h"

namespace qv::clients {

using namespace manage_task_map;

absl::StatusOr<CreateTaskReportResp> RetryableOpTaskReportClient::CreateTaskReport(
    const Context& ctx, const CreateTaskReportReq& request) const {
  return Retry("CreateTaskReport", ctx, &OperateTaskReportServerClient::CreateTaskReport, request);
}

absl::StatusOr<UpdateTaskReportResp> RetryableOpTaskReportClient::UpdateTaskReport(
    const Context& ctx, const UpdateTaskReportReq& request) const {
  return Retry("UpdateTaskReport", ctx, &OperateTaskReportServerClient::UpdateTaskReport, request);
}

absl::StatusOr<ReadTaskReportByIdResp> RetryableOpTaskReportClient::ReadTaskReportById(
    const Context& ctx, const ReadTaskReportByIdReq& request) const {
  return Retry("ReadTaskReportById", ctx, &OperateTaskReportServerClient::ReadTaskReportById, request);
}

absl::StatusOr<CreateSubTaskReportResp> RetryableOpTaskReportClient::CreateSubTaskReport(
    const Context& ctx, const CreateSubTaskReportReq& request) const {
  return Retry("CreateSubTaskReport", ctx, &OperateTaskReportServerClient::CreateSubTaskReport, request);
}

absl::StatusOr<UpdateSubTaskReportResp> RetryableOpTaskReportClient::UpdateSubTaskReport(
    const Context& ctx, const UpdateSubTaskReportReq& request) const {
  return Retry("UpdateSubTaskReport", ctx, &OperateTaskReportServerClient::UpdateSubTaskReport, request);
}

absl::StatusOr<ReadSubTaskReportByIdResp> RetryableOpTaskReportClient::ReadSubTaskReportById(
    const Context& ctx, const ReadSubTaskReportByIdReq& request) const {
  return Retry("ReadSubTaskReportById", ctx, &OperateTaskReportServerClient::ReadSubTaskReportById, request);
}

absl::StatusOr<CreateRobotLocationResp> RetryableOpRobotLocationClient::CreateRobotLocation(
    const Context& ctx, const CreateRobotLocationReq& request) const {
  return Retry("CreateRobotLocation", ctx, &OperateRobotLocationServerClient::CreateRobotLocation, request);
}

absl::StatusOr<ReadRobotLocationByIdResp> RetryableOpRobotLocationClient::ReadRobotLocationById(
    const Context& ctx, const ReadRobotLocationByIdReq& request) const {
  return Retry("ReadRobotLocationById", ctx, &OperateRobotLocationServerClient::ReadRobotLocationById, request);
}

absl::StatusOr<UpdateRobotLocationResp> RetryableOpRobotLocationClient::UpdateRobotLocation(
    const Context& ctx, const UpdateRobotLocationReq& request) const {
  return Retry("UpdateRobotLocation", ctx, &OperateRobotLocationServerClient::UpdateRobotLocation, request);
}

absl::StatusOr<CreateDiagEventInfoResp> RetryableOpDiagEventInfoServerClient::CreateDiagEventInfo(
    const Context& ctx, const CreateDiagEventInfoReq& request) const {
  return Retry("CreateDiagEventInfo", ctx, &OperateDiagEventInfoServerClient::CreateDiagEventInfo, request);
}

}  // namespace qv::clients
