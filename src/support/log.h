#pragma once
// The process logger: levels, entries with fields, hooks, a pluggable
// formatter and output, and the logging functions that attach the caller's
// file and line.
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace qv::support {

// From most to least severe; an entry is emitted when its level is at most
// the logger's level.
enum class Level { kPanic = 0, kFatal, kError, kWarning, kInfo, kDebug, kTrace };

inline constexpr std::array<Level, 7> kAllLevels = {Level::kPanic, Level::kFatal, Level::kError, Level::kWarning,
                                                    Level::kInfo,  Level::kDebug, Level::kTrace};

// "panic", "fatal", "error", "warning", "info", "debug", "trace"; "unknown"
// for any other value.
std::string_view LevelName(Level level);

// Field name to the value's text.
using Fields = std::map<std::string, std::string>;

inline constexpr char kCodeFile[] = "CODE_FILE";
inline constexpr char kCodeLine[] = "CODE_LINE";

// One log entry as formatters and hooks see it.
struct Entry {
  absl::Time time;
  Level level = Level::kInfo;
  std::string message;
  Fields fields;
};

// Turns an entry into the bytes written to the output.
class Formatter {
 public:
  virtual ~Formatter() = default;
  virtual std::string Format(const Entry& entry) = 0;
};

// Runs for every emitted entry of the levels it names, before the entry is
// written. Hooks run under the logger's lock and must not log.
class Hook {
 public:
  virtual ~Hook() = default;
  virtual std::vector<Level> Levels() const = 0;
  virtual absl::Status Fire(const Entry& entry) = 0;
};

// Where formatted entries go.
using Writer = std::function<absl::Status(std::string_view bytes)>;
Writer StderrWriter();
Writer DiscardWriter();

class Logger;

// A logger with fields attached to every entry logged through it.
class FieldLogger {
 public:
  FieldLogger(Logger& logger, Fields fields) : logger_(logger), fields_(std::move(fields)) {}
  void Log(Level level, std::string message) const;
  const Fields& fields() const { return fields_; }

 private:
  Logger& logger_;
  Fields fields_;
};

class Logger {
 public:
  // Standard error, the plain text formatter, no hooks, level info.
  Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void SetLevel(Level level) { level_.store(level); }
  Level GetLevel() const { return level_.load(); }
  bool IsLevelEnabled(Level level) const { return static_cast<int>(level) <= static_cast<int>(GetLevel()); }

  void AddHook(std::shared_ptr<Hook> hook) ABSL_LOCKS_EXCLUDED(mutex_);
  void SetOutput(Writer output) ABSL_LOCKS_EXCLUDED(mutex_);
  void SetFormatter(std::unique_ptr<Formatter> formatter) ABSL_LOCKS_EXCLUDED(mutex_);

  // Fires the hooks, formats and writes the entry when its level is enabled.
  // Hook and write failures are reported on standard error. Hooks and the
  // output run under the logger's lock and must not log.
  void Log(Level level, std::string message, Fields fields = {}) ABSL_LOCKS_EXCLUDED(mutex_);

  FieldLogger WithFields(Fields fields) { return FieldLogger(*this, std::move(fields)); }
  // Attaches CODE_FILE and CODE_LINE of `where`: by default the statement
  // that calls WithLoc.
  FieldLogger WithLoc(std::source_location where = std::source_location::current());

 private:
  std::atomic<Level> level_{Level::kInfo};
  absl::Mutex mutex_;
  std::array<std::vector<std::shared_ptr<Hook>>, kAllLevels.size()> hooks_ ABSL_GUARDED_BY(mutex_);
  Writer output_ ABSL_GUARDED_BY(mutex_);
  std::unique_ptr<Formatter> formatter_ ABSL_GUARDED_BY(mutex_);
};

struct LoggerOptions {
  std::filesystem::path cgroup_file = "/proc/self/cgroup";
  std::filesystem::path journal_socket = "/run/systemd/journal/socket";
};

// True when `cgroup_file` is a readable regular file whose content, trimmed
// of white space, ends with ".service".
bool IsService(const std::filesystem::path& cgroup_file);

// A service logs to the journal; otherwise lines in the custom format go to
// standard error.
std::unique_ptr<Logger> NewLogger(const LoggerOptions& options = {});

// The process logger, created by the first call.
Logger& GetLogger();

namespace internal {

template <typename T>
inline constexpr bool kIsText = std::is_convertible_v<const T&, std::string_view>;

void AppendMessage(std::string& out, const google::protobuf::Message& message);

// The default text form: texts as they are, protobuf messages on one line,
// anything else through operator<< (bool as true/false).
template <typename T>
void AppendValue(std::string& out, const T& value) {
  if constexpr (std::is_same_v<std::remove_cv_t<T>, const char*> || std::is_same_v<std::remove_cv_t<T>, char*>) {
    out.append(value != nullptr ? std::string_view(value) : std::string_view("(null)"));
  } else if constexpr (kIsText<T>) {
    out.append(std::string_view(value));
  } else if constexpr (std::is_base_of_v<google::protobuf::Message, T>) {
    AppendMessage(out, value);
  } else {
    std::ostringstream stream;
    stream << std::boolalpha << value;
    out.append(std::move(stream).str());
  }
}

// One argument of a print or line style call, turned to text only when the
// entry is emitted.
class Arg {
 public:
  template <typename T>
  Arg(const T& value)  // NOLINT(google-explicit-constructor)
      : value_(std::addressof(value)), append_(&Append<T>), is_text_(kIsText<T>) {}
  void AppendTo(std::string& out) const { append_(out, value_); }
  bool is_text() const { return is_text_; }

 private:
  template <typename T>
  static void Append(std::string& out, const void* value) {
    AppendValue(out, *static_cast<const T*>(value));
  }
  const void* value_;
  void (*append_)(std::string&, const void*);
  bool is_text_;
};

// The first argument, which also carries the call site.
class FirstArg : public Arg {
 public:
  template <typename T>
  FirstArg(const T& value,  // NOLINT(google-explicit-constructor)
           std::source_location where = std::source_location::current())
      : Arg(value), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

// A format text with the call site, for arguments of the types `Args`.
template <typename... Args>
class FormatAt {
 public:
  template <typename S>
  requires std::is_convertible_v<const S&, absl::string_view> FormatAt(
      const S& format,  // NOLINT(google-explicit-constructor)
      std::source_location where = std::source_location::current())
      : text_(format), where_(where) {}
  absl::string_view text() const { return text_; }
  const std::source_location& where() const { return where_; }

 private:
  absl::string_view text_;
  std::source_location where_;
};

enum class Style { kPrint, kLine };

void LogArgs(Level level, Style style, const FirstArg& first, std::initializer_list<Arg> rest);

template <typename... Args>
void LogFormat(Level level, const FormatAt<Args...>& format, const Args&... args) {
  Logger& logger = GetLogger();
  if (!logger.IsLevelEnabled(level)) return;
  std::string message;
  // The format is checked against the arguments as it is applied, the same
  // with every compiler: a bad one keeps its text.
  if (!absl::FormatUntyped(&message, absl::UntypedFormatSpec(format.text()), {absl::FormatArg(args)...})) {
    message = absl::StrCat("!BADFORMAT ", format.text());
  }
  logger.WithLoc(format.where()).Log(level, std::move(message));
}

// Flushes standard streams and ends the process at once with `status`.
[[noreturn]] void EndProcess(int status);

}  // namespace internal

// Format style: an absl::StrFormat format and its arguments.
template <typename... Args>
[[noreturn]] void Panicf(internal::FormatAt<std::type_identity_t<Args>...> format, const Args&... args) {
  internal::LogFormat(Level::kPanic, format, args...);
  internal::EndProcess(2);
}

template <typename... Args>
[[noreturn]] void Fatalf(internal::FormatAt<std::type_identity_t<Args>...> format, const Args&... args) {
  internal::LogFormat(Level::kFatal, format, args...);
  internal::EndProcess(1);
}

template <typename... Args>
void Errorf(internal::FormatAt<std::type_identity_t<Args>...> format, const Args&... args) {
  internal::LogFormat(Level::kError, format, args...);
}

template <typename... Args>
void Infof(internal::FormatAt<std::type_identity_t<Args>...> format, const Args&... args) {
  internal::LogFormat(Level::kInfo, format, args...);
}

template <typename... Args>
void Debugf(internal::FormatAt<std::type_identity_t<Args>...> format, const Args&... args) {
  internal::LogFormat(Level::kDebug, format, args...);
}

// Print style: one space between two neighbours only when neither is a text.
template <typename... Rest>
void Error(internal::FirstArg first, const Rest&... rest) {
  internal::LogArgs(Level::kError, internal::Style::kPrint, first, {internal::Arg(rest)...});
}

template <typename... Rest>
void Info(internal::FirstArg first, const Rest&... rest) {
  internal::LogArgs(Level::kInfo, internal::Style::kPrint, first, {internal::Arg(rest)...});
}

// Line style: one space between every two, no newline at the end.
template <typename... Rest>
void Errorln(internal::FirstArg first, const Rest&... rest) {
  internal::LogArgs(Level::kError, internal::Style::kLine, first, {internal::Arg(rest)...});
}

template <typename... Rest>
void Warnln(internal::FirstArg first, const Rest&... rest) {
  internal::LogArgs(Level::kWarning, internal::Style::kLine, first, {internal::Arg(rest)...});
}

template <typename... Rest>
void Infoln(internal::FirstArg first, const Rest&... rest) {
  internal::LogArgs(Level::kInfo, internal::Style::kLine, first, {internal::Arg(rest)...});
}

template <typename... Rest>
void Println(internal::FirstArg first, const Rest&... rest) {
  internal::LogArgs(Level::kInfo, internal::Style::kLine, first, {internal::Arg(rest)...});
}

}  // namespace qv::support
