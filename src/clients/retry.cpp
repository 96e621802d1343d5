/*
 * Turns one failed try into a log line; CallWithRetry() counts from 0, so the third and last
 * failure reads "try count: 2".
 */
#include "clients/retry.h"

#include "support/log.h"
#include "support/status.h"

namespace qv::clients {

void LogFailedAttempt(std::string_view operation, const absl::Status& error, int attempt) {
  support::Errorf("[%s] err: %s, try count: %d", operation, support::Text(error), attempt);
}

}  // namespace qv::clients
