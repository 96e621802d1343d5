#pragma once
// The OTA readiness check: the robot may take an over-the-air update only in
// its idle, charging or emergency state, with at least 25 % power, with no
// clean task due within 30 minutes and no update already in progress.
#include <chrono>
#include <cstdint>
#include <memory>

#include "clients/client_types.h"
#include "taskmanager/scheduler/clock.h"
#include "taskmanager/scheduler/min_heap.h"

namespace qv::taskmanager {

struct OtaDeadlines {
  std::chrono::milliseconds robot_state{10'000};  // shared by both robot-state queries
  std::chrono::milliseconds ota_status{1'000};
  std::chrono::milliseconds whether_ota{10'000};
};

class OtaCheck {
 public:
  // The heap outlives the check.
  OtaCheck(std::shared_ptr<clients::RobotProxyClient> proxy, std::shared_ptr<clients::RobotOtaServerClient> ota,
           const MinHeap& heap, UnixClock clock = SystemUnixSeconds, OtaDeadlines deadlines = {});

  // Whether an update may be asked for. Every "no" is logged at info level.
  bool WhetherOTA();
  // True when no clean task is due strictly between now and now + 1800 s.
  bool CheckCleanTask();
  // True when the OTA service reports that no update is in progress.
  bool CheckOTA();
  // Asks the OTA service to start an update: true when it answers OK.
  bool RequestOTA();

 private:
  const std::shared_ptr<clients::RobotProxyClient> proxy_;
  const std::shared_ptr<clients::RobotOtaServerClient> ota_;
  const MinHeap& heap_;
  UnixClock clock_;
  OtaDeadlines deadlines_;
};

}  // namespace qv::taskmanager
