#pragma once
// A loopback port that refuses connections while this lives: a socket bound
// to it and never listening. Unlike the port of a server that has stopped,
// no other server (of this process or another) can take it meanwhile.
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "support/file_io.h"

namespace qv::testkit {

class RefusingLoopbackPort {
 public:
  RefusingLoopbackPort() : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // No SO_REUSEADDR: a server that sets it could otherwise bind beside us.
    EXPECT_EQ(::bind(socket_.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
  RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;

  int port() const { return port_; }
  // "127.0.0.1:<port>".
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  support::UniqueFd socket_;
  int port_ = 0;
};

}  // namespace qv::testkit
