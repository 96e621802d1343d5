#pragma once
// The service's record root pointed at a test folder for the helper's life;
// the robot's default comes back when it ends.
#include <string>
#include <utility>

#include "taskmanager/store/store_layout.h"

namespace qv::testkit {

class ScopedRecordRoot {
 public:
  explicit ScopedRecordRoot(std::string root) { taskmanager::SetRecordRoot(std::move(root)); }
  ~ScopedRecordRoot() { taskmanager::SetRecordRoot(taskmanager::kDefaultRecordRoot); }
  ScopedRecordRoot(const ScopedRecordRoot&) = delete;
  ScopedRecordRoot& operator=(const ScopedRecordRoot&) = delete;
};

}  // namespace qv::testkit
