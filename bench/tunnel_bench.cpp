// The same unary call and the same 64 MiB server-streaming transfer, over a
// direct loopback gRPC channel and through the reverse tunnel, both on TLS.
// Also the thread switches per unary call on each path. Prints name=value
// lines; the last two lines are the summary.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <google/protobuf/wrappers.pb.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/impl/codegen/client_unary_call.h>
#include <grpcpp/impl/codegen/method_handler.h>
#include <grpcpp/impl/codegen/rpc_service_method.h>
#include <grpcpp/impl/codegen/sync_stream.h>

#include "bench_fail.h"
#include "bench_timing.h"
#include "peers/tls_identity.h"
#include "peers/tunnel_peer.h"
#include "peers/tunnel_peer_call.h"
#include "support/context.h"
#include "tunnel/reverse_tunnel_server.h"

namespace {

using qv::bench::Fail;
using qv::bench::Median;

using google::protobuf::BytesValue;
using google::protobuf::UInt64Value;
using Clock = std::chrono::steady_clock;

// Full method paths, shared by the direct server and both clients. TunnelService spells the
// service and method names separately, and they must join to these same paths.
constexpr char kEcho[] = "/bench.Bench/Echo";
constexpr char kDownload[] = "/bench.Bench/Download";
// 67,108,864 bytes, exactly 1024 messages of kStreamMessage. The clients compare the received
// total for equality, so this must stay a multiple of the message size.
constexpr std::uint64_t kTransferBytes = 64ull << 20;
constexpr std::size_t kStreamMessage = 64 << 10;
constexpr int kUnaryCalls = 2000;
constexpr int kRounds = 5;
// The cloud's receive window for the tunneled transfer (revision one); the
// transfer also runs with the protocol's initial 64 KiB for comparison.
constexpr std::uint32_t kStreamWindow = 4 << 20;

// The size counts only the value; the serialized message is a few bytes longer for its field tag
// and length.
BytesValue Payload(std::size_t size) {
  BytesValue message;
  message.set_value(std::string(size, 'p'));
  return message;
}

// The direct server: the same two methods as a plain gRPC service.
class DirectService : public grpc::Service {
 public:
  // Registers the handlers by hand, with no generated service class. The base class takes
  // ownership of each method object, which in turn owns its handler, so nothing is deleted here.
  DirectService() {
    AddMethod(new grpc::internal::RpcServiceMethod(
        kEcho, grpc::internal::RpcMethod::NORMAL_RPC,
        new grpc::internal::RpcMethodHandler<DirectService, BytesValue, BytesValue, google::protobuf::MessageLite,
                                             google::protobuf::MessageLite>(
            [](DirectService*, grpc::ServerContext*, const BytesValue* request, BytesValue* response) {
              *response = *request;
              return grpc::Status::OK;
            },
            this)));
    AddMethod(new grpc::internal::RpcServiceMethod(
        kDownload, grpc::internal::RpcMethod::SERVER_STREAMING,
        new grpc::internal::ServerStreamingHandler<DirectService, UInt64Value, BytesValue>(
            [](DirectService*, grpc::ServerContext*, const UInt64Value* request,
               grpc::ServerWriter<BytesValue>* writer) {
              // Built once per call, so the loop spends its time on sending and not on filling
              // buffers.
              const BytesValue chunk = Payload(kStreamMessage);
              // Sends whole messages until the requested size is reached, so other sizes round up:
              // a request for 100,000 bytes would get two messages, 131,072 bytes.
              for (std::uint64_t sent = 0; sent < request->value(); sent += kStreamMessage) {
                // Write returns false once the call is broken. The handler still returns OK then,
                // and it is the client's check that notices a failed transfer.
                if (!writer->Write(chunk)) break;
              }
              return grpc::Status::OK;
            },
            this)));
  }
};

// The tunneled server: the same two methods on the tunnel's service layer.
qv::tunnel::ServiceDesc TunnelService() {
  qv::tunnel::ServiceDesc desc;
  desc.service_name = "bench.Bench";
  // Returns the request as the response, the same work as the direct Echo, so the two paths differ
  // in transport and not in handler.
  desc.methods.push_back(qv::tunnel::UnaryMethod<BytesValue, BytesValue>(
      "Echo", [](const qv::support::Context::Ptr&, const BytesValue& request) { return request; }));
  qv::tunnel::StreamDesc download;
  download.stream_name = "Download";
  download.server_streams = true;
  download.handler = [](qv::tunnel::CallStream& call) {
    UInt64Value request;
    // The request carries the number of bytes to send, so it must be read first; a failed read
    // ends the call with that status.
    if (absl::Status received = call.RecvMsg(&request); !received.ok()) return received;
    const BytesValue chunk = Payload(kStreamMessage);
    // Same loop and message size as the direct Download, which keeps the two transfer rates
    // comparable.
    for (std::uint64_t sent = 0; sent < request.value(); sent += kStreamMessage) {
      if (absl::Status written = call.SendMsg(chunk); !written.ok()) return written;
    }
    return absl::OkStatus();
  };
  desc.streams.push_back(std::move(download));
  return desc;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Context switches of every thread of the process so far (voluntary ones:
// a thread waiting for another, and involuntary ones).
double ContextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Totals since the process started, so only the difference between two readings means anything.
  // Returned as double so that the division per call keeps its fraction.
  return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

struct UnaryFigures {
  // Mean wall time per call within one round.
  double micros = 0;
  double switches = 0;  // per call
};

// Runs the calls one after another, so the result is latency and not throughput under load. The
// braced return evaluates left to right: the clock is read before the switch counter. With 2000
// calls, 0.5 s gives 250 us and 8000 switches give 4.0 per call.
template <typename Call>
UnaryFigures Unary(Call call) {
  const double switches = ContextSwitches();
  const auto start = Clock::now();
  for (int i = 0; i < kUnaryCalls; ++i) call();
  return {Seconds(start) * 1e6 / kUnaryCalls, (ContextSwitches() - switches) / kUnaryCalls};
}

// Units of 1,000,000 bytes, so the printed mbps figures are megabytes per second, not megabits. A
// transfer taking 0.1 s gives about 671.1.
double Megabytes(double seconds) { return static_cast<double>(kTransferBytes) / 1e6 / seconds; }

}  // namespace

int main() {
  absl::StatusOr<qv::peers::LoopbackTls> tls = qv::peers::MakeLoopbackTls();
  if (!tls.ok()) Fail("no test certificate");

  // Direct.
  DirectService direct_service;
  grpc::SslServerCredentialsOptions server_tls;
  // The private key comes first in this pair, then the certificate chain.
  server_tls.pem_key_cert_pairs.push_back({tls->server.key_pem, tls->server.cert_pem});
  int port = 0;
  grpc::ServerBuilder builder;
  // Port 0 lets the system choose a free port. The number is written to port by BuildAndStart, so
  // it may be read only after that call.
  builder.AddListeningPort("127.0.0.1:0", grpc::SslServerCredentials(server_tls), &port);
  // Without port sharing no other process can listen on the same port and receive some of the
  // connections.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // The builder takes a plain pointer: direct_service must outlive the server, which its earlier
  // declaration ensures.
  builder.RegisterService(&direct_service);
  std::unique_ptr<grpc::Server> direct_server = builder.BuildAndStart();
  if (direct_server == nullptr) Fail("direct server did not start");
  grpc::SslCredentialsOptions client_tls;
  client_tls.pem_root_certs = tls->ca_pem;
  auto channel = grpc::CreateChannel("127.0.0.1:" + std::to_string(port), grpc::SslCredentials(client_tls));
  // Keeps the pointer to the path, not a copy, so the path must have static lifetime. It is tied
  // to this channel and used with it in the calls below.
  const grpc::internal::RpcMethod echo(kEcho, grpc::internal::RpcMethod::NORMAL_RPC, channel);
  const grpc::internal::RpcMethod download(kDownload, grpc::internal::RpcMethod::SERVER_STREAMING, channel);

  // Tunnel.
  qv::peers::TunnelPeer peer;
  if (!peer.Start().ok()) Fail("tunnel peer did not start");
  // The serving side is the one that dials: it connects to the peer, and the peer then makes calls
  // back over that connection. The peer must therefore be started first.
  auto tunnel_server = qv::tunnel::NewReverseTunnelServer(qv::tunnel::NewTunnelServiceClient(peer.Dial()));
  // Registered before Serve starts, so both methods are known when the first call arrives.
  tunnel_server->RegisterService(TunnelService());
  auto serve_context = qv::support::Context::WithCancel(qv::support::Context::Background());
  // Serve occupies this thread until the tunnel ends. The lambda captures by reference, so
  // tunnel_server and serve_context must stay alive until the join.
  std::thread serving([&] { tunnel_server->Serve(serve_context); });
  std::shared_ptr<qv::peers::PeerTunnel> tunnel = peer.Accept();
  if (tunnel == nullptr) Fail("no tunnel");

  const BytesValue small = Payload(16);
  auto direct_unary = [&] {
    // A ClientContext serves one call only, so each call makes its own.
    grpc::ClientContext context;
    BytesValue response;
    grpc::Status status = grpc::internal::BlockingUnaryCall<BytesValue, BytesValue, google::protobuf::MessageLite,
                                                            google::protobuf::MessageLite>(channel.get(), echo,
                                                                                           &context, small, &response);
    if (!status.ok()) Fail("direct unary failed");
  };
  auto tunnel_unary = [&] {
    BytesValue response;
    if (!qv::peers::UnaryCall(tunnel, kEcho, small, &response).ok()) Fail("tunneled unary failed");
  };
  // The request for both transfers: the number of bytes the server should send.
  UInt64Value total;
  total.set_value(kTransferBytes);
  auto direct_stream = [&] {
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReader<BytesValue>> reader(
        grpc::internal::ClientReaderFactory<BytesValue>::Create(channel.get(), download, &context, total));
    std::uint64_t received = 0;
    BytesValue chunk;
    while (reader->Read(&chunk)) received += chunk.value().size();
    // The status alone is not enough, since the direct handler returns OK even after a failed
    // write; the byte count catches a short transfer.
    if (!reader->Finish().ok() || received != kTransferBytes) Fail("direct stream failed");
  };
  // Takes the window as a parameter, so the same transfer can be timed with the large and the
  // initial window.
  auto tunnel_stream = [&](std::uint32_t window) {
    qv::peers::PeerCallOptions options;
    options.window = window;
    qv::peers::PeerCall call(tunnel, kDownload, options);
    if (!call.Send(total)) Fail("tunneled stream not opened");
    // Says that no further request follows; the answer stream stays open for reading.
    call.HalfClose();
    std::uint64_t received = 0;
    BytesValue chunk;
    while (call.Receive(&chunk)) received += chunk.value().size();
    auto result = call.Finish();
    // The result may be empty, so it is tested before its status is read.
    if (!result || !result->status.ok() || received != kTransferBytes) Fail("tunneled stream failed");
  };

  // Warm both paths up before measuring.
  for (int i = 0; i < 200; ++i) {
    direct_unary();
    tunnel_unary();
  }
  // One entry per round in each list; the summary takes medians, so a single slow round out of
  // five does not shift it.
  std::vector<double> unary_direct, unary_tunnel, stream_direct, stream_tunnel, stream_tunnel_initial;
  std::vector<double> switches_direct, switches_tunnel;
  for (int round = 0; round < kRounds; ++round) {
    // The direct calls finish before the tunneled ones begin. The switch counter covers the whole
    // process, so overlapping runs would mix the two paths.
    const UnaryFigures direct = Unary(direct_unary), tunneled = Unary(tunnel_unary);
    unary_direct.push_back(direct.micros);
    unary_tunnel.push_back(tunneled.micros);
    switches_direct.push_back(direct.switches);
    switches_tunnel.push_back(tunneled.switches);
    // The timed span covers opening the call, the whole transfer and the final status.
    auto start = Clock::now();
    direct_stream();
    stream_direct.push_back(Megabytes(Seconds(start)));
    start = Clock::now();
    // This window, 4 MiB, has room for the payload of 64 messages of 64 KiB.
    tunnel_stream(kStreamWindow);
    stream_tunnel.push_back(Megabytes(Seconds(start)));
    start = Clock::now();
    tunnel_stream(qv::tunnel::kInitialWindowSize);
    stream_tunnel_initial.push_back(Megabytes(Seconds(start)));
    std::printf(
        "round=%d unary_direct_us=%.1f unary_tunnel_us=%.1f unary_direct_switches=%.1f unary_tunnel_switches=%.1f "
        "stream_direct_mbps=%.1f stream_tunnel_mbps=%.1f "
        "stream_tunnel_initial_window_mbps=%.1f\n",
        round, unary_direct.back(), unary_tunnel.back(), switches_direct.back(), switches_tunnel.back(),
        stream_direct.back(), stream_tunnel.back(), stream_tunnel_initial.back());
  }

  // Ending the tunnel from the peer's side lets Serve return, so this comes before the join, which
  // would otherwise wait forever. The join is required too: destroying a joinable thread
  // terminates the program.
  tunnel->Finish();
  serving.join();
  direct_server->Shutdown();
  peer.Stop();

  const double ud = Median(unary_direct), ut = Median(unary_tunnel);
  const double sd = Median(stream_direct), st = Median(stream_tunnel), si = Median(stream_tunnel_initial);
  std::printf("stream_window_bytes=%u stream_tunnel_initial_window_mbps=%.1f stream_initial_window_ratio=%.2f\n",
              kStreamWindow, si, si / sd);
  // Both ends of each path run in this process: a call's switches are those
  // of its client and its server together.
  std::printf("unary_direct_switches_per_call=%.1f unary_tunnel_switches_per_call=%.1f\n", Median(switches_direct),
              Median(switches_tunnel));
  // The two ratios point in opposite directions. Unary compares times, so 100 us direct and 150 us
  // tunneled print 1.50, and above 1 the tunnel is slower. Stream compares rates, so 600 direct
  // and 300 tunneled print 0.50, and below 1 the tunnel is slower.
  std::printf("unary_direct_us=%.1f unary_tunnel_us=%.1f unary_ratio=%.2f\n", ud, ut, ut / ud);
  std::printf("stream_direct_mbps=%.1f stream_tunnel_mbps=%.1f stream_ratio=%.2f\n", sd, st, st / sd);
  return 0;
}
