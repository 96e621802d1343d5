#pragma once
// The loopback cloud: the record services of tasks, sub-task relations,
// sub-tasks, schedules, reports (task, sub-task, trace), robot locations,
// diagnostics and the map records (zones with zone info and verification,
// maps, segments, points of interest, edit layouts, compartments and
// tracks), all answered from one in-memory RecordStore. Every create, read,
// update, delete and list rpc of these services is served, derived from
// the services' descriptors.
#include <memory>
#include <string>
#include <vector>

#include "peers/peer_server.h"
#include "peers/record_store.h"

namespace qv::peers {

class CloudPeer {
 public:
  CloudPeer();

  // Serves the record services on `server`; the records stay shared with
  // this peer.
  void Install(PeerServer& server) const;

  RecordStore& Records() const { return *records_; }

  // Full names of the services served.
  static const std::vector<std::string>& ServiceNames();

 private:
  std::shared_ptr<RecordStore> records_;
};

}  // namespace qv::peers
