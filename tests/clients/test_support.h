#pragma once
// Small helpers shared by the client tests.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "clients/service_clients.h"
#include "peers/cloud_peer.h"
#include "peers/peer_server.h"
#include "support/context.h"
#include "support/log.h"
#include "support/uuid.h"
#include "utils/uuid.pb.h"

namespace qv::clients::test_support {

// Collects the messages of error-level log lines while it lives.
class LogCapture {
 public:
  LogCapture() { Sink().Start(); }
  ~LogCapture() { Sink().Stop(); }
  std::vector<std::string> Errors() const { return Sink().Messages(); }

 private:
  class Hook : public support::Hook {
   public:
    std::vector<support::Level> Levels() const override { return {support::Level::kError}; }
    absl::Status Fire(const support::Entry& entry) override {
      absl::MutexLock lock(&mutex_);
      if (active_) messages_.push_back(entry.message);
      return absl::OkStatus();
    }
    void Start() {
      absl::MutexLock lock(&mutex_);
      messages_.clear();
      active_ = true;
    }
    void Stop() {
      absl::MutexLock lock(&mutex_);
      active_ = false;
    }
    std::vector<std::string> Messages() const {
      absl::MutexLock lock(&mutex_);
      return messages_;
    }

   private:
    mutable absl::Mutex mutex_;
    bool active_ ABSL_GUARDED_BY(mutex_) = false;
    std::vector<std::string> messages_ ABSL_GUARDED_BY(mutex_);
  };

  // One hook for the process: the logger cannot drop hooks.
  static Hook& Sink() {
    static const std::shared_ptr<Hook> hook = [] {
      auto created = std::make_shared<Hook>();
      support::GetLogger().AddHook(created);
      return created;
    }();
    return *hook;
  }
};

// A UUID whose 16 bytes all hold `fill`.
inline support::UUID FilledUuid(unsigned char fill) {
  support::UUID::Array bytes;
  bytes.fill(fill);
  return support::UUID(bytes);
}

inline utils::UUID PbUuid(unsigned char fill) { return support::ToPbUUID(FilledUuid(fill)); }

inline support::Context::Ptr Background() { return support::Context::Background(); }

// The loopback cloud and the record-service clients on one channel to it.
class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cloud_.Install(server_);
    ASSERT_TRUE(server_.Start().ok());
    absl::StatusOr<OperateTaskMapClients> clients = SetupOperateTaskMap({server_.Address(), /*IsSecure=*/false});
    ASSERT_TRUE(clients.ok()) << clients.status();
    clients_ = *clients;
  }

  peers::RpcScript& Script() { return server_.Script(); }

  peers::PeerServer server_;
  peers::CloudPeer cloud_;
  OperateTaskMapClients clients_;
};

}  // namespace qv::clients::test_support
