#pragma once
// The robot's fixed paths that a test points elsewhere for its own life:
// each helper sets its seam and puts the robot's default back when it ends.
#include <string>
#include <utility>

#include "support/grpc_endpoint.h"
#include "support/hardware_info.h"

namespace qv::testkit {

template <void (*kSet)(std::string), const char* kDefault>
class ScopedSeam {
 public:
  explicit ScopedSeam(std::string value) { kSet(std::move(value)); }
  ~ScopedSeam() { kSet(kDefault); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;
};

// The CA bundle the TLS dials read; the test may set it again meanwhile.
using ScopedCaBundle = ScopedSeam<support::SetCaBundlePath, support::kDefaultCaBundlePath>;
// The hardware-information library loaded at each query.
using ScopedHardwareLibrary = ScopedSeam<support::SetLibraryPath, support::kDefaultLibrary>;

}  // namespace qv::testkit
