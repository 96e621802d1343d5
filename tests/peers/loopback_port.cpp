/*
 * Reserves loopback ports by binding a socket and keeping it open without listening. The
 * descriptor has one owner at a time: moves hand it over and leave -1 behind, the destructor
 * closes what is still held, and `Listen` passes it to the caller.
 */
#include "peers/loopback_port.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "support/status.h"

namespace qv::peers {
namespace {

// Reads errno, so it must be called before anything else that can change it.
absl::Status Errno(const std::string& call) {
  return absl::UnavailableError(absl::StrCat(call, ": ", std::strerror(errno)));
}

}  // namespace

absl::StatusOr<LoopbackPort> LoopbackPort::Reserve() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Errno("socket");
  // Port 0 without address reuse: the kernel picks a port no socket holds,
  // and never one a connection or another reservation holds while this lives.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const int on = 1;
  // The order matters: getsockname can tell the chosen port only after the bind, and address reuse
  // is switched on only after it too, so that the bind itself is made without it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    // The message is made before the close, which may overwrite errno.
    absl::Status failed = Errno("reserving a port on 127.0.0.1");
    ::close(fd);
    return failed;
  }
  return LoopbackPort(fd, ntohs(address.sin_port));
}

LoopbackPort::LoopbackPort(LoopbackPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(std::exchange(other.port_, 0)) {}

LoopbackPort& LoopbackPort::operator=(LoopbackPort&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}

LoopbackPort::~LoopbackPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string LoopbackPort::Address() const { return absl::StrCat("127.0.0.1:", port_); }

absl::StatusOr<int> LoopbackPort::Listen(int backlog) {
  if (fd_ < 0) return absl::FailedPreconditionError(absl::StrCat("port ", port_, " is not held"));
  if (::listen(fd_, backlog) != 0) return Errno(absl::StrCat("listen on ", Address()));
  // Giving up the descriptor keeps the destructor from closing the caller's socket, and makes a
  // second call fail as not held. If listen fails, the reservation stays.
  return std::exchange(fd_, -1);
}

std::string RefusingLoopbackAddress() {
  // Never deleted, so no destructor frees the port while the program is ending. A failed
  // reservation ends the program in value().
  static const LoopbackPort* const held = new LoopbackPort(LoopbackPort::Reserve().value());
  return held->Address();
}

int PortOf(std::string_view address) {
  const size_t colon = address.rfind(':');
  int port = 0;
  if (colon == std::string_view::npos || !absl::SimpleAtoi(support::AbslView(address.substr(colon + 1)), &port))
    return 0;
  return port;
}

}  // namespace qv::peers
