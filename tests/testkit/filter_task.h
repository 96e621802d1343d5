#pragma once
// The task the filter tests evaluate conditions against: a text, numbers,
// an enum, a flag, a set message and a repeated message.
#include <string>
#include <utility>

#include "robot/wc_clean_task.pb.h"

namespace qv::testkit {

inline wc_clean_task::WcCleanTaskDesc FilterTask(std::string name = "abc") {
  wc_clean_task::WcCleanTaskDesc task;
  task.set_name(std::move(name));
  task.set_end_time(30);
  task.set_max_cycle_times(2);
  task.set_task_type(static_cast<wc_clean_task::WcCleanTaskType>(3));
  task.set_demo_mode(true);
  task.mutable_observation_point()->set_x(1);
  task.add_sub_task_desc();
  return task;
}

}  // namespace qv::testkit
