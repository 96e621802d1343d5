#pragma once
// Logging to the systemd journal over its native datagram protocol.
#include <sys/un.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "support/file_io.h"
#include "support/log.h"

namespace qv::support {

// A client of the journal's native socket.
class JournalClient {
 public:
  explicit JournalClient(std::filesystem::path socket_path);
  JournalClient(const JournalClient&) = delete;
  JournalClient& operator=(const JournalClient&) = delete;

  // True when a datagram connection to the socket can be made.
  bool Available() const;

  // Sends one entry: MESSAGE, PRIORITY, then `fields`, whose names must be
  // journal field names already. An entry too large for one datagram goes
  // through a sealed memory file.
  absl::Status Send(std::string_view message, int priority, const Fields& fields) const;

 private:
  absl::Status SendThroughMemoryFile(std::string_view payload) const;

  std::filesystem::path socket_path_;
  sockaddr_un address_{};
  bool address_valid_ = false;
  UniqueFd socket_;
};

// A field name in journal form: a-z upper-cased, A-Z and 0-9 kept, any other
// character (a whole non-ASCII character too) becomes "_"; one leading "_"
// is then dropped.
std::string JournalFieldName(std::string_view name);

// Journal priority of a level: emergency, critical, error, warning,
// informational, debug.
int JournalPriority(Level level);

// Sends every entry, of all levels, to the journal.
class JournalHook : public Hook {
 public:
  explicit JournalHook(std::unique_ptr<JournalClient> client) : client_(std::move(client)) {}
  std::vector<Level> Levels() const override;
  absl::Status Fire(const Entry& entry) override;

 private:
  std::unique_ptr<JournalClient> client_;
};

// Switches `logger` to the journal at `socket_path`: a hook for all levels,
// normal output discarded. When the journal is not reachable, logs that and
// leaves the logger as it is.
void Setup(Logger& logger, const std::filesystem::path& socket_path);

}  // namespace qv::support
