/*
 * Builds a tree of contexts in which an end travels from parent to child. A cancellable context
 * has a State of its own, hooked onto the parent's State by a callback; a context that carries a
 * value or metadata reuses the parent's State and only adds a node to the parent chain for
 * lookups. Cancellation, a passed deadline and a parent's end all meet in State::End, which stores
 * the error, wakes the waiters and runs the callbacks that end the children. A State must be held
 * by a shared_ptr before Link or Schedule, since both take weak pointers to it.
 */
#include "support/context.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/clock.h"

namespace qv::support {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Deadlines further away than this are never reached in practice and are
// not scheduled (it also keeps the clock arithmetic from overflowing).
constexpr absl::Duration kFarAway = absl::Hours(24 * 365 * 100);

// Time left until `until`, never negative: zero means it has passed, and no value means no timeout
// is needed. The cap of 876,000 hours is about 3.15e18 ns, which fits below the 9.22e18 of a
// signed 64-bit count.
std::optional<std::chrono::nanoseconds> Remaining(absl::Time until) {
  absl::Duration left = until - absl::Now();
  if (left > kFarAway) return std::nullopt;
  if (left < absl::ZeroDuration()) left = absl::ZeroDuration();
  return std::chrono::nanoseconds(absl::ToInt64Nanoseconds(left));
}

}  // namespace

absl::Status CanceledError() { return absl::CancelledError("context canceled"); }
absl::Status DeadlineExceededError() { return absl::DeadlineExceededError("context deadline exceeded"); }

// The done state shared by a cancellable context and the value contexts
// below it.
class Context::State : public std::enable_shared_from_this<Context::State> {
 public:
  using Callback = std::function<void(const absl::Status&)>;

  explicit State(std::optional<absl::Time> deadline) : deadline_(deadline) {}
  ~State();

  // Ends this state when `parent` ends.
  void Link(const std::shared_ptr<State>& parent);
  // Ends at the deadline.
  void Schedule();

  void End(const absl::Status& err) ABSL_LOCKS_EXCLUDED(mu_);
  bool Done() const { return done_.load(std::memory_order_acquire); }
  absl::Status Err() const ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    return err_;
  }
  std::optional<absl::Time> deadline() const { return deadline_; }

  bool WaitUntil(std::optional<absl::Time> until) const ABSL_LOCKS_EXCLUDED(mu_);
  // Returns 0 after running `callback` at once when already ended.
  CallbackId Add(Callback callback) ABSL_LOCKS_EXCLUDED(mu_);
  void Remove(CallbackId id) ABSL_LOCKS_EXCLUDED(mu_);

 private:
  mutable absl::Mutex mu_;
  mutable absl::CondVar cv_;       // signalled when the state ends
  std::atomic<bool> done_{false};  // set under mu_; read without it
  absl::Status err_ ABSL_GUARDED_BY(mu_);
  std::map<CallbackId, Callback> callbacks_ ABSL_GUARDED_BY(mu_);
  // Starts at 1 because 0 is what Add returns for a callback it did not keep.
  CallbackId next_id_ ABSL_GUARDED_BY(mu_) = 1;
  const std::optional<absl::Time> deadline_;
  // Set by Link and Schedule while the context is made, before it is shared.
  std::weak_ptr<State> parent_;
  CallbackId parent_link_ = 0;
  std::uint64_t timer_id_ = 0;
};

namespace {

// One thread for the whole process that ends contexts at their deadlines.
class DeadlineTimer {
 public:
  static DeadlineTimer& Get() {
    // Never destroyed: contexts may end during static destruction.
    static DeadlineTimer* timer = new DeadlineTimer();
    return *timer;
  }

  std::uint64_t Add(SteadyTime when, std::weak_ptr<Context::State> state) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    const std::uint64_t id = next_id_++;
    // by_id_ keeps the multimap iterator, which stays valid while other entries come and go, so
    // Remove needs no search by time.
    by_id_[id] = by_time_.emplace(when, Entry{id, std::move(state)});
    cv_.Signal();
    return id;
  }

  // An id that Run has already taken out is simply not found. The thread is not woken: at worst it
  // wakes for the removed time, finds nothing due and waits again.
  void Remove(std::uint64_t id) ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    auto found = by_id_.find(id);
    if (found == by_id_.end()) return;
    by_time_.erase(found->second);
    by_id_.erase(found);
  }

  // Joins outside the lock because Run needs mu_ to see `ending_` and return. Must not be called
  // from a callback on the timer thread, which would then be joining itself.
  void EndThread() ABSL_LOCKS_EXCLUDED(mu_) {
    std::thread thread;
    {
      absl::MutexLock lock(&mu_);
      ending_ = true;
      cv_.Signal();
      thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    absl::MutexLock lock(&mu_);
    ending_ = false;
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::weak_ptr<Context::State> state;
  };

  // Ends the due states without the lock: their callbacks may add and
  // remove deadlines.
  void Run() ABSL_LOCKS_EXCLUDED(mu_) {
    absl::MutexLock lock(&mu_);
    for (;;) {
      if (ending_) return;
      if (by_time_.empty()) {
        cv_.Wait(&mu_);
        continue;
      }
      const SteadyTime first = by_time_.begin()->first;
      if (const SteadyTime now = std::chrono::steady_clock::now(); now < first) {
        cv_.WaitWithTimeout(&mu_, absl::FromChrono(first - now));
        continue;
      }
      std::vector<std::weak_ptr<Context::State>> due;
      const SteadyTime now = std::chrono::steady_clock::now();
      while (!by_time_.empty() && by_time_.begin()->first <= now) {
        due.push_back(std::move(by_time_.begin()->second.state));
        by_id_.erase(by_time_.begin()->second.id);
        by_time_.erase(by_time_.begin());
      }
      mu_.Unlock();
      for (auto& weak : due) {
        // A state that is already gone gives null. Otherwise `state` may become the last
        // reference, and ~State then calls Remove, which takes mu_; holding the mutex here would
        // deadlock.
        if (auto state = weak.lock()) state->End(DeadlineExceededError());
      }
      mu_.Lock();
    }
  }

  absl::Mutex mu_;
  absl::CondVar cv_;  // signalled when a deadline is added
  std::multimap<SteadyTime, Entry> by_time_ ABSL_GUARDED_BY(mu_);
  std::map<std::uint64_t, std::multimap<SteadyTime, Entry>::iterator> by_id_ ABSL_GUARDED_BY(mu_);
  std::uint64_t next_id_ ABSL_GUARDED_BY(mu_) = 1;
  // Started by the first deadline; deadlines still pending when it ends
  // wait for the next one to start it again.
  std::thread thread_ ABSL_GUARDED_BY(mu_);
  bool ending_ ABSL_GUARDED_BY(mu_) = false;
};

}  // namespace

void EndDeadlineThread() { DeadlineTimer::Get().EndThread(); }

// Takes back what Link and Schedule registered. Without this a long-lived parent such as
// Background, whose state never ends, would collect a callback for each child made from it.
Context::State::~State() {
  if (timer_id_ != 0) DeadlineTimer::Get().Remove(timer_id_);
  if (auto parent = parent_.lock(); parent && parent_link_ != 0) parent->Remove(parent_link_);
}

// The callback holds a weak pointer so that the parent does not keep its children alive. If the
// parent has already ended, Add runs the callback at once: this state ends here with the parent's
// error and the link id stays 0.
void Context::State::Link(const std::shared_ptr<State>& parent) {
  parent_ = parent;
  std::weak_ptr<State> self = weak_from_this();
  parent_link_ = parent->Add([self](const absl::Status& err) {
    if (auto state = self.lock()) state->End(err);
  });
}

// Runs after Link, so a state that an ended parent has already ended gets no timer and keeps the
// parent's error. The time left is taken from the wall clock once and then counted on the steady
// clock, so later wall-clock changes do not move the timer.
void Context::State::Schedule() {
  if (!deadline_ || Done()) return;
  std::optional<std::chrono::nanoseconds> left = Remaining(*deadline_);
  if (!left) return;
  if (left->count() == 0) {
    End(DeadlineExceededError());
    return;
  }
  timer_id_ = DeadlineTimer::Get().Add(std::chrono::steady_clock::now() + *left, weak_from_this());
}

// The first caller wins: later calls see done_ and return, so the error does not change. The
// callbacks are moved out under the lock, so each runs at most once, and are run without it,
// because they may call back into this state.
void Context::State::End(const absl::Status& err) {
  std::map<CallbackId, Callback> callbacks;
  {
    absl::MutexLock lock(&mu_);
    if (Done()) return;
    err_ = err;
    done_.store(true, std::memory_order_release);
    callbacks.swap(callbacks_);
  }
  cv_.SignalAll();
  for (auto& [id, callback] : callbacks) callback(err);
}

// done_ is set under mu_, so an end cannot slip in between the check and the wait. The end is
// checked before the time: a state that has ended gives true even when `until` has passed.
bool Context::State::WaitUntil(std::optional<absl::Time> until) const {
  absl::MutexLock lock(&mu_);
  for (;;) {
    if (Done()) return true;
    if (!until) {
      cv_.Wait(&mu_);
      continue;
    }
    std::optional<std::chrono::nanoseconds> left = Remaining(*until);
    if (!left) {
      cv_.Wait(&mu_);
    } else if (left->count() == 0) {
      return false;
    } else {
      cv_.WaitWithTimeout(&mu_, absl::FromChrono(*left));
    }
  }
}

Context::CallbackId Context::State::Add(Callback callback) {
  {
    absl::MutexLock lock(&mu_);
    if (!Done()) {
      const CallbackId id = next_id_++;
      callbacks_.emplace(id, std::move(callback));
      return id;
    }
  }
  callback(Err());
  return 0;
}

void Context::State::Remove(CallbackId id) {
  absl::MutexLock lock(&mu_);
  callbacks_.erase(id);
}

Context::Context(Ptr parent, std::shared_ptr<State> state, bool cancellable)
    : parent_(std::move(parent)), state_(std::move(state)), cancellable_(cancellable) {}

Context::~Context() = default;

Context::Ptr Context::Background() {
  static Context* background = new Context(nullptr, std::make_shared<State>(std::nullopt), false);
  // Shares the never-ending state; the object itself is never destroyed.
  static Ptr shared(background, [](Context*) {});
  return shared;
}

Context::Ptr Context::WithCancel(const Ptr& parent) { return WithDeadline(parent, absl::InfiniteFuture()); }

// With a parent due at 10:00, a request for 10:05 keeps 10:00 as the deadline and relies on the
// link to the parent; a request for 9:55 sets 9:55 and gets its own timer.
Context::Ptr Context::WithDeadline(const Ptr& parent, absl::Time deadline) {
  std::optional<absl::Time> effective = parent->Deadline();
  // Only a deadline earlier than the parent's needs a timer of its own.
  const bool earlier = deadline != absl::InfiniteFuture() && (!effective || deadline < *effective);
  if (earlier) effective = deadline;
  auto state = std::make_shared<State>(effective);
  state->Link(parent->state_);
  if (earlier) state->Schedule();
  return Ptr(new Context(parent, std::move(state), true));
}

Context::Ptr Context::WithTimeout(const Ptr& parent, absl::Duration timeout) {
  return WithDeadline(parent, absl::Now() + timeout);
}

// Shares the parent's state, so it needs no link, and is marked not cancellable so that Cancel on
// it cannot end the parent.
Context::Ptr Context::WithIncomingMetadata(const Ptr& parent, Metadata metadata) {
  Ptr context(new Context(parent, parent->state_, false));
  context->metadata_ = std::move(metadata);
  return context;
}

Context::Ptr Context::WithValue(const Ptr& parent, const ContextKey& key, std::shared_ptr<const void> value) {
  Ptr context(new Context(parent, parent->state_, false));
  context->key_ = &key;
  context->value_ = std::move(value);
  return context;
}

void Context::Cancel() {
  if (cancellable_) state_->End(CanceledError());
}

bool Context::Done() const { return state_->Done(); }
absl::Status Context::Err() const { return state_->Err(); }
std::optional<absl::Time> Context::Deadline() const { return state_->deadline(); }
void Context::Wait() const { state_->WaitUntil(std::nullopt); }
bool Context::WaitUntil(absl::Time until) const { return state_->WaitUntil(until); }

Context::CallbackId Context::OnDone(std::function<void()> callback) {
  return state_->Add([callback = std::move(callback)](const absl::Status&) { callback(); });
}

void Context::RemoveOnDone(CallbackId id) {
  if (id != 0) state_->Remove(id);
}

// The result points into the context that carries the metadata, so it is valid only while that
// context lives. Metadata that is set but empty still counts and hides an ancestor's.
const Metadata* Context::IncomingMetadata() const {
  for (const Context* context = this; context != nullptr; context = context->parent_.get()) {
    if (context->metadata_) return &*context->metadata_;
  }
  return nullptr;
}

// The innermost entry wins: even a null value stored under the key ends the search and hides an
// outer one.
std::shared_ptr<const void> Context::Value(const ContextKey& key) const {
  for (const Context* context = this; context != nullptr; context = context->parent_.get()) {
    if (context->key_ == &key) return context->value_;
  }
  return nullptr;
}

}  // namespace qv::support
