#pragma once
// The retrying wrappers of the report, robot-location and failure-record
// clients. The operations listed in each class retry (see retry.h); every
// other rpc of the wrapped client goes through Once() and is tried once.
//
// Each retrying operation takes the process context and the rpc's request
// and gives the rpc's response or its last error; all attempts share the
// context's deadline.
#include <memory>
#include <string_view>

#include "clients/client_types.h"
#include "clients/retry.h"

namespace qv::clients {

template <class Client>
class RetryingClient {
 public:
  explicit RetryingClient(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  // Any rpc of the wrapped client, tried once: Once(ctx, &Client::Rpc, request).
  template <class Request, class Response>
  absl::StatusOr<Response> Once(const support::Context::Ptr& ctx, UnaryRpc<Client, Request, Response> rpc,
                                const Request& request) const {
    return Call<Client>(ctx, *client_, rpc, request);
  }

 protected:
  template <class Request, class Response>
  absl::StatusOr<Response> Retry(std::string_view operation, const support::Context::Ptr& ctx,
                                 UnaryRpc<Client, Request, Response> rpc, const Request& request) const {
    return CallWithRetry<Client>(operation, ctx, *client_, rpc, request);
  }

 private:
  std::shared_ptr<Client> client_;
};

class RetryableOpTaskReportClient : public RetryingClient<OperateTaskReportServerClient> {
 public:
  using RetryingClient::RetryingClient;
  using Context = support::Context::Ptr;

  absl::StatusOr<manage_task_map::CreateTaskReportResp> CreateTaskReport(
      const Context& ctx, const manage_task_map::CreateTaskReportReq& request) const;
  absl::StatusOr<manage_task_map::UpdateTaskReportResp> UpdateTaskReport(
      const Context& ctx, const manage_task_map::UpdateTaskReportReq& request) const;
  absl::StatusOr<manage_task_map::ReadTaskReportByIdResp> ReadTaskReportById(
      const Context& ctx, const manage_task_map::ReadTaskReportByIdReq& request) const;
  absl::StatusOr<manage_task_map::CreateSubTaskReportResp> CreateSubTaskReport(
      const Context& ctx, const manage_task_map::CreateSubTaskReportReq& request) const;
  absl::StatusOr<manage_task_map::UpdateSubTaskReportResp> UpdateSubTaskReport(
      const Context& ctx, const manage_task_map::UpdateSubTaskReportReq& request) const;
  absl::StatusOr<manage_task_map::ReadSubTaskReportByIdResp> ReadSubTaskReportById(
      const Context& ctx, const manage_task_map::ReadSubTaskReportByIdReq& request) const;
};

class RetryableOpRobotLocationClient : public RetryingClient<OperateRobotLocationServerClient> {
 public:
  using RetryingClient::RetryingClient;
  using Context = support::Context::Ptr;

  absl::StatusOr<manage_task_map::CreateRobotLocationResp> CreateRobotLocation(
      const Context& ctx, const manage_task_map::CreateRobotLocationReq& request) const;
  absl::StatusOr<manage_task_map::ReadRobotLocationByIdResp> ReadRobotLocationById(
      const Context& ctx, const manage_task_map::ReadRobotLocationByIdReq& request) const;
  absl::StatusOr<manage_task_map::UpdateRobotLocationResp> UpdateRobotLocation(
      const Context& ctx, const manage_task_map::UpdateRobotLocationReq& request) const;
};

class RetryableOpDiagEventInfoServerClient : public RetryingClient<OperateDiagEventInfoServerClient> {
 public:
  using RetryingClient::RetryingClient;
  using Context = support::Context::Ptr;

  absl::StatusOr<manage_task_map::CreateDiagEventInfoResp> CreateDiagEventInfo(
      const Context& ctx, const manage_task_map::CreateDiagEventInfoReq& request) const;
};

}  // namespace qv::clients
