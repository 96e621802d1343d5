/*
 * Takes a test call through real gRPC twice: Invoke calls the served handlers through the stub,
 * and the handlers reach the cloud peer through the clients made in SetUp. A test first adjusts
 * the options, the width or the identity and then calls Serve, which copies them, so later changes
 * have no effect. Invoke works only after Serve, which creates the stub. Results are read from the
 * cloud's records, the script's recorded calls, the local files and the captured log.
 */
#pragma once
// The TaskManage handlers served on a loopback server, calling the loopback
// cloud, with a record store in a scratch folder and a fixed robot identity.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/create_channel.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include "clients/service_clients.h"
#include "cloud/task_manage.grpc.pb.h"
#include "peers/cloud_peer.h"
#include "peers/peer_server.h"
#include "taskmanager/handlers/task_manage_server.h"
#include "taskmanager/store/store_layout.h"
#include "taskmanager/test_env.h"
#include "testkit/record_root.h"

namespace qv::taskmanager::fixtures {

inline constexpr char kRobotIdText[] = "0a1b2c3d-4e5f-4061-8273-8495a6b7c8d9";
inline constexpr std::int64_t kBootSeconds = 1'700'000'000;

inline std::string ReportMethod(std::string_view rpc) {
  return peers::MethodPath("manage_task_map.OperateTaskReportServer", rpc);
}
inline std::string LocationMethod(std::string_view rpc) {
  return peers::MethodPath("manage_task_map.OperateRobotLocationServer", rpc);
}
inline std::string DiagMethod(std::string_view rpc) {
  return peers::MethodPath("manage_task_map.OperateDiagEventInfoServer", rpc);
}

// Identity sources that answer fixed values; `hardware_fails` makes the
// robot's UUID unreadable.
struct FixedIdentity {
  bool hardware_fails = false;
  IdentitySources Sources() const {
    IdentitySources sources;
    // The flag is copied into the lambda, so sources handed out earlier don't follow a later
    // change of it.
    sources.hardware_uuid = [fails = hardware_fails]() -> absl::StatusOr<support::UUID> {
      if (fails) return absl::UnavailableError("load hardware library: not found");
      return *support::UUID::Parse(kRobotIdText);
    };
    sources.boot_seconds = []() -> absl::StatusOr<std::int64_t> { return kBootSeconds; };
    sources.host_name = [] { return std::string("robot-host"); };
    return sources;
  }
};

class HandlersFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.Install(cloud_server_);
    ASSERT_TRUE(cloud_server_.Start().ok());
    clients_ = clients::NewOperateTaskMapClients(
        grpc::CreateChannel(cloud_server_.Address(), grpc::InsecureChannelCredentials()));
  }

  void TearDown() override {
    // The handlers stop first, while the cloud still answers, so calls in progress can finish;
    // after 5 s gRPC cancels the rest. A test that never called Serve has no server here.
    if (server_) server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(5));
    cloud_server_.Stop();
  }

  // Starts the handlers; call after adjusting `options_` and `identity_`.
  void Serve() {
    RecordHandlerEnv env;
    env.reports = clients_.retry_task_report;
    env.locations = clients_.retry_robot_location;
    env.diag = clients_.retry_diag_event_info;
    env.sync_task = [this] { ++syncs_; };
    env.identity = std::make_shared<DeviceIdentity>(identity_.Sources());
    env.width = width_;
    env.options = options_;
    handlers_ = std::make_unique<TaskManageServer>(std::move(env));
    grpc::ServerBuilder builder;
    // Port 0 lets the system choose a free port. The number is filled in by BuildAndStart, so the
    // stub's channel can be made only after it.
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(handlers_.get());
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    stub_ = task_manage::TaskManage::NewStub(
        grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::InsecureChannelCredentials()));
  }

  // One call of `rpc` on the handlers, with a 20 s deadline.
  template <class Request, class Response>
  grpc::Status Invoke(grpc::Status (task_manage::TaskManage::Stub::*rpc)(grpc::ClientContext*, const Request&,
                                                                         Response*),
                      const Request& request, Response* response = nullptr) {
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(20));
    Response ignored;
    return (stub_.get()->*rpc)(&context, request, response != nullptr ? response : &ignored);
  }

  grpc::Status Command(const task_manage::TaskDataManageReq& request) {
    return Invoke(&task_manage::TaskManage::Stub::TaskDataManage, request);
  }

  grpc::Status StatusCommand(const task_manage::UpdateRecordStatusReq& update) {
    task_manage::TaskDataManageReq request;
    request.set_cmd(task_manage::CMD_UPDATE_RECORD_STATUS);
    *request.mutable_updaterecordstatusreq() = update;
    return Command(request);
  }

  // Sends the same update as StatusCommand, but through its own rpc; the two entry points treat an
  // empty id and the robot location differently.
  grpc::Status StatusRpc(const task_manage::UpdateRecordStatusReq& update) {
    return Invoke(&task_manage::TaskManage::Stub::UpdateRecordStatus, update);
  }

  template <class Record>
  void StoreLocal(RecordKind kind, const Record& record) const {
    ASSERT_TRUE(SaveRecord(kind, IdOf(record.id()), &record).ok());
  }

  peers::RpcScript& Script() const { return cloud_server_.Script(); }

  // Must stay above the record root, which is built from this folder's path; members are
  // initialised in the order they are declared.
  ScratchDir store_;
  const testkit::ScopedRecordRoot record_root_{store_.path().string()};
  LogCapture log_;
  peers::CloudPeer cloud_;
  mutable peers::PeerServer cloud_server_;
  clients::OperateTaskMapClients clients_;
  FixedIdentity identity_;
  RecordHandlerOptions options_;
  double width_ = 0.05;
  // Atomic because the handler counts on a server thread while the test reads on its own.
  std::atomic<int> syncs_{0};
  // Declared before the server so that it is destroyed after it: gRPC keeps only a pointer to a
  // registered service.
  std::unique_ptr<TaskManageServer> handlers_;
  std::unique_ptr<grpc::Server> server_;
  std::unique_ptr<task_manage::TaskManage::Stub> stub_;
};

}  // namespace qv::taskmanager::fixtures
