#pragma once
// What a loopback peer does besides answering: it records every request it
// receives and plays the faults a test scripts per method path (fail with a
// status, stall, answer without `result`, run a test's action first). One
// script serves every peer.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grpcpp/support/status.h>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"

namespace qv::peers {

// One received call.
struct RecordedCall {
  std::string method;   // "/package.Service/Rpc"
  std::string request;  // the request's wire bytes as received
  // The deadline the caller sent; absent when the call had none.
  std::optional<std::chrono::system_clock::time_point> deadline;
};

struct Fault {
  enum class Kind { kPass, kFail, kStall, kOmitResult, kActFirst };
  Kind kind = Kind::kPass;
  grpc::Status status;                // kFail: the answer
  std::chrono::milliseconds hold{0};  // kStall: how long the answer is held back
  std::string field;                  // kOmitResult: the response field cleared
  std::function<void()> action;       // kActFirst: run as the call arrives

  // Answers normally: lets calls through before the faults planned after it.
  static Fault Pass();
  // Answers with `code` and `message` instead of calling the peer.
  static Fault Fail(grpc::StatusCode code, std::string message = "scripted failure");
  // Holds the call for `hold` (or until the caller gives up), then answers
  // normally. Used to run a caller's deadline out.
  static Fault Stall(std::chrono::milliseconds hold);
  // Answers normally, with the response's `field` cleared.
  static Fault OmitResult(std::string field = "result");
  // Runs `action`, then answers normally. Lets a test change the world
  // between a caller's steps, at the moment one of its calls arrives.
  static Fault ActFirst(std::function<void()> action);
};

class RpcScript {
 public:
  static constexpr int kEveryCall = -1;

  // The next `times` calls of `method` (every call for kEveryCall) play
  // `fault`, after the faults planned before it.
  void Plan(std::string method, Fault fault, int times = 1);
  // Takes the fault the next call of `method` plays, if any.
  std::optional<Fault> Next(const std::string& method);

  void Record(RecordedCall call);
  // Every call in arrival order; only those of `method` when it is given.
  std::vector<RecordedCall> Calls(std::string_view method = {}) const;
  size_t CountOf(std::string_view method) const;
  // Waits until `method` has been called at least `count` times.
  bool WaitForCalls(std::string_view method, size_t count, std::chrono::milliseconds timeout) const;

  // Forgets the recorded calls and the faults not yet played.
  void Reset();

 private:
  struct Planned {
    Fault fault;
    int remaining;
  };
  size_t CountLocked(std::string_view method) const ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  mutable absl::Mutex mutex_;
  std::map<std::string, std::deque<Planned>, std::less<>> plans_ ABSL_GUARDED_BY(mutex_);
  std::vector<RecordedCall> calls_ ABSL_GUARDED_BY(mutex_);
};

// The recorded requests of `method`, decoded as `Request`; a request that
// does not decode comes back as an empty message.
template <class Request>
std::vector<Request> RequestsOf(const RpcScript& script, std::string_view method) {
  std::vector<Request> requests;
  for (const RecordedCall& call : script.Calls(method)) {
    Request request;
    if (!request.ParseFromString(call.request)) request.Clear();
    requests.push_back(std::move(request));
  }
  return requests;
}

}  // namespace qv::peers
