#pragma once
// The database wait of start-up: connects to MySQL with the configured user,
// password, host and database, retrying until the server answers. The open
// connection is kept for the life of the process and not otherwise used.
#include <functional>
#include <memory>

#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "taskmanager/app/conf.h"

namespace qv::taskmanager {

// An open MySQL connection.
class Database {
 public:
  virtual ~Database() = default;
};

struct DatabaseWaitOptions {
  absl::Duration pause = absl::Seconds(3);
  // Waits between attempts; tests pass their own.
  std::function<void(absl::Duration)> sleep = [](absl::Duration d) { absl::SleepFor(d); };
};

// Connects once, or, with `wait`, until a connection succeeds. Every failure
// logs "models.Setup err: %v"; with `wait` also "Waiting for db ready...,
// try count: %d". Errors never carry the password.
absl::StatusOr<std::unique_ptr<Database>> SetupDatabase(bool wait, const DatabaseConfig& config,
                                                        const DatabaseWaitOptions& options = {});

}  // namespace qv::taskmanager
