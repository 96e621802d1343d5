// The process's own context: cancellation, deadlines, values.
#include "support/context.h"

#include <atomic>

#include <gtest/gtest.h>

#include "testkit/waits.h"

namespace qv::support {
namespace {

// The tests share one key, so a value set on an inner context can shadow one set further out.
inline constexpr ContextKey kKey{"test key"};

TEST(Context, CancelEndsTheContextAndItsDescendantsOnly) {
  auto parent = Context::WithCancel(Context::Background());
  auto child = Context::WithCancel(parent);
  // A context made only to carry a value has no end of its own. It reports the end of the nearest
  // cancellable context above it, here child, along with that context's status.
  auto grandchild = Context::WithValue(child, kKey, std::make_shared<int>(1));
  auto sibling = Context::WithCancel(parent);
  child->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(grandchild->Done());
  EXPECT_EQ(grandchild->Err().code(), absl::StatusCode::kCancelled);
  EXPECT_EQ(grandchild->Err().message(), "context canceled");
  // Cancellation runs down the chain and not up or sideways, so the parent and the sibling branch
  // must still be open.
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(sibling->Done());
  EXPECT_TRUE(parent->Err().ok());
}

TEST(Context, CancelDoesNothingOnContextsThatOnlyCarryValues) {
  auto parent = Context::WithCancel(Context::Background());
  auto value = Context::WithIncomingMetadata(parent, {{"k", {"v"}}});
  // The cancel must not be passed on to parent, which would end every other context derived from
  // it.
  value->Cancel();
  EXPECT_FALSE(parent->Done());
  EXPECT_FALSE(value->Done());
  Context::Background()->Cancel();
  EXPECT_FALSE(Context::Background()->Done());
}

TEST(Context, ChildOfAnEndedParentEndsAtOnce) {
  auto parent = Context::WithCancel(Context::Background());
  parent->Cancel();
  // An hour of timeout remains, so ending at once with "context canceled" can only come from the
  // parent, not from this context's own deadline.
  auto child = Context::WithTimeout(parent, absl::Hours(1));
  EXPECT_TRUE(child->Done());
  EXPECT_EQ(child->Err().message(), "context canceled");
}

TEST(Context, DeadlineEndsTheContext) {
  auto context = Context::WithTimeout(Context::Background(), absl::Milliseconds(30));
  ASSERT_TRUE(context->Deadline());
  // Not before its deadline (the clock is read after the state, so a busy
  // machine that has passed the deadline meanwhile proves nothing).
  const bool done = context->Done();
  EXPECT_FALSE(done && absl::Now() < *context->Deadline()) << "ended before its deadline";
  // A true result means the context ended within the time given; that bound only keeps a broken
  // deadline from hanging the test.
  EXPECT_TRUE(context->WaitUntil(absl::Now() + testkit::kConditionWait));
  EXPECT_EQ(context->Err().code(), absl::StatusCode::kDeadlineExceeded);
  EXPECT_EQ(context->Err().message(), "context deadline exceeded");
}

TEST(Context, PastDeadlineHasEndedAlready) {
  // A negative timeout puts the deadline one second in the past, so no waiting is needed before
  // Done holds.
  auto context = Context::WithTimeout(Context::Background(), absl::Seconds(-1));
  EXPECT_TRUE(context->Done());
  EXPECT_EQ(context->Err().message(), "context deadline exceeded");
}

TEST(Context, EarliestDeadlineOfTheChainCounts) {
  const absl::Time soon = absl::Now() + absl::Milliseconds(30);
  auto parent = Context::WithDeadline(Context::Background(), soon);
  // A child may ask for a later deadline but cannot outlive its parent: the extra hour is cut back
  // to soon.
  auto later = Context::WithDeadline(parent, soon + absl::Hours(1));
  // This context sets no deadline itself, so it must find soon through two levels and end with the
  // deadline's status.
  auto child = Context::WithCancel(later);
  EXPECT_EQ(later->Deadline(), soon);
  EXPECT_EQ(child->Deadline(), soon);
  EXPECT_TRUE(child->WaitUntil(absl::Now() + testkit::kConditionWait));
  EXPECT_EQ(child->Err().message(), "context deadline exceeded");
  EXPECT_FALSE(Context::Background()->Deadline());
}

TEST(Context, WaitUntilGivesUpAtItsTime) {
  auto context = Context::WithCancel(Context::Background());
  // Nothing cancels this context, so false here means the time ran out while it was still open.
  EXPECT_FALSE(context->WaitUntil(absl::Now() + absl::Milliseconds(20)));
}

TEST(Context, DoneCallbacksRunOnceAndCanBeRemoved) {
  auto context = Context::WithCancel(Context::Background());
  std::atomic<int> kept{0};
  std::atomic<int> removed{0};
  context->OnDone([&] { ++kept; });
  auto id = context->OnDone([&] { ++removed; });
  // The removal comes before the first Cancel, so this callback must never run, while the one
  // registered before it still does.
  context->RemoveOnDone(id);
  context->Cancel();
  // The second cancel finds the context already ended and must not run kept again.
  context->Cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(removed, 0);
  // Registered after the end: runs at once.
  context->OnDone([&] { ++kept; });
  EXPECT_EQ(kept, 2);
}

TEST(Context, NearestValueAndMetadataWin) {
  auto outer = Context::WithIncomingMetadata(Context::Background(), {{"a", {"1"}}});
  auto valued = Context::WithValue(outer, kKey, std::make_shared<int>(1));
  // The chain is metadata, value 1, a cancellable context, then value 2. The lookup of kKey stops
  // at the innermost 2, while the metadata has to be found past all three inner contexts.
  auto inner = Context::WithValue(Context::WithCancel(valued), kKey, std::make_shared<int>(2));
  EXPECT_EQ(*inner->ValueAs<int>(kKey), 2);
  EXPECT_EQ(*valued->ValueAs<int>(kKey), 1);
  ASSERT_NE(inner->IncomingMetadata(), nullptr);
  EXPECT_EQ(inner->IncomingMetadata()->at("a"), std::vector<std::string>{"1"});
  EXPECT_EQ(Context::Background()->IncomingMetadata(), nullptr);
  EXPECT_EQ(Context::Background()->Value(kKey), nullptr);
}

}  // namespace
}  // namespace qv::support
