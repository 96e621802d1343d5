/*
 * Keeps two things under one mutex: a queue of planned faults per method path, and a log of
 * received calls. Tests fill the queues with `Plan` and inspect the log, while the serving side
 * takes faults with `Next` and appends with `Record`. Faults of one method play in the order
 * planned, and methods do not affect each other.
 */
#include "peers/rpc_script.h"

#include <algorithm>

namespace qv::peers {

Fault Fault::Pass() {
  Fault fault;
  fault.kind = Kind::kPass;
  return fault;
}

Fault Fault::Fail(grpc::StatusCode code, std::string message) {
  Fault fault;
  fault.kind = Kind::kFail;
  fault.status = grpc::Status(code, std::move(message));
  return fault;
}

Fault Fault::Stall(std::chrono::milliseconds hold) {
  Fault fault;
  fault.kind = Kind::kStall;
  fault.hold = hold;
  return fault;
}

Fault Fault::OmitResult(std::string field) {
  Fault fault;
  fault.kind = Kind::kOmitResult;
  fault.field = std::move(field);
  return fault;
}

Fault Fault::ActFirst(std::function<void()> action) {
  Fault fault;
  fault.kind = Kind::kActFirst;
  fault.action = std::move(action);
  return fault;
}

void RpcScript::Plan(std::string method, Fault fault, int times) {
  // A zero must not be queued: `Next` would decrement it to -1, which equals `kEveryCall`, and the
  // fault would then play forever.
  if (times == 0) return;
  absl::MutexLock lock(&mutex_);
  plans_[std::move(method)].push_back(Planned{std::move(fault), times});
}

std::optional<Fault> RpcScript::Next(const std::string& method) {
  absl::MutexLock lock(&mutex_);
  auto it = plans_.find(method);
  if (it == plans_.end() || it->second.empty()) return std::nullopt;
  Planned& planned = it->second.front();
  // Copied before the pop, which destroys the entry `planned` refers to. With Pass planned twice
  // and then Fail once, calls one and two pass (remaining 2, 1, 0, popped), the third fails and
  // the fourth gets nullopt. A `kEveryCall` entry is not popped, so faults queued behind it are
  // not reached.
  Fault fault = planned.fault;
  if (planned.remaining != kEveryCall && --planned.remaining == 0) it->second.pop_front();
  return fault;
}

void RpcScript::Record(RecordedCall call) {
  absl::MutexLock lock(&mutex_);
  calls_.push_back(std::move(call));
}

std::vector<RecordedCall> RpcScript::Calls(std::string_view method) const {
  absl::MutexLock lock(&mutex_);
  if (method.empty()) return calls_;
  std::vector<RecordedCall> matching;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(matching),
               [&](const RecordedCall& call) { return call.method == method; });
  return matching;
}

size_t RpcScript::CountLocked(std::string_view method) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const RecordedCall& call) { return call.method == method; }));
}

// Unlike `Calls`, an empty `method` is not a wildcard here.
size_t RpcScript::CountOf(std::string_view method) const {
  absl::MutexLock lock(&mutex_);
  return CountLocked(method);
}

bool RpcScript::WaitForCalls(std::string_view method, size_t count, std::chrono::milliseconds timeout) const {
  absl::MutexLock lock(&mutex_);
  // The condition is evaluated with the mutex already held, so it must use `CountLocked`;
  // `CountOf` would lock again and deadlock. No explicit signal is needed, as absl rechecks it
  // when `Record` releases the lock.
  auto reached = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return CountLocked(method) >= count; };
  return mutex_.AwaitWithTimeout(absl::Condition(&reached), absl::FromChrono(timeout));
}

void RpcScript::Reset() {
  absl::MutexLock lock(&mutex_);
  plans_.clear();
  calls_.clear();
}

}  // namespace qv::peers
