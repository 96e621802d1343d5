/*
 * One acceptor thread takes clients, opens a matching connection to the target and gives each pair
 * its own pump thread. All of them poll with a short timeout and recheck `stopping_`, which is how
 * `Stop` ends them without signals. The acceptor joins the pumps, so joining it means every thread
 * is done.
 */
#include "peers/tcp_relay.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace qv::peers {
namespace {

constexpr int kPollMs = 50;

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// The whole buffer, resuming short writes; false once the peer is gone
// (without a SIGPIPE).
bool SendAll(int fd, const char* data, size_t size) {
  // If 10000 of 16384 bytes are taken, the next round sends the remaining 6384.
  while (size > 0) {
    const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
    if (put <= 0) return false;
    data += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

bool TcpRelay::Start(LoopbackPort& listen_on, int target_port) {
  absl::StatusOr<int> listener = listen_on.Listen(16);
  if (!listener.ok()) return false;
  // Both fields are set before the thread starts, so the acceptor can read them without a lock.
  listener_ = *listener;
  target_port_ = target_port;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

void TcpRelay::Stop() {
  // Makes a second call harmless, such as the destructor's after an explicit `Stop`. The flag is
  // not reset, so a stopped relay cannot be started again. The listener is closed only after the
  // join, while no thread polls it.
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) ::close(listener_);
}

void TcpRelay::AcceptLoop() {
  std::vector<std::thread> pumps;
  while (!stopping_) {
    pollfd ready{listener_, POLLIN, 0};
    if (::poll(&ready, 1, kPollMs) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Counted before the target is tried, so a client that is dropped because the target is down
    // counts too.
    ++accepted_;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(target_port_);
    if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
      ::close(client);
      ::close(server);
      continue;
    }
    pumps.emplace_back([this, client, server] { Pump(client, server); });
  }
  for (std::thread& pump : pumps) pump.join();
}

void TcpRelay::Pump(int a, int b) {
  char buffer[16384];
  while (!stopping_) {
    pollfd ready[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (::poll(ready, 2, kPollMs) <= 0) continue;
    bool ended = false;
    for (int i = 0; i < 2 && !ended; ++i) {
      // Hang-ups and errors also go to `read`, whose 0 or -1 then ends the pair. End of stream on
      // one side closes both directions.
      if ((ready[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(ready[i].fd, buffer, sizeof buffer);
      ended = got <= 0 || !SendAll(ready[1 - i].fd, buffer, static_cast<size_t>(got));
    }
    if (ended) break;
  }
  ::close(a);
  ::close(b);
}

}  // namespace qv::peers
