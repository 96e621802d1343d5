#pragma once
// The service's record root pointed at a test folder for the helper's life;
// the robot's default comes back when it ends.
#include "taskmanager/store/store_layout.h"
#include "testkit/seams.h"

namespace qv::testkit {

using ScopedRecordRoot = ScopedSeam<taskmanager::SetRecordRoot, taskmanager::kDefaultRecordRoot>;

}  // namespace qv::testkit
