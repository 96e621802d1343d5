#include "peers/loopback_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/synchronization/mutex.h"
#include "support/status.h"

namespace qv::peers {
namespace {

// Ports the kernel hands out to outgoing connections and to servers bound to
// port 0 start here; a port reserved below it stays free for the server it
// is meant for however many connections other tests open meanwhile.
int FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  return range >> low ? low : 32768;
}

constexpr int kLowestPort = 10000;
constexpr int kAttempts = 200;

// Whether 127.0.0.1:<port> can be bound now; `port` 0 asks the kernel for
// one and gives it back.
absl::StatusOr<int> Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return absl::InternalError(absl::StrCat("socket: ", std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  const int saved = errno;
  ::close(fd);
  if (!bound) return absl::UnavailableError(absl::StrCat("bind 127.0.0.1:", port, ": ", std::strerror(saved)));
  return ntohs(address.sin_port);
}

}  // namespace

absl::StatusOr<int> FreeLoopbackPort() {
  static absl::Mutex mutex;
  static std::mt19937 random(std::random_device{}());
  const int below = FirstEphemeralPort();
  if (below <= kLowestPort) return Bindable(0);
  std::uniform_int_distribution<int> pick(kLowestPort, below - 1);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int port;
    {
      absl::MutexLock lock(&mutex);
      port = pick(random);
    }
    if (absl::StatusOr<int> free = Bindable(port); free.ok()) return free;
  }
  return Bindable(0);
}

absl::StatusOr<std::string> FreeLoopbackAddress() {
  absl::StatusOr<int> port = FreeLoopbackPort();
  if (!port.ok()) return port.status();
  return absl::StrCat("127.0.0.1:", *port);
}

int PortOf(std::string_view address) {
  const size_t colon = address.rfind(':');
  int port = 0;
  if (colon == std::string_view::npos || !absl::SimpleAtoi(support::AbslView(address.substr(colon + 1)), &port))
    return 0;
  return port;
}

}  // namespace qv::peers
