/*
 * Moves the due times of recurring heap items forward and does their work when they run.
 * OTACronItem sets its next due time inside Run, and AddIntervalWhenPast then leaves that time
 * alone unless it already lies before now.
 */
#include "taskmanager/timed_items/periodic_items.h"

#include "absl/strings/str_format.h"
#include "support/log.h"

namespace qv::taskmanager {

bool PeriodicItem::SkipLate(std::int64_t now) {
  std::int64_t run = run_time_.load();
  if (interval_ <= 0) {
    run = now;
  } else if (run < now) {
    // Rounds the delay up to whole intervals, which keeps the item's phase. With run 100, interval
    // 60 and now 250, (150 + 59) / 60 is 3, so run becomes 280.
    run += (now - run + interval_ - 1) / interval_ * interval_;
  }
  run_time_ = run;
  return true;
}

bool PeriodicItem::AddInterval() {
  run_time_ += interval_;
  return true;
}

bool PeriodicItem::AddIntervalWhenPast() {
  // At most one interval is added per call, so a very late item can still be due.
  if (run_time_.load() < clock_()) run_time_ += interval_;
  return true;
}

std::string PeriodicItem::FieldsText() const {
  return absl::StrFormat("Interval:%d RunTime:%d", interval_, run_time_.load());
}

void DateSyncItem::Run() {
  if (sync_) sync_();
}

std::string DateSyncItem::ToText() const { return absl::StrFormat("DateSyncItem{%s}", FieldsText()); }

void TaskMapSyncItem::Run() {
  support::Infof("cron task map sync");
  if (!post_ || !post_()) support::Errorf("pull trigger queue is full, timed pull trigger dropped");
}

std::string TaskMapSyncItem::ToText() const { return absl::StrFormat("TaskMapSyncItem{%s}", FieldsText()); }

void OTACronItem::Run() {
  if (need_call_ota_ == 0) {
    run_time_ += interval_;
    return;
  }
  support::Debugf("running ota cron");
  if (!check_->WhetherOTA()) {
    run_time_ += kRetryDelay;
    return;
  }
  run_time_ += check_->RequestOTA() ? interval_ : kRetryDelay;
}

std::string OTACronItem::ToText() const { return absl::StrFormat("OTACronItem{%s}", FieldsText()); }

}  // namespace qv::taskmanager
