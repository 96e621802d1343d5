#pragma once
// A loopback TCP relay: accepts on a port and forwards every connection to a
// target port. Lets a test make a server appear at an address it already
// points at ("down, then up").
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "peers/loopback_port.h"

namespace qv::taskmanager::testing {

// A loopback port that nothing listens on at the moment of the call; 0 when
// none can be had.
inline int UnusedLoopbackPort() { return peers::FreeLoopbackPort().value_or(0); }

class TcpRelay {
 public:
  TcpRelay() = default;
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  ~TcpRelay() { Stop(); }

  // Listens on 127.0.0.1:listen_port and forwards to 127.0.0.1:target_port.
  bool Start(int listen_port, int target_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = Loopback(listen_port);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
      return false;
    }
    target_port_ = target_port;
    threads_.emplace_back([this] { AcceptLoop(); });
    return true;
  }

  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }

  void Stop() {
    if (stopping_.exchange(true)) return;
    for (std::thread& t : threads_) t.join();
    if (listener_ >= 0) ::close(listener_);
  }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
  }

  void AcceptLoop() {
    std::vector<std::thread> pumps;
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++accepted_;
      int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in target = Loopback(target_port_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        ::close(client);
        ::close(server);
        continue;
      }
      pumps.emplace_back([this, client, server] { Pump(client, server); });
    }
    for (std::thread& t : pumps) t.join();
  }

  // Copies both ways until either side closes or the relay stops.
  void Pump(int a, int b) {
    char buffer[16384];
    while (!stopping_) {
      pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(p, 2, 50) <= 0) continue;
      bool closed = false;
      for (int i = 0; i < 2 && !closed; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
        closed = n <= 0 || ::write(p[1 - i].fd, buffer, static_cast<size_t>(n)) != n;
      }
      if (closed) break;
    }
    ::close(a);
    ::close(b);
  }

  int listener_ = -1;
  int target_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::vector<std::thread> threads_;
};

}  // namespace qv::taskmanager::testing
