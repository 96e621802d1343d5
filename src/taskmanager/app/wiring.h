#pragma once
// The wiring of the started service: hands the runtime start-up made (its
// clients, heap, queue, launcher and schedule sync) to the parts that run
// on it. No part of the service sees the runtime itself.
#include "taskmanager/app/startup.h"

namespace qv::taskmanager {

// The TaskManage handlers, the resource pull, the map-switch completion and
// the reverse tunnel, over the runtime they are handed.
ServiceParts WireServiceParts();

}  // namespace qv::taskmanager
