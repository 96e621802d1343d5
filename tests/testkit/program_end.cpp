// Every test program ends only once what its tests started has stopped: the
// tunnel's task threads, its tick watch, the deadline thread and gRPC's own
// threads, so that no thread runs (or ends) while the process exits and
// its exit handlers tear the libraries down under it.
#include <grpc/grpc.h>
#include <gtest/gtest.h>

#include "support/context.h"
#include "testkit/waits.h"
#include "tunnel/tasks.h"
#include "tunnel/tick_watch.h"

namespace qv::testkit {
namespace {

// gRPC shuts down once the last of its objects is gone, at times in a
// thread of its own; this bounds the wait for that.
constexpr absl::Duration kGrpcShutdownWait = absl::Seconds(30);

class ProgramEnd : public ::testing::Environment {
 public:
  void TearDown() override {
    tunnel::EndTaskThreads();
    tunnel::TickWatch::Get().End();
    support::EndDeadlineThread();
    EXPECT_TRUE(Eventually([] { return grpc_is_initialized() == 0; }, kGrpcShutdownWait))
        << "a gRPC channel, server or call outlives the tests";
  }
};

const ::testing::Environment* const kProgramEnd = ::testing::AddGlobalTestEnvironment(new ProgramEnd);

}  // namespace
}  // namespace qv::testkit
