#pragma once
// The immediate tasks whose launch has started and not ended yet, shared by
// every pull of the process. Their executed marker is written only when the
// launch ends, so until then this set keeps them out of the next pulls.
#include <string>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_set.h"
#include "absl/synchronization/mutex.h"

namespace qv::taskmanager {

class LaunchesInFlight {
 public:
  // False when the launch of `id_text` has already begun.
  bool Begin(const std::string& id_text);
  void End(const std::string& id_text);
  bool Contains(const std::string& id_text) const;

 private:
  mutable absl::Mutex mutex_;
  absl::flat_hash_set<std::string> ids_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace qv::taskmanager
