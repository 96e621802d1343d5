#pragma once
// The robot's fixed paths that a test points elsewhere for its own life:
// each helper sets its seam and puts the robot's default back when it ends.
#include <string>
#include <utility>

#include "support/grpc_endpoint.h"
#include "support/hardware_info.h"

namespace qv::testkit {

// The CA bundle the TLS dials read; the body may set it again meanwhile.
class ScopedCaBundle {
 public:
  explicit ScopedCaBundle(std::string path) { configure::SetCaBundlePath(std::move(path)); }
  ~ScopedCaBundle() { configure::SetCaBundlePath(configure::kDefaultCaBundlePath); }
  ScopedCaBundle(const ScopedCaBundle&) = delete;
  ScopedCaBundle& operator=(const ScopedCaBundle&) = delete;
};

// The hardware-information library loaded at each query.
class ScopedHardwareLibrary {
 public:
  explicit ScopedHardwareLibrary(std::string path) { hardware_info::SetLibraryPath(std::move(path)); }
  ~ScopedHardwareLibrary() { hardware_info::SetLibraryPath(hardware_info::kDefaultLibrary); }
  ScopedHardwareLibrary(const ScopedHardwareLibrary&) = delete;
  ScopedHardwareLibrary& operator=(const ScopedHardwareLibrary&) = delete;
};

}  // namespace qv::testkit
