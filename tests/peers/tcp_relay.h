#pragma once
// A loopback TCP relay: accepts on a port and forwards every connection to a
// target port. Lets a test make a server appear at an address it already
// points at ("down, then up"), or hold a port busy.
#include <atomic>
#include <thread>
#include <vector>

#include "peers/loopback_port.h"

namespace qv::peers {

class TcpRelay {
 public:
  TcpRelay() = default;
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;
  ~TcpRelay() { Stop(); }

  // Listens on the reserved socket of `listen_on` and forwards to
  // 127.0.0.1:target_port.
  bool Start(LoopbackPort& listen_on, int target_port);
  // Connections accepted so far.
  int Accepted() const { return accepted_.load(); }
  // Ends every connection and the listener; each thread waits at most 50 ms
  // at a time, so this returns promptly.
  void Stop();

 private:
  void AcceptLoop();
  // Copies both ways until either side closes or the relay stops.
  void Pump(int a, int b);

  int listener_ = -1;
  int target_port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
};

}  // namespace qv::peers
