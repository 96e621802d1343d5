#pragma once
// The three periodic items pushed at start-up: the schedule sync, the timed
// pull trigger and the OTA check.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "taskmanager/timed_items/ota_check.h"
#include "taskmanager/scheduler/clock.h"
#include "taskmanager/scheduler/item.h"

namespace qv::taskmanager {

// Puts one trigger on the pull-trigger queue without waiting: false when
// the queue is full.
using TryPostPullTrigger = std::function<bool()>;

// A due time that recurs every `Interval` seconds.
class PeriodicItem : public HeapVal {
 public:
  PeriodicItem(std::int64_t interval, std::int64_t run_time, UnixClock clock)
      : interval_(interval), run_time_(run_time), clock_(std::move(clock)) {}

  std::int64_t GetV() const override { return run_time_.load(); }
  bool UpdateHeapVal(const HeapVal&) override { return true; }
  // The next time on the item's interval at or after now; now itself when
  // the interval is not positive.
  bool SkipLate(std::int64_t now) override;

 protected:
  // Adds the interval.
  bool AddInterval();
  // Adds the interval when the due time lies before now.
  bool AddIntervalWhenPast();
  std::string FieldsText() const;

  const std::int64_t interval_;
  std::atomic<std::int64_t> run_time_;
  const UnixClock clock_;
};

// Runs the schedule sync.
class DateSyncItem final : public PeriodicItem {
 public:
  DateSyncItem(std::int64_t interval, std::function<void()> sync, std::int64_t run_time,
               UnixClock clock = SystemUnixSeconds)
      : PeriodicItem(interval, run_time, std::move(clock)), sync_(std::move(sync)) {}

  bool HasNext() override { return AddInterval(); }
  void Run() override;
  bool UpdateV() override { return AddInterval(); }
  std::string ToText() const override;

 private:
  const std::function<void()> sync_;
};

// Asks the pull worker for a pull. A full queue drops the trigger (logged)
// instead of blocking the runner.
class TaskMapSyncItem final : public PeriodicItem {
 public:
  TaskMapSyncItem(std::int64_t interval, TryPostPullTrigger post, std::int64_t run_time,
                  UnixClock clock = SystemUnixSeconds)
      : PeriodicItem(interval, run_time, std::move(clock)), post_(std::move(post)) {}

  bool HasNext() override { return AddIntervalWhenPast(); }
  void Run() override;
  bool UpdateV() override { return AddIntervalWhenPast(); }
  std::string ToText() const override;

 private:
  const TryPostPullTrigger post_;
};

// Checks whether the robot may take an update and then asks its OTA
// service. A check that led to no update comes back 1800 s after the
// item's due time; a started update, or a switched-off check, waits the
// interval.
class OTACronItem final : public PeriodicItem {
 public:
  static constexpr std::int64_t kRetryDelay = 1800;

  // `need_call_ota` 0 switches the check off.
  OTACronItem(std::int64_t interval, std::int64_t run_time, std::int64_t need_call_ota, std::shared_ptr<OtaCheck> check,
              UnixClock clock = SystemUnixSeconds)
      : PeriodicItem(interval, run_time, std::move(clock)), need_call_ota_(need_call_ota), check_(std::move(check)) {}

  bool HasNext() override { return AddIntervalWhenPast(); }
  void Run() override;
  bool UpdateV() override { return AddIntervalWhenPast(); }
  std::string ToText() const override;

 private:
  const std::int64_t need_call_ota_;
  const std::shared_ptr<OtaCheck> check_;
};

}  // namespace qv::taskmanager
