/*
 * Decides whether an over-the-air update may be asked for, and sends the request. WhetherOTA
 * queries robot state, then power, then the scheduler heap, then the update service, and stops at
 * the first "no". A failed or incomplete answer counts as "no". RequestOTA repeats none of these
 * checks, so a caller has to run WhetherOTA first.
 */
#include "taskmanager/timed_items/ota_check.h"

#include <grpcpp/client_context.h>

#include "messages/enum_text.h"
#include "support/log.h"
#include "support/status.h"
#include "taskmanager/timed_items/clean_task_item.h"

namespace qv::taskmanager {
namespace {

constexpr std::int32_t kMinimumPower = 25;
// In seconds, since it is added to Unix times.
constexpr std::int64_t kCleanTaskMargin = 1800;

bool FsmAllowsOta(task_center::EnumFsmStatus status) {
  return status == task_center::FSM_IDLE || status == task_center::FSM_CHARGING || status == task_center::FSM_EMERGENCY;
}

// Turns a time budget into a fixed point in time, which several calls can share.
std::chrono::system_clock::time_point DeadlineIn(std::chrono::milliseconds budget) {
  return std::chrono::system_clock::now() + budget;
}

}  // namespace

OtaCheck::OtaCheck(std::shared_ptr<clients::RobotProxyClient> proxy, std::shared_ptr<clients::RobotOtaServerClient> ota,
                   const MinHeap& heap, UnixClock clock, OtaDeadlines deadlines)
    : proxy_(std::move(proxy)), ota_(std::move(ota)), heap_(heap), clock_(std::move(clock)), deadlines_(deadlines) {}

bool OtaCheck::WhetherOTA() {
  // One deadline for both robot-state queries.
  const auto deadline = DeadlineIn(deadlines_.robot_state);

  // A gRPC client context serves a single call, so each query has its own.
  grpc::ClientContext fsm_context;
  fsm_context.set_deadline(deadline);
  rosproxy::FsmStatusResp fsm;
  if (!proxy_->GetFSMStatus(&fsm_context, rosproxy::FsmStatusReq(), &fsm).ok()) {
    support::Infof("get fsm status fail");
    return false;
  }
  // Reading an unset message field yields default values, so absence is tested before the status
  // is used.
  if (!fsm.has_fsmstatus()) {
    support::Infof("fsm status is nil");
    return false;
  }
  if (!FsmAllowsOta(fsm.fsmstatus().status())) {
    support::Infof("robot not available, status is %s", messages::EnumText(fsm.fsmstatus().status()));
    return false;
  }

  grpc::ClientContext info_context;
  // This query gets only what the first left over: after 7 s of a 10 s budget, 3 s remain.
  info_context.set_deadline(deadline);
  rosproxy::RobotInfoLevelZeroResp info;
  if (!proxy_->GetRobotInfoLevelZero(&info_context, rosproxy::RobotInfoLevelZeroReq(), &info).ok()) {
    support::Infof("get robot info fail");
    return false;
  }
  if (!info.has_robotinfolevelzero()) {
    support::Infof("robot info is nil");
    return false;
  }
  // A power of 25 passes, 24 does not.
  if (info.robotinfolevelzero().power() < kMinimumPower) {
    support::Infof("power too low");
    return false;
  }
  if (!CheckCleanTask()) {
    support::Infof("clean task will start soon");
    return false;
  }
  if (!CheckOTA()) {
    support::Infof("in ota");
    return false;
  }
  return true;
}

bool OtaCheck::CheckCleanTask() {
  const std::int64_t now = clock_();
  bool soon = false;
  heap_.ForEach([&](const HeapVal& val, std::int64_t) {
    // The heap also holds other kinds of items, which do not hold back an update.
    if (dynamic_cast<const CleanTaskItem*>(&val) == nullptr) return;
    const std::int64_t run = val.GetV();
    // Both bounds are exclusive. With now at 1000, due times 1001 to 2799 block the update, while
    // 1000 and 2800 do not.
    if (run > now && run < now + kCleanTaskMargin) soon = true;
  });
  return !soon;
}

bool OtaCheck::CheckOTA() {
  grpc::ClientContext context;
  context.set_deadline(DeadlineIn(deadlines_.ota_status));
  robot_ota_server::GetOTAStatusResp response;
  const grpc::Status status = ota_->GetOTAStatus(&context, robot_ota_server::GetOTAStatusReq(), &response);
  if (!status.ok()) {
    support::Errorf("check ota err: %s", support::Text(support::FromGrpc(status)));
    // Without an answer the service is treated as busy.
    return false;
  }
  return response.result() != robot_ota_server::IN_OTA;
}

bool OtaCheck::RequestOTA() {
  grpc::ClientContext context;
  context.set_deadline(DeadlineIn(deadlines_.whether_ota));
  robot_ota_server::WhetherOTAResp response;
  const grpc::Status status = ota_->WhetherOTA(&context, robot_ota_server::WhetherOTAReq(), &response);
  if (!status.ok()) {
    support::Errorf("whether ota err is %s", support::Text(support::FromGrpc(status)));
    return false;
  }
  if (response.result() == robot_ota_server::OK) {
    support::Infof("OTA has began");
    return true;
  }
  support::Infof("OTA not ready");
  return false;
}

}  // namespace qv::taskmanager
