#pragma once
// Cancellation, deadlines and request-scoped values for work inside the
// process. A child ends when its parent ends; gRPC's own contexts are used
// only at the edges.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/time/time.h"

namespace qv::support {

// gRPC metadata: key to its values in order. Keys are kept as given.
using Metadata = std::map<std::string, std::vector<std::string>, std::less<>>;

// Names one kind of value attached to a context. Keys compare by address,
// so define each one once (an inline constexpr variable).
struct ContextKey {
  const char* name;
};

// The error of a context ended by Cancel: "context canceled". It carries no
// gRPC status, so a peer sees it as Unknown with that text.
absl::Status CanceledError();
// The error of a context whose deadline passed: "context deadline exceeded".
absl::Status DeadlineExceededError();

// Ends the thread that ends contexts at their deadlines and joins it, so
// that it does not run while the process exits; the next deadline starts it
// again. For the end of a test program.
void EndDeadlineThread();

class Context {
 public:
  using Ptr = std::shared_ptr<Context>;
  using CallbackId = std::uint64_t;

  // Never ends and holds nothing.
  static Ptr Background();
  // Ends when Cancel is called on it or when the parent ends.
  static Ptr WithCancel(const Ptr& parent);
  // As WithCancel, and ends by itself at `deadline` (at once if it has passed).
  static Ptr WithDeadline(const Ptr& parent, absl::Time deadline);
  static Ptr WithTimeout(const Ptr& parent, absl::Duration timeout);
  // Carries `metadata` as the incoming request metadata; ends with the parent.
  static Ptr WithIncomingMetadata(const Ptr& parent, Metadata metadata);
  // Carries `value` under `key`; ends with the parent.
  static Ptr WithValue(const Ptr& parent, const ContextKey& key, std::shared_ptr<const void> value);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ends a context made by WithCancel, WithDeadline or WithTimeout, and all
  // its descendants, with CanceledError. Does nothing on other contexts and
  // on one that has already ended.
  void Cancel();

  bool Done() const;
  // OK while running; afterwards the error it ended with.
  absl::Status Err() const;
  // The earliest deadline of this context and its ancestors.
  std::optional<absl::Time> Deadline() const;

  void Wait() const;
  // Waits until the context ends or `until` passes; true when it has ended.
  bool WaitUntil(absl::Time until) const;

  // Runs `callback` once when the context ends, in the thread that ends it,
  // or at once in this thread if it already has. Callbacks must not block.
  CallbackId OnDone(std::function<void()> callback);
  // Unregisters a callback. One that is already running may still be running.
  void RemoveOnDone(CallbackId id);

  // The nearest incoming metadata, or null.
  const Metadata* IncomingMetadata() const;
  // The nearest value under `key`, or null.
  std::shared_ptr<const void> Value(const ContextKey& key) const;
  template <typename T>
  std::shared_ptr<const T> ValueAs(const ContextKey& key) const {
    return std::static_pointer_cast<const T>(Value(key));
  }

  class State;

 private:
  Context(Ptr parent, std::shared_ptr<State> state, bool cancellable);

  Ptr parent_;
  std::shared_ptr<State> state_;
  bool cancellable_;
  std::optional<Metadata> metadata_;
  const ContextKey* key_ = nullptr;
  std::shared_ptr<const void> value_;
};

}  // namespace qv::support
