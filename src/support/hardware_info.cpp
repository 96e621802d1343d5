/*
 * Loads a C hardware library at run time and wraps its objects. NewHardwareInfo has LoadLibrary
 * open the configured path, or find it already loaded, and gets a table of entry points that
 * objects from the same path share. Each object creates its own library object through that table
 * and destroys it at the end of its life. One mutex guards the path and the cached tables; calls
 * through a table take no lock. A failed load is kept in the object as a status, which the
 * identity getters return.
 */
#include "support/hardware_info.h"

#include <dlfcn.h>

#include <map>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "messages/utf8.h"

namespace qv::support {

// The library's C interface, as this binding declares it.
extern "C" {
using CreateFn = QuorvaneHardwareInformation* (*)();
using DestroyFn = void (*)(QuorvaneHardwareInformation*);
using TextFn = const char* (*)(QuorvaneHardwareInformation*);
using IntFn = int (*)(QuorvaneHardwareInformation*);
using TextOfKeyFn = const char* (*)(QuorvaneHardwareInformation*, const char*);
using WriteStatusFn = bool (*)(QuorvaneHardwareInformation*, uint16_t);
using WriteTextFn = bool (*)(QuorvaneHardwareInformation*, const char*);
}

// LoadLibrary caches a table only once every symbol has resolved, so callers use the members
// without a null test. dlsym checks no types: each alias must match the library's real signature.
struct Library {
  CreateFn create;
  DestroyFn destroy;
  TextFn get_board_type;
  IntFn get_board_type_code;
  TextFn get_cpu_serial_number;
  TextOfKeyFn get_hardware_info;
  TextFn get_hw_uuid;
  TextFn get_machine_id;
  TextFn get_robot_sn;
  TextFn get_robot_status;
  IntFn get_robot_status_code;
  TextFn get_robot_version;
  IntFn get_robot_version_code;
  TextFn get_uuid;
  WriteStatusFn write_robot_status;
  WriteTextFn write_serial;
  WriteTextFn write_uuid;
};

namespace {

// Guards library_path and the Loaded() map. LoadLibrary holds it through dlopen and the symbol
// lookups, so threads asking for the same new path at once do not both load it.
ABSL_CONST_INIT absl::Mutex mutex(absl::kConstInit);
std::string library_path ABSL_GUARDED_BY(mutex) = kDefaultLibrary;
// Loaded libraries by path; never unloaded.
std::map<std::string, Library>& Loaded() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) {
  // The map is never deleted, so its tables still serve HardwareInfo objects destroyed during
  // process exit.
  static auto* loaded = new std::map<std::string, Library>;
  return *loaded;
}

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(handle, name));
  return fn != nullptr;
}

absl::StatusOr<const Library*> LoadLibrary() {
  absl::MutexLock lock(&mutex);
  auto found = Loaded().find(library_path);
  // std::map does not move its nodes and none is erased here, so the pointer stays valid after the
  // lock is released and after other paths are added.
  if (found != Loaded().end()) return &found->second;

  // dlerror gives the latest failure and clears it, so this must run before any other dl call.
  auto failure = [] {
    const char* reason = dlerror();
    return absl::UnavailableError(absl::StrCat("load hardware library: ", reason ? reason : "unknown error"));
  };
  // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
  // the library's symbols out of the lookups of libraries loaded after it.
  void* handle = dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return failure();
  Library lib{};
  // The chain stops at the first missing symbol, so the pending dlerror text belongs to that
  // lookup.
  const bool complete =
      Resolve(handle, "QuorvaneHardwareInformation_create", lib.create) &&
      Resolve(handle, "QuorvaneHardwareInformation_destroy", lib.destroy) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_board_type", lib.get_board_type) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_board_type_code", lib.get_board_type_code) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_cpu_serial_number", lib.get_cpu_serial_number) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_hardware_info", lib.get_hardware_info) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_hw_uuid", lib.get_hw_uuid) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_machine_id", lib.get_machine_id) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_robot_sn", lib.get_robot_sn) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_robot_status", lib.get_robot_status) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_robot_status_code", lib.get_robot_status_code) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_robot_version", lib.get_robot_version) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_robot_version_code", lib.get_robot_version_code) &&
      Resolve(handle, "QuorvaneHardwareInformation_get_uuid", lib.get_uuid) &&
      Resolve(handle, "QuorvaneHardwareInformation_writeRobotStatus", lib.write_robot_status) &&
      Resolve(handle, "QuorvaneHardwareInformation_writeSerial", lib.write_serial) &&
      Resolve(handle, "QuorvaneHardwareInformation_writeUuid", lib.write_uuid);
  if (!complete) {
    // The reason is read first because dlclose could replace it. Nothing is cached on failure, so
    // the next NewHardwareInfo tries again.
    absl::Status status = failure();
    dlclose(handle);
    return status;
  }
  return &Loaded().emplace(library_path, lib).first->second;
}

// A C text copied at once; null reads as empty.
std::string Copy(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "encoding/hex: invalid byte: U+002D '-'"; the byte is read as a code point,
// quoted when printable.
absl::Status InvalidByte(unsigned char c) {
  std::string text = absl::StrFormat("encoding/hex: invalid byte: U+%04X", c);
  // 0x7f to 0xa0 are control characters and the no-break space, 0xad is the soft hyphen; like the
  // controls below 0x20 they are shown by number only.
  const bool printable = (c >= 0x20 && c < 0x7f) || (c >= 0xa1 && c != 0xad);
  if (printable) {
    std::string utf8;
    messages::AppendUtf8(utf8, c);
    absl::StrAppend(&text, " '", utf8, "'");
  }
  return absl::InvalidArgumentError(text);
}

// Two digits per byte, either case, the first two giving the first byte.
absl::StatusOr<UUID> HexToUuid(const std::string& text) {
  std::string bytes;
  // j stands on the low digit of each pair, text[j - 1] on the high one: "4aF0" gives 4 << 4 | 10
  // = 0x4a, then 15 << 4 | 0 = 0xf0.
  size_t j = 1;
  for (; j < text.size(); j += 2) {
    const int high = HexDigit(text[j - 1]);
    const int low = HexDigit(text[j]);
    // The high digit is tested first so that the error names the leftmost bad byte.
    if (high < 0) return InvalidByte(text[j - 1]);
    if (low < 0) return InvalidByte(text[j]);
    bytes.push_back(static_cast<char>(high << 4 | low));
  }
  // One character is left over at j - 1. A bad byte there takes precedence over the odd length:
  // "abz" reports 'z', "abc" the length.
  if (text.size() % 2 == 1) {
    if (HexDigit(text[j - 1]) < 0) return InvalidByte(text[j - 1]);
    return absl::InvalidArgumentError("encoding/hex: odd length hex string");
  }
  return UUID::FromBytes(bytes);
}

}  // namespace

// Affects later NewHardwareInfo calls only; existing objects keep the table they were built with.
void SetLibraryPath(std::string path) {
  absl::MutexLock lock(&mutex);
  library_path = std::move(path);
}

HardwareInfo NewHardwareInfo() {
  absl::StatusOr<const Library*> library = LoadLibrary();
  // A null library always comes with a non-OK status; the identity getters rely on that pairing
  // when they return load_error_.
  if (!library.ok()) return HardwareInfo(nullptr, library.status());
  return HardwareInfo(*library, absl::OkStatus());
}

HardwareInfo::HardwareInfo(const Library* library, absl::Status load_error)
    : library_(library), load_error_(std::move(load_error)) {
  if (library_ == nullptr) return;
  // The library's answer is passed on untested.
  object_ = library_->create();
  // Ownership follows from create having been called, not from the pointer it gave, so destroy is
  // called for whatever was returned.
  owns_object_ = true;
}

// Only the ownership flag is cleared in the source, which keeps its pointers; after the move it
// may be destroyed or assigned to, but not queried.
HardwareInfo::HardwareInfo(HardwareInfo&& other) noexcept
    : library_(other.library_),
      load_error_(std::move(other.load_error_)),
      object_(other.object_),
      owns_object_(std::exchange(other.owns_object_, false)) {}

HardwareInfo& HardwareInfo::operator=(HardwareInfo&& other) noexcept {
  if (this != &other) {
    // Must come before library_ is replaced: the old object has to go back to the library that
    // created it.
    if (owns_object_) library_->destroy(object_);
    library_ = other.library_;
    load_error_ = std::move(other.load_error_);
    object_ = other.object_;
    owns_object_ = std::exchange(other.owns_object_, false);
  }
  return *this;
}

HardwareInfo::~HardwareInfo() {
  if (owns_object_) library_->destroy(object_);
}

absl::StatusOr<UUID> HardwareInfo::GetUuid() const {
  if (library_ == nullptr) return load_error_;
  return HexToUuid(Copy(library_->get_uuid(object_)));
}

absl::StatusOr<UUID> HardwareInfo::GetHwUuid() const {
  if (library_ == nullptr) return load_error_;
  return HexToUuid(Copy(library_->get_hw_uuid(object_)));
}

absl::StatusOr<UUID> HardwareInfo::GetMachineId() const {
  if (library_ == nullptr) return load_error_;
  return HexToUuid(Copy(library_->get_machine_id(object_)));
}

// Decodes the text of get_robot_sn; get_uuid is what GetUuid reads.
absl::StatusOr<UUID> HardwareInfo::GetRobotUuid() const {
  if (library_ == nullptr) return load_error_;
  return HexToUuid(Copy(library_->get_robot_sn(object_)));
}

std::string HardwareInfo::GetBoardTypeStr() const {
  return library_ != nullptr ? Copy(library_->get_board_type(object_)) : std::string();
}

// A 0 may be the library's own answer or mean that no library was loaded.
int64_t HardwareInfo::GetBoardTypeCode() const {
  return library_ != nullptr ? library_->get_board_type_code(object_) : 0;
}

std::string HardwareInfo::GetCpuSerialNumber() const {
  return library_ != nullptr ? Copy(library_->get_cpu_serial_number(object_)) : std::string();
}

std::string HardwareInfo::GetHardwareInfo(std::string_view key) const {
  if (library_ == nullptr) return std::string();
  // A string_view need not end in a zero byte, which the C function needs; a key holding a zero
  // byte is cut there.
  const std::string argument(key);
  return Copy(library_->get_hardware_info(object_, argument.c_str()));
}

std::string HardwareInfo::GetRobotStatusStr() const {
  return library_ != nullptr ? Copy(library_->get_robot_status(object_)) : std::string();
}

int64_t HardwareInfo::GetRobotStatusCode() const {
  return library_ != nullptr ? library_->get_robot_status_code(object_) : 0;
}

std::string HardwareInfo::GetVersionStr() const {
  return library_ != nullptr ? Copy(library_->get_robot_version(object_)) : std::string();
}

int64_t HardwareInfo::GetVersionCode() const {
  return library_ != nullptr ? library_->get_robot_version_code(object_) : 0;
}

// False covers both a missing library and a write the library reports as failed.
bool HardwareInfo::WriteStatus(uint16_t status) const {
  return library_ != nullptr && library_->write_robot_status(object_, status);
}

bool HardwareInfo::WriteSerial(std::string_view serial) const {
  if (library_ == nullptr) return false;
  const std::string argument(serial);
  return library_->write_serial(object_, argument.c_str());
}

bool HardwareInfo::WriteUuid(std::string_view uuid) const {
  if (library_ == nullptr) return false;
  const std::string argument(uuid);
  return library_->write_uuid(object_, argument.c_str());
}

}  // namespace qv::support
