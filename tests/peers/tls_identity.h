#pragma once
// Certificates made at test time: a throw-away CA and a server certificate
// it signs for "localhost" and 127.0.0.1, valid for a day.
#include <string>

#include "absl/status/statusor.h"
#include "peers/peer_server.h"

namespace qv::peers {

struct LoopbackTls {
  TlsIdentity server;  // for PeerServerOptions::tls
  std::string ca_pem;  // the trust root a client needs
};

absl::StatusOr<LoopbackTls> MakeLoopbackTls();

}  // namespace qv::peers
