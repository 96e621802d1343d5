#pragma once
// Loopback ports reserved for servers a test starts later.
#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace qv::peers {

// A TCP port on 127.0.0.1 held by a bound socket that does not listen, for
// as long as this lives: connections to it are refused, and no other
// process takes the port meanwhile.
//
// The kernel picks the port for a bind without address reuse, so it is one
// no other socket holds, and while the reservation lives no outgoing
// connection, no listener on port 0 and no other reservation (of this
// process or another) gets it. Once bound, the socket allows address reuse:
// a server that sets SO_REUSEADDR, as every gRPC server does (the service's
// own included), binds and listens on the port beside it, in this process or
// in a child, and again after a restart. A server of this process that
// accepts on a socket of its own takes the reserved socket itself (Listen).
// Only a process that binds, with address reuse, a number it learnt before
// the reservation was made could still listen there first.
class LoopbackPort {
 public:
  static absl::StatusOr<LoopbackPort> Reserve();

  // Holds nothing (port 0).
  LoopbackPort() = default;
  LoopbackPort(LoopbackPort&& other) noexcept;
  LoopbackPort& operator=(LoopbackPort&& other) noexcept;
  ~LoopbackPort();

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string Address() const;

  // Listens on the reserved socket and hands it to the caller, who closes
  // it; port() and Address() still name it.
  absl::StatusOr<int> Listen(int backlog);

 private:
  LoopbackPort(int fd, int port) : fd_(fd), port_(port) {}

  int fd_ = -1;
  int port_ = 0;
};

// The address of a reservation held until the program ends: every
// connection to it is refused.
std::string RefusingLoopbackAddress();

// The port of "host:port"; 0 when it has none.
int PortOf(std::string_view address);

}  // namespace qv::peers
