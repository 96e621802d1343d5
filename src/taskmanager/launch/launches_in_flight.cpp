/*
 * Claims and releases launch ids under one mutex; the insert in Begin both tests and claims, so of
 * two pulls racing for an id only one gets true.
 */
#include "taskmanager/launch/launches_in_flight.h"

namespace qv::taskmanager {

bool LaunchesInFlight::Begin(const std::string& id_text) {
  absl::MutexLock lock(&mutex_);
  return ids_.insert(id_text).second;
}

void LaunchesInFlight::End(const std::string& id_text) {
  absl::MutexLock lock(&mutex_);
  ids_.erase(id_text);
}

bool LaunchesInFlight::Contains(const std::string& id_text) const {
  absl::MutexLock lock(&mutex_);
  return ids_.contains(id_text);
}

}  // namespace qv::taskmanager
