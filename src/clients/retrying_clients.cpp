/*
 * Binds ten record-service rpcs to the retry loop. Each method hands Retry() a log label and a
 * pointer to the rpc's member function; Retry() adds the client held by the base class, and
 * CallWithRetry() runs the attempts. Request and response types are deduced from that pointer, so
 * a pointer to an rpc with other types does not compile. The label is plain text that ends up only
 * in the failure log, so it has to be kept equal to the rpc name by hand.
 */
#include "clients/retrying_clients.h"

namespace qv::clients {

using manage_task_map::CreateDiagEventInfoReq;
using manage_task_map::CreateDiagEventInfoResp;
using manage_task_map::CreateRobotLocationReq;
using manage_task_map::CreateRobotLocationResp;
using manage_task_map::CreateSubTaskReportReq;
using manage_task_map::CreateSubTaskReportResp;
using manage_task_map::CreateTaskReportReq;
using manage_task_map::CreateTaskReportResp;
using manage_task_map::ReadRobotLocationByIdReq;
using manage_task_map::ReadRobotLocationByIdResp;
using manage_task_map::ReadSubTaskReportByIdReq;
using manage_task_map::ReadSubTaskReportByIdResp;
using manage_task_map::ReadTaskReportByIdReq;
using manage_task_map::ReadTaskReportByIdResp;
using manage_task_map::UpdateRobotLocationReq;
using manage_task_map::UpdateRobotLocationResp;
using manage_task_map::UpdateSubTaskReportReq;
using manage_task_map::UpdateSubTaskReportResp;
using manage_task_map::UpdateTaskReportReq;
using manage_task_map::UpdateTaskReportResp;

// The same request object goes out on each attempt, whatever the error was. If the server stored
// the report but its answer was lost, the creation is sent again with identical contents.
absl::StatusOr<CreateTaskReportResp> RetryableOpTaskReportClient::CreateTaskReport(
    const Context& ctx, const CreateTaskReportReq& request) const {
  return Retry("CreateTaskReport", ctx, &OperateTaskReportServerClient::CreateTaskReport, request);
}

// A repeated update carries the values the caller passed at the start; nothing is read again
// between attempts.
absl::StatusOr<UpdateTaskReportResp> RetryableOpTaskReportClient::UpdateTaskReport(
    const Context& ctx, const UpdateTaskReportReq& request) const {
  return Retry("UpdateTaskReport", ctx, &OperateTaskReportServerClient::UpdateTaskReport, request);
}

// If the first two tries fail and the third succeeds, the log gets two lines, with counts 0 and 1,
// and the caller sees only the good response.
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

// When all three tries fail, the caller gets the error of the third; the first two are found only
// in the log.
absl::StatusOr<ReadSubTaskReportByIdResp> RetryableOpTaskReportClient::ReadSubTaskReportById(
    const Context& ctx, const ReadSubTaskReportByIdReq& request) const {
  return Retry("ReadSubTaskReportById", ctx, &OperateTaskReportServerClient::ReadSubTaskReportById, request);
}

absl::StatusOr<CreateRobotLocationResp> RetryableOpRobotLocationClient::CreateRobotLocation(
    const Context& ctx, const CreateRobotLocationReq& request) const {
  return Retry("CreateRobotLocation", ctx, &OperateRobotLocationServerClient::CreateRobotLocation, request);
}

// The wrapped client is dereferenced without a check, so the wrapper must have been built with a
// non-null one.
absl::StatusOr<ReadRobotLocationByIdResp> RetryableOpRobotLocationClient::ReadRobotLocationById(
    const Context& ctx, const ReadRobotLocationByIdReq& request) const {
  return Retry("ReadRobotLocationById", ctx, &OperateRobotLocationServerClient::ReadRobotLocationById, request);
}

absl::StatusOr<UpdateRobotLocationResp> RetryableOpRobotLocationClient::UpdateRobotLocation(
    const Context& ctx, const UpdateRobotLocationReq& request) const {
  return Retry("UpdateRobotLocation", ctx, &OperateRobotLocationServerClient::UpdateRobotLocation, request);
}

// The only rpc of this client that retries; its others are reached through Once().
absl::StatusOr<CreateDiagEventInfoResp> RetryableOpDiagEventInfoServerClient::CreateDiagEventInfo(
    const Context& ctx, const CreateDiagEventInfoReq& request) const {
  return Retry("CreateDiagEventInfo", ctx, &OperateDiagEventInfoServerClient::CreateDiagEventInfo, request);
}

}  // namespace qv::clients
