// What a hostile cloud end can make one tunnel hold.
//
// In this process, through the serving code over an in-process stream:
// 150 calls whose handlers read nothing, each sent 131,071 empty request
// messages (`queued_growth_kb`: peak resident growth), and 10,000 calls
// held open at once (`idle_calls_threads`: peak threads).
//
// The real service, through its tunnel to the loopback cloud: 40,000
// reflection calls opened and held (each sends one request and never
// half-closes), the service's peak threads and resident size, and whether
// a reflection call made after them is answered within 5 s.
// Needs the test servers (QV_MYSQL_*, QV_S3_ENDPOINT; see scripts/bench).
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "absl/synchronization/mutex.h"
#include "bench_fail.h"
#include "bench_world.h"
#include "grpc/reflection/v1/reflection.pb.h"
#include "peers/tunnel_frames.h"
#include "service_process.h"
#include "testkit/echo_service.h"
#include "testkit/proc_kb.h"
#include "tunnel/errors.h"
#include "tunnel/serve_tunnel.h"

namespace {

using grpctunnel::v1::ClientToServer;
using grpctunnel::v1::ServerToClient;
namespace frames = qv::peers::frames;

constexpr int kQueuedCalls = 150;
constexpr int kQueuedFramesPerCall = 131071;
constexpr int kIdleCalls = 10000;
constexpr int kHeldReflectionCalls = 40000;
constexpr char kReflection[] = "/grpc.reflection.v1.ServerReflection/ServerReflectionInfo";

// A tunnel stream whose frames come from `next` until it gives none; then
// `before_end` runs and the stream ends cleanly.
class ScriptedStream : public qv::tunnel::TunnelStreamServer {
 public:
  ScriptedStream(std::function<std::optional<ClientToServer>()> next, std::function<void()> before_end)
      : next_(std::move(next)), before_end_(std::move(before_end)) {}

  const qv::support::Context::Ptr& context() const override { return context_; }

  absl::StatusOr<ClientToServer> Recv() override {
    if (std::optional<ClientToServer> frame = next_()) return *std::move(frame);
    before_end_();
    context_->Cancel();
    return qv::tunnel::EndOfStream();
  }
  absl::Status Send(const ServerToClient& frame) override {
    if (frame.close_stream().status().code() == 8) ++exhausted_;
    return absl::OkStatus();
  }
  absl::Status SendBuffered(const ServerToClient& frame) override { return Send(frame); }

  int exhausted() const { return exhausted_.load(); }

 private:
  const qv::support::Context::Ptr context_ = qv::support::Context::WithCancel(qv::support::Context::Background());
  const std::function<std::optional<ClientToServer>()> next_;
  const std::function<void()> before_end_;
  std::atomic<int> exhausted_{0};
};

std::shared_ptr<const qv::tunnel::ServiceMap> HookThatReadsNothing() {
  static qv::testkit::EchoService echo;
  echo.hook = [](qv::tunnel::CallStream& call) {
    call.context()->Wait();
    return absl::OkStatus();
  };
  auto services = std::make_shared<qv::tunnel::ServiceMap>();
  qv::tunnel::ServiceDesc desc = echo.Desc();
  services->emplace(desc.service_name, std::move(desc));
  return services;
}

// Serves `next`'s frames; returns the calls that ended RESOURCE_EXHAUSTED.
int Serve(std::function<std::optional<ClientToServer>()> next, std::function<void()> before_end) {
  auto stream = std::make_shared<ScriptedStream>(std::move(next), std::move(before_end));
  (void)qv::tunnel::ServeTunnel(stream, {}, false, {}, HookThatReadsNothing(), nullptr);
  return stream->exhausted();
}

long Self(const char* key) { return qv::testkit::ProcKb(::getpid(), "status", key); }

void QueuedFrames() {
  const long rss_before = Self("VmRSS");
  int call = 0;
  int sent = -1;  // -1: the call's new_stream
  const int exhausted = Serve(
      [&]() -> std::optional<ClientToServer> {
        if (sent == kQueuedFramesPerCall) {
          ++call;
          sent = -1;
        }
        if (call == kQueuedCalls) return std::nullopt;
        const std::int64_t id = call + 1;
        return sent++ < 0 ? frames::NewStream(id, "/test.Echo/Hook") : frames::RequestMessage(id, 0, "");
      },
      [] {});
  std::printf("queued_calls_exhausted=%d\n", exhausted);
  std::printf("queued_growth_kb=%ld\n", Self("VmHWM") - rss_before);
}

void IdleCalls() {
  const long threads_before = Self("Threads");
  long threads_held = 0;
  int call = 0;
  const int exhausted = Serve(
      [&]() -> std::optional<ClientToServer> {
        if (call == kIdleCalls) return std::nullopt;
        ++call;
        return frames::NewStream(call, "/test.Echo/Hook");
      },
      [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        threads_held = Self("Threads");
      });
  std::printf("idle_calls_exhausted=%d\n", exhausted);
  std::printf("idle_calls_threads=%ld\n", threads_held - threads_before);
}

std::string ListServices() {
  grpc::reflection::v1::ServerReflectionRequest request;
  request.set_list_services("*");
  return request.SerializeAsString();
}

// Samples the service's threads until stopped; keeps the largest count.
class ThreadPeak {
 public:
  explicit ThreadPeak(pid_t pid)
      : sampler_([this, pid] {
          while (!stop_.load()) {
            const long now = qv::testkit::ProcKb(pid, "status", "Threads");
            if (now > peak_.load()) peak_ = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
        }) {}
  long Stop() {
    stop_ = true;
    sampler_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread sampler_;
};

void HeldReflectionCalls() {
  std::unique_ptr<qv::bench::BenchWorld> world = qv::bench::StartBenchWorld("tunnel_bounds_bench");
  qv::e2e::ServiceProcess service(world->root, world->scratch.Join("service.log"));
  if (!service.Started()) qv::bench::Fail("could not start the service");
  std::shared_ptr<qv::peers::PeerTunnel> tunnel = world->cloud->AcceptTunnel(absl::Seconds(30));
  if (!tunnel) qv::bench::Fail("no tunnel from the service:\n" + service.Log());
  if (!service.WaitForLog(" net.Listing...", absl::Seconds(30))) qv::bench::Fail("the service did not listen");
  const long rss_before = qv::testkit::RssKb(service.pid());
  ThreadPeak threads(service.pid());

  const std::string request = ListServices();
  for (std::int64_t id = 1; id <= kHeldReflectionCalls; ++id) {
    tunnel->SendAll({frames::NewStream(id, kReflection), frames::WholeMessage(id, request)});
  }
  // Every call has its answer or its refusal once the last one has.
  std::optional<ServerToClient> last = tunnel->Next(kHeldReflectionCalls, absl::Seconds(120));
  const std::int64_t late = kHeldReflectionCalls + 1;
  const absl::Time asked = absl::Now();
  tunnel->SendAll({frames::NewStream(late, kReflection), frames::WholeMessage(late, request)});
  std::optional<ServerToClient> answer = tunnel->Next(late, absl::Seconds(5));
  const double answer_ms = absl::ToDoubleMilliseconds(absl::Now() - asked);

  const long peak_threads = threads.Stop();
  const long hwm = qv::testkit::ProcKb(service.pid(), "status", "VmHWM");
  if (!service.Running()) qv::bench::Fail("the service ended:\n" + service.Log());
  std::printf("held_calls_last_seen=%d\n", last.has_value() ? 1 : 0);
  std::printf("held_calls_rss_before_kb=%ld\n", rss_before);
  std::printf("held_calls_peak_rss_kb=%ld\n", hwm);
  std::printf("held_calls_peak_threads=%ld\n", peak_threads);
  std::printf("late_call_answered=%d\n", answer.has_value() ? 1 : 0);
  if (answer && answer->has_close_stream()) {
    std::printf("late_call_status=%d\n", answer->close_stream().status().code());
  } else if (answer) {
    std::printf("late_call_status=0\n");
  }
  std::printf("late_call_answer_ms=%.1f\n", answer_ms);
}

}  // namespace

int main() {
  QueuedFrames();
  IdleCalls();
  HeldReflectionCalls();
  return 0;
}
