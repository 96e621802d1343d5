/*
 * Opens a MySQL connection at start-up and, if asked to wait, tries again after each failure.
 * SetupDatabase loops over Connect, which parses the configured address, prepares a client handle
 * and connects it. Connect owns the handle until it succeeds; from then on the MysqlConnection
 * does, and its destructor closes it.
 */
#include "taskmanager/app/database.h"

#include <mysql.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "absl/strings/str_format.h"
#include "support/host_port.h"
#include "support/log.h"

namespace qv::taskmanager {
namespace {

constexpr std::uint16_t kDefaultPort = 3306;
constexpr unsigned kTimeoutSeconds = 10;

class MysqlConnection : public Database {
 public:
  explicit MysqlConnection(MYSQL* handle) : handle_(handle) {}
  ~MysqlConnection() override { mysql_close(handle_); }
  // Copying is off because two owners would close the same handle twice.
  MysqlConnection(const MysqlConnection&) = delete;
  MysqlConnection& operator=(const MysqlConnection&) = delete;

 private:
  MYSQL* handle_;
};

struct Address {
  std::string host;
  unsigned port = 0;
};

// "host:port", "[v6]:port", "host" or "[v6]" (on 3306); the host may be
// empty (the local server).
absl::StatusOr<Address> ParseHost(const std::string& text) {
  absl::StatusOr<support::HostPort> split = support::SplitHostPort(text, support::PortUse::kDial, kDefaultPort);
  if (!split.ok()) {
    return absl::InvalidArgumentError(
        absl::StrFormat("invalid database address \"%s\": %s", text, split.status().message()));
  }
  if (split->host.empty()) return Address{"127.0.0.1", split->port};
  return Address{std::string(split->host), split->port};
}

absl::StatusOr<std::unique_ptr<Database>> Connect(const DatabaseConfig& config) {
  static std::once_flag library_once;
  // mysql_init would otherwise initialize the library implicitly, which is not thread-safe; the
  // flag gives one run even if several threads connect at once.
  std::call_once(library_once, [] { mysql_library_init(0, nullptr, nullptr); });

  absl::StatusOr<Address> address = ParseHost(config.host);
  if (!address.ok()) return address.status();
  MYSQL* handle = mysql_init(nullptr);
  if (handle == nullptr) return absl::ResourceExhaustedError("mysql_init: out of memory");
  // Always TCP, even for "localhost", which the client library would otherwise
  // take as its local socket.
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  // The options have to be set before mysql_real_connect, which uses them when it opens the
  // connection.
  mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &kTimeoutSeconds);
  mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &kTimeoutSeconds);
  mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &kTimeoutSeconds);
  mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8");
  // An empty database name is passed as null, which connects without selecting a default database.
  if (mysql_real_connect(handle, address->host.c_str(), config.user.c_str(), config.password.c_str(),
                         config.name.empty() ? nullptr : config.name.c_str(), address->port, nullptr, 0) == nullptr) {
    // The client library's texts name the server and the user, never the password.
    absl::Status error = absl::UnavailableError(
        absl::StrFormat("mysql connect %s@%s:%d: %s", config.user, address->host, address->port, mysql_error(handle)));
    // The error text is read from the handle, so the status is built before the handle is closed.
    mysql_close(handle);
    return error;
  }
  return std::make_unique<MysqlConnection>(handle);
}

}  // namespace

absl::StatusOr<std::unique_ptr<Database>> SetupDatabase(bool wait, const DatabaseConfig& config,
                                                        const DatabaseWaitOptions& options) {
  // Attempts count from 1, and the pause comes only after a failure. With the default pause of 3
  // seconds, success on the third attempt means two pauses, 6 seconds, on top of the time the
  // attempts take.
  for (int attempt = 1;; ++attempt) {
    absl::StatusOr<std::unique_ptr<Database>> database = Connect(config);
    if (database.ok()) return database;
    support::Errorf("models.Setup err: %s", database.status().message());
    if (!wait) return database.status();
    support::Infof("Waiting for db ready..., try count: %d", attempt);
    options.sleep(options.pause);
  }
}

}  // namespace qv::taskmanager
