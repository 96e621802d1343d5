// The tunnel's frame handling: the input is the cloud end's frames, served
// through the real serving code over an in-process stream with the echo
// service registered. Serving returns soon after the stream ends, and then
// every call is released (the stream is held by no call or task) and no
// handler runs on.
//
// Input: one byte of options (bit 0: the client takes a settings frame;
// bit 1: flow control off; bit 2: the server is closing), then frames, each
// a 2-byte big-endian length and that many bytes of a ClientToServer. Bytes
// that are no ClientToServer end the stream with an error, as gRPC would.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include <google/protobuf/empty.pb.h>
#include <google/protobuf/stubs/logging.h>

#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "fuzz_check.h"
#include "grpctunnel/v1/tunnel.pb.h"
#include "support/context.h"
#include "testkit/echo_service.h"
#include "tunnel/errors.h"
#include "tunnel/flow_control.h"
#include "tunnel/serve_tunnel.h"
#include "tunnel/tunnel_stream.h"

namespace {

using grpctunnel::v1::ClientToServer;
using grpctunnel::v1::ServerToClient;

// How long the end of the input waits for the server to fall quiet before
// the stream ends: long enough for handlers to answer, never longer than
// kMostQuietWait in all.
constexpr absl::Duration kQuietTime = absl::Milliseconds(2);
constexpr absl::Duration kMostQuietWait = absl::Milliseconds(30);
// Serving must return this soon after the stream has ended, and every call
// must be released this soon after that.
constexpr absl::Duration kEndBound = absl::Seconds(3);

// Handlers that have started and not yet returned.
std::atomic<int> running_handlers{0};

struct Running {
  Running() { ++running_handlers; }
  ~Running() { --running_handlers; }
};

// The echo service with every handler counted while it runs, and Hook a
// handler that takes whatever requests come and returns only when its call
// has ended. (Under revision zero a handler that leaves its requests unread
// holds up the read loop by design, and with it the end of the input.)
std::shared_ptr<const qv::tunnel::ServiceMap> Services() {
  static qv::testkit::EchoService echo;  // Desc()'s handlers refer to it
  echo.hook = [](qv::tunnel::CallStream& call) {
    google::protobuf::Empty request;
    while (call.RecvMsg(&request).ok()) {
    }
    call.context()->Wait();
    return absl::OkStatus();
  };
  qv::tunnel::ServiceDesc desc = echo.Desc();
  for (auto& method : desc.methods) {
    method.handler = [inner = std::move(method.handler)](const qv::support::Context::Ptr& context,
                                                         const qv::tunnel::Decoder& decode) {
      Running running;
      return inner(context, decode);
    };
  }
  for (auto& stream : desc.streams) {
    stream.handler = [inner = std::move(stream.handler)](qv::tunnel::CallStream& call) {
      Running running;
      return inner(call);
    };
  }
  auto services = std::make_shared<qv::tunnel::ServiceMap>();
  services->emplace(desc.service_name, std::move(desc));
  return services;
}

// The tunnel's stream, fed from the input. Frames written after the stream
// has ended fail, as they do on a gRPC stream.
class InputStream : public qv::tunnel::TunnelStreamServer {
 public:
  explicit InputStream(std::string_view frames) : frames_(frames) {}

  const qv::support::Context::Ptr& context() const override { return context_; }

  absl::StatusOr<ClientToServer> Recv() override {
    if (frames_.size() >= 2) {
      const std::size_t size = (static_cast<unsigned char>(frames_[0]) << 8) | static_cast<unsigned char>(frames_[1]);
      const std::string_view bytes = frames_.substr(2, size);
      frames_.remove_prefix(2 + bytes.size());
      ClientToServer frame;
      if (frame.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return frame;
      return End(absl::InternalError("grpc: failed to unmarshal the received message"));
    }
    WaitUntilQuiet();
    return End(qv::tunnel::EndOfStream());
  }

  absl::Status Send(const ServerToClient& frame) override { return Write(frame); }
  absl::Status SendBuffered(const ServerToClient& frame) override { return Write(frame); }

  // When the stream ended.
  absl::Time ended() const {
    absl::MutexLock lock(&mu_);
    return ended_;
  }

 private:
  absl::Status End(absl::Status status) {
    {
      absl::MutexLock lock(&mu_);
      ended_ = absl::Now();
    }
    context_->Cancel();
    return status;
  }

  absl::Status Write(const ServerToClient& frame) {
    // Only the settings frame has the tunnel's id; chunks stay within their size.
    QV_FUZZ_CHECK(frame.has_settings() == (frame.stream_id() == -1));
    QV_FUZZ_CHECK(frame.response_message().data().size() <= qv::tunnel::kMaxChunkSize);
    QV_FUZZ_CHECK(frame.response_message().data().size() <= frame.response_message().size());
    QV_FUZZ_CHECK(frame.more_response_data().size() <= qv::tunnel::kMaxChunkSize);
    absl::MutexLock lock(&mu_);
    if (ended_ != absl::InfiniteFuture()) return qv::tunnel::EndOfStream();
    ++writes_;
    return absl::OkStatus();
  }

  void WaitUntilQuiet() {
    const absl::Time until = absl::Now() + kMostQuietWait;
    absl::MutexLock lock(&mu_);
    for (;;) {
      const std::uint64_t seen = writes_;
      const absl::Time quiet_at = std::min(until, absl::Now() + kQuietTime);
      auto wrote = [this, seen]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_) { return writes_ != seen; };
      if (!mu_.AwaitWithDeadline(absl::Condition(&wrote), quiet_at)) return;
    }
  }

  const qv::support::Context::Ptr context_ = qv::support::Context::WithCancel(qv::support::Context::Background());
  std::string_view frames_;
  mutable absl::Mutex mu_;
  std::uint64_t writes_ ABSL_GUARDED_BY(mu_) = 0;
  absl::Time ended_ ABSL_GUARDED_BY(mu_) = absl::InfiniteFuture();
};

// Waits until `done` holds or `until` has passed; whether it holds.
template <typename Done>
bool AwaitUntil(Done done, absl::Time until) {
  while (!done()) {
    if (absl::Now() >= until) return false;
    absl::SleepFor(absl::Microseconds(200));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Text that is no UTF-8 in a string field is refused, and logged each time.
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::shared_ptr<const qv::tunnel::ServiceMap> services = Services();
  const std::uint8_t options = data[0];
  auto stream = std::make_shared<InputStream>(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  qv::tunnel::TunnelOpts opts;
  opts.disable_flow_control = (options & 2) != 0;
  const bool closing = (options & 4) != 0;

  (void)qv::tunnel::ServeTunnel(stream, qv::support::Metadata{}, (options & 1) != 0, opts, services,
                                [closing] { return closing; });
  const absl::Time returned = absl::Now();
  QV_FUZZ_CHECK(returned - stream->ended() < kEndBound);
  QV_FUZZ_CHECK(AwaitUntil([&] { return stream.use_count() == 1; }, returned + kEndBound));
  QV_FUZZ_CHECK(AwaitUntil([] { return running_handlers.load() == 0; }, returned + kEndBound));
  return 0;
}
