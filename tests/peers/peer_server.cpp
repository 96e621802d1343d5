/*
 * Serves unary gRPC calls generically: a raw request is parsed into the generated message type its
 * path names, handed to a registered handler, and the filled response sent back. Each incoming
 * call becomes a reactor that deletes itself; it reads one message, then works out its answer on a
 * detached thread, where a scripted fault can fail, delay or alter it. Server, service, calls and
 * threads share one Core, whose mutex guards the handlers, the stop flag, the count of running
 * answers and each call's cancelled flag. Stop lets held calls go first, then shuts down and waits
 * for the answers.
 */
#include "peers/peer_server.h"

#include <map>
#include <thread>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <grpc/grpc.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/support/byte_buffer.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "messages/unimplemented.h"

namespace qv::peers {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::Message;
using google::protobuf::MethodDescriptor;

// The pool's method for "/package.Service/Rpc"; null for anything else.
const MethodDescriptor* FindMethod(std::string_view path) {
  // Splits at the last slash: "/a.B/C" has it at 4, which gives the service "a.B" (3 characters
  // from 1) and the rpc "C". "/C" has its slash at 0, so no service part is left and the result is
  // null.
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == 0 || slash == std::string_view::npos) return nullptr;
  const auto* service =
      google::protobuf::DescriptorPool::generated_pool()->FindServiceByName(std::string(path.substr(1, slash - 1)));
  return service == nullptr ? nullptr : service->FindMethodByName(std::string(path.substr(slash + 1)));
}

// `type` must come from the generated pool, as FindMethod's descriptors do: the generated factory
// has no prototype for other types.
std::unique_ptr<Message> NewMessage(const Descriptor* type) {
  return std::unique_ptr<Message>(google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
}

std::string Flatten(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const grpc::Slice& slice : slices) bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  return bytes;
}

void ClearField(Message& response, const std::string& name) {
  if (const auto* field = response.GetDescriptor()->FindFieldByName(name)) {
    response.GetReflection()->ClearField(&response, field);
  }
}

}  // namespace

std::string MethodPath(std::string_view service_full_name, std::string_view rpc) {
  std::string path = "/";
  path.append(service_full_name).append("/").append(rpc);
  return path;
}

struct PeerServer::Core {
  absl::Mutex mutex;
  std::map<std::string, Handler, std::less<>> handlers ABSL_GUARDED_BY(mutex);
  bool stopping ABSL_GUARDED_BY(mutex) = false;
  int in_flight ABSL_GUARDED_BY(mutex) = 0;
  RpcScript script;

  // Hands out a copy, so the handler runs without the lock, and a Handle call that replaces it
  // meanwhile does not destroy it under the caller. An unknown method gives an empty Handler,
  // which Answer tests for.
  Handler FindHandler(std::string_view method) {
    absl::MutexLock lock(&mutex);
    auto it = handlers.find(method);
    return it == handlers.end() ? Handler() : it->second;
  }
};

// One unary call. Its answer is worked out on a thread of its own, so a
// held call blocks none of the runtime's threads.
class PeerServer::Call : public grpc::ServerGenericBidiReactor {
 public:
  Call(grpc::GenericCallbackServerContext* context, std::shared_ptr<Core> core)
      : context_(context), core_(std::move(core)) {
    StartRead(&request_);
  }

  void OnReadDone(bool ok) override {
    if (!ok) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request message"));
      return;
    }
    {
      absl::MutexLock lock(&core_->mutex);
      // Counted before the thread exists, so that Stop cannot see zero between a request's arrival
      // and the start of its answer.
      ++core_->in_flight;
    }
    // The thread holds its own reference to the Core: once Answer has finished the call, the call
    // and its `core_` may be deleted, yet the count must still be lowered.
    std::thread([this, core = core_] {
      Answer();  // `this` may be gone once it returns
      absl::MutexLock lock(&core->mutex);
      --core->in_flight;
    }).detach();
  }

  void OnCancel() override {
    // HoldFor waits on a condition over this flag, which the mutex evaluates again when this lock
    // is released; no separate signal is needed.
    absl::MutexLock lock(&core_->mutex);
    cancelled_ = true;
  }

  void OnDone() override { delete this; }

 private:
  // Ends with the call finished; touches nothing of the call afterwards.
  void Answer() {
    const std::string method = context_->method();
    const std::string bytes = Flatten(request_);
    RecordedCall recorded{method, bytes, std::nullopt};
    // gRPC reports a call without a deadline as time_point::max(); the record then keeps an empty
    // deadline.
    if (context_->deadline() != std::chrono::system_clock::time_point::max()) recorded.deadline = context_->deadline();
    // Recorded ahead of every check, so calls that end as unimplemented, failed or cancelled are
    // in the record too.
    core_->script.Record(std::move(recorded));

    const MethodDescriptor* descriptor = FindMethod(method);
    const Handler handler = core_->FindHandler(method);
    if (descriptor == nullptr || !handler) {
      // The server's interceptor fills in "method NAME not implemented".
      Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""));
      return;
    }
    const std::optional<Fault> fault = core_->script.Next(method);
    if (fault && fault->kind == Fault::Kind::kFail) {
      Finish(fault->status);
      return;
    }
    // A hold that runs out, or that Stop cuts short, goes on to the handler like any other call;
    // only a cancelled one ends here.
    if (fault && fault->kind == Fault::Kind::kStall && !HoldFor(fault->hold)) {
      Finish(grpc::Status(grpc::StatusCode::CANCELLED, "call ended while held"));
      return;
    }
    if (fault && fault->kind == Fault::Kind::kActFirst) fault->action();
    std::unique_ptr<Message> request = NewMessage(descriptor->input_type());
    if (!request->ParseFromString(bytes)) {
      Finish(grpc::Status(grpc::StatusCode::INTERNAL, "grpc: error unmarshalling request"));
      return;
    }
    std::unique_ptr<Message> response = NewMessage(descriptor->output_type());
    // Both messages have the generated types of the method's descriptor, which is what the casts
    // in PeerServer::On rely on.
    const grpc::Status status = handler(*request, *response);
    if (!status.ok()) {
      Finish(status);
      return;
    }
    if (fault && fault->kind == Fault::Kind::kOmitResult) ClearField(*response, fault->field);
    grpc::Slice slice(response->SerializeAsString());
    // Kept in the call, not in a local: the write takes a pointer and may still read the buffer
    // after Answer has returned.
    response_ = grpc::ByteBuffer(&slice, 1);
    StartWriteAndFinish(&response_, grpc::WriteOptions(), grpc::Status::OK);
  }

  // False when the caller gave up while the call was held.
  bool HoldFor(std::chrono::milliseconds hold) {
    absl::MutexLock lock(&core_->mutex);
    auto ended = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(core_->mutex) { return cancelled_ || core_->stopping; };
    core_->mutex.AwaitWithTimeout(absl::Condition(&ended), absl::FromChrono(hold));
    return !cancelled_;
  }

  grpc::GenericCallbackServerContext* context_;
  std::shared_ptr<Core> core_;
  grpc::ByteBuffer request_;
  grpc::ByteBuffer response_;
  bool cancelled_ ABSL_GUARDED_BY(core_->mutex) = false;
};

class PeerServer::Service : public grpc::CallbackGenericService {
 public:
  explicit Service(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* context) override {
    return new Call(context, core_);
  }

 private:
  std::shared_ptr<Core> core_;
};

PeerServer::PeerServer(PeerServerOptions options)
    : options_(std::move(options)), core_(std::make_shared<Core>()), service_(std::make_unique<Service>(core_)) {}

PeerServer::~PeerServer() { Stop(); }

void PeerServer::Handle(std::string method, Handler handler) {
  absl::MutexLock lock(&core_->mutex);
  core_->handlers[std::move(method)] = std::move(handler);
}

absl::Status PeerServer::Start() {
  std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
  if (options_.tls) {
    grpc::SslServerCredentialsOptions tls;
    tls.pem_key_cert_pairs.push_back({options_.tls->key_pem, options_.tls->cert_pem});
    credentials = grpc::SslServerCredentials(tls);
  }
  grpc::ServerBuilder builder;
  builder.AddListeningPort(options_.address, credentials, &port_);
  // A busy address fails instead of being shared.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  // Accept the clients' keepalive pings, idle or not, however many.
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 1000);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // The server keeps this plain pointer, so `service_` must outlive it; `server_` is declared
  // later and is therefore destroyed first.
  builder.RegisterCallbackGenericService(service_.get());
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(messages::MakeUnimplementedTextInterceptor());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  server_ = builder.BuildAndStart();
  // `port_` is filled in by BuildAndStart and stays 0 when the bind fails. Dropping the server
  // then makes a later Stop return at once.
  if (server_ == nullptr || port_ == 0) {
    server_.reset();
    return absl::UnavailableError("peer cannot listen on " + options_.address);
  }
  return absl::OkStatus();
}

void PeerServer::Stop() {
  if (server_ == nullptr) return;
  {
    absl::MutexLock lock(&core_->mutex);
    // Set before Shutdown so that held calls answer now instead of using up its two seconds; calls
    // still open after those are cancelled, which also ends a hold through OnCancel.
    core_->stopping = true;
  }
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  {
    // Taken anew rather than held across Shutdown, because the answering threads need this mutex
    // to finish and to lower the count.
    absl::MutexLock lock(&core_->mutex);
    auto idle = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(core_->mutex) { return core_->in_flight == 0; };
    core_->mutex.AwaitWithTimeout(absl::Condition(&idle), absl::Seconds(5));
  }
  server_->Wait();
  server_.reset();
}

std::string PeerServer::Address() const {
  // The last colon starts the port, so a bracketed IPv6 host stays whole: "[::1]:0" with port 5001
  // becomes "[::1]:5001".
  const size_t colon = options_.address.rfind(':');
  return options_.address.substr(0, colon) + ":" + std::to_string(port_);
}

RpcScript& PeerServer::Script() const { return core_->script; }

}  // namespace qv::peers
