/*
 * Formats log entries and delivers them to hooks and one output, and builds the process-wide
 * logger. Log stamps an entry, fires the hooks registered for its level, then writes the formatted
 * text. NewLogger chooses the destination: the journal when the cgroup file names a service,
 * otherwise standard error with the custom formatter. LogArgs joins mixed arguments into one
 * message for the shared logger.
 */
#include "support/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <utility>

#include <google/protobuf/message.h>

#include "absl/strings/match.h"
#include "absl/strings/strip.h"
#include "support/file_io.h"
#include "support/journal.h"
#include "support/log_format.h"
#include "support/secret_fields.h"

namespace qv::support {
namespace {

absl::Status WriteStderr(std::string_view bytes) { return WriteAll(STDERR_FILENO, bytes, "/dev/stderr"); }

// Writes straight to standard error, because logging from inside Log would wait for the mutex it
// already holds.
void ReportFailure(const char* what, const absl::Status& status) {
  (void)WriteStderr(absl::StrFormat("%s%s\n", what, status.message()));
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kPanic: return "panic";
    case Level::kFatal: return "fatal";
    case Level::kError: return "error";
    case Level::kWarning: return "warning";
    case Level::kInfo: return "info";
    case Level::kDebug: return "debug";
    case Level::kTrace: return "trace";
  }
  return "unknown";
}

Writer StderrWriter() { return WriteStderr; }

Writer DiscardWriter() {
  return [](std::string_view) { return absl::OkStatus(); };
}

void FieldLogger::Log(Level level, std::string message) const { logger_.Log(level, std::move(message), fields_); }

Logger::Logger() : output_(StderrWriter()), formatter_(std::make_unique<TextFormatter>()) {}

void Logger::AddHook(std::shared_ptr<Hook> hook) {
  absl::MutexLock lock(&mutex_);
  // One shared hook is listed under each level it asks for, so Log needs only a single index
  // lookup.
  for (const Level level : hook->Levels()) {
    const auto index = static_cast<size_t>(level);
    if (index < hooks_.size()) hooks_[index].push_back(hook);
  }
}

void Logger::SetOutput(Writer output) {
  absl::MutexLock lock(&mutex_);
  output_ = std::move(output);
}

// Must not be null: Log dereferences the formatter without a test.
void Logger::SetFormatter(std::unique_ptr<Formatter> formatter) {
  absl::MutexLock lock(&mutex_);
  formatter_ = std::move(formatter);
}

void Logger::Log(Level level, std::string message, Fields fields) {
  if (!IsLevelEnabled(level)) return;
  const Entry entry{absl::Now(), level, std::move(message), std::move(fields)};
  // Held through hooks and output, so entries do not interleave. A hook or writer must not log to
  // this same logger: the mutex is not reentrant and the thread would block itself.
  absl::MutexLock lock(&mutex_);
  const auto index = static_cast<size_t>(level);
  if (index < hooks_.size()) {
    for (const auto& hook : hooks_[index]) {
      // A failing hook stops neither the remaining hooks nor the output.
      if (absl::Status status = hook->Fire(entry); !status.ok()) ReportFailure("Failed to fire hook: ", status);
    }
  }
  if (absl::Status status = output_(formatter_->Format(entry)); !status.ok()) {
    ReportFailure("Failed to write to log, ", status);
  }
}

FieldLogger Logger::WithLoc(std::source_location where) {
  return WithFields({{kCodeFile, where.file_name()}, {kCodeLine, std::to_string(where.line())}});
}

bool IsService(const std::filesystem::path& cgroup_file) {
  // A missing, unreadable or directory path fails to read.
  const absl::StatusOr<std::string> content = ReadWhole(cgroup_file);
  // "0::/system.slice/x.service" with a final newline matches once stripped; a path ending in
  // ".scope" does not.
  return content.ok() && absl::EndsWith(absl::StripAsciiWhitespace(*content), ".service");
}

std::unique_ptr<Logger> NewLogger(const LoggerOptions& options) {
  auto logger = std::make_unique<Logger>();
  if (IsService(options.cgroup_file)) {
    // If the journal cannot be reached, the logger keeps the standard error output and
    // TextFormatter from its constructor.
    Setup(*logger, options.journal_socket);
  } else {
    logger->SetFormatter(std::make_unique<CustomFormatter>());
  }
  return logger;
}

Logger& GetLogger() {
  // Never destroyed: threads may log while the process ends.
  static Logger* const logger = NewLogger().release();
  return *logger;
}

namespace internal {

void AppendMessage(std::string& out, const google::protobuf::Message& message) {
  out.append(OneLineText(message));
}

void LogArgs(Level level, Style style, const FirstArg& first, std::initializer_list<Arg> rest) {
  Logger& logger = GetLogger();
  // Tested before the arguments are formatted, so a disabled level costs little.
  if (!logger.IsLevelEnabled(level)) return;
  std::string message;
  first.AppendTo(message);
  const Arg* previous = &first;
  for (const Arg& arg : rest) {
    // For the arguments "a", 1, 2, "b", kLine gives "a 1 2 b"; otherwise a space goes only between
    // two non-texts, giving "a1 2b".
    if (style == Style::kLine || (!previous->is_text() && !arg.is_text())) message.push_back(' ');
    arg.AppendTo(message);
    previous = &arg;
  }
  logger.WithLoc(first.where()).Log(level, std::move(message));
}

void EndProcess(int status) {
  // Flushed by hand because std::_Exit need not flush anything.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // No exit handlers or static destructors: other threads may still run.
  std::_Exit(status);
}

}  // namespace internal
}  // namespace qv::support
