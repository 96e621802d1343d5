#pragma once
// Binding over the maker's hardware-information library
// "libquorvane-hardware.so.3", loaded when first used. A HardwareInfo owns one
// library object and copies every text the library answers.
#include <cstdint>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "support/uuid.h"

struct QuorvaneHardwareInformation;

namespace qv::support {

inline constexpr char kDefaultLibrary[] = "libquorvane-hardware.so.3";

// The library NewHardwareInfo loads: a file name the dynamic loader searches
// for (the default) or a path.
void SetLibraryPath(std::string path);

struct Library;

class HardwareInfo {
 public:
  HardwareInfo(HardwareInfo&& other) noexcept;
  HardwareInfo& operator=(HardwareInfo&& other) noexcept;
  HardwareInfo(const HardwareInfo&) = delete;
  HardwareInfo& operator=(const HardwareInfo&) = delete;
  // Destroys the library object.
  ~HardwareInfo();

  // Identities: 32 hexadecimal digits decoded to 16 bytes. When the library
  // cannot be loaded, or the text is not that, the error.
  absl::StatusOr<UUID> GetUuid() const;
  absl::StatusOr<UUID> GetHwUuid() const;
  absl::StatusOr<UUID> GetMachineId() const;
  absl::StatusOr<UUID> GetRobotUuid() const;

  // What the library answers; without a library, empty texts, 0 and false.
  std::string GetBoardTypeStr() const;
  int64_t GetBoardTypeCode() const;
  std::string GetCpuSerialNumber() const;
  std::string GetHardwareInfo(std::string_view key) const;
  std::string GetRobotStatusStr() const;
  int64_t GetRobotStatusCode() const;
  std::string GetVersionStr() const;
  int64_t GetVersionCode() const;
  bool WriteStatus(uint16_t status) const;
  bool WriteSerial(std::string_view serial) const;
  bool WriteUuid(std::string_view uuid) const;

 private:
  friend HardwareInfo NewHardwareInfo();
  HardwareInfo(const Library* library, absl::Status load_error);

  const Library* library_;
  absl::Status load_error_;
  QuorvaneHardwareInformation* object_ = nullptr;
  bool owns_object_ = false;
};

// Loads the library if needed and creates one library object.
HardwareInfo NewHardwareInfo();

}  // namespace qv::support
