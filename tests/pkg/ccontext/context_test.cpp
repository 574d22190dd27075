/*
 * Checks how contexts nest: values are looked up from the inside out, while cancellation and
 * deadlines travel from a parent down to its descendants. Time comes from a fake clock that moves
 * only when a test advances it, so expiry is exact and needs no real waiting. Where a sleep runs
 * on another thread, the test has to wait for its timer to be registered before moving the clock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "pkg/ccontext/context.h"
#include "pkg/timer/fake_clock.h"

namespace pc::ccontext {
namespace {

using namespace std::chrono_literals;

TEST(Context, InnerValueHidesOuterAndKeysDoNotCollide) {
  // Both tags hold the same value, so the keys can only be told apart by address. Being static
  // objects, they have distinct addresses.
  static const char tagA = 0, tagB = 0;
  auto c1 = WithValue(Context::Background(), Key::Tag(&tagA), 1);
  auto c2 = WithValue(c1, Key::Tag(&tagB), std::string("b"));
  auto c3 = WithValue(c2, Key::Tag(&tagA), 3);
  auto c4 = WithValue(c3, Key::Text("k"), std::string("text"));
  EXPECT_EQ(*c4->ValueAs<int>(Key::Tag(&tagA)), 3);
  // c2 still sees 1 although c3 set the same key to 3: adding a value makes a new context and
  // leaves the outer one as it was.
  EXPECT_EQ(*c2->ValueAs<int>(Key::Tag(&tagA)), 1);
  EXPECT_EQ(*c4->ValueAs<std::string>(Key::Tag(&tagB)), "b");
  EXPECT_EQ(*c4->ValueAs<std::string>(Key::Text("k")), "text");
  EXPECT_EQ(c4->Value(Key::Text("other")), nullptr);
  EXPECT_EQ(c4->ValueAs<std::string>(Key::Tag(&tagA)), nullptr);  // wrong type
}

TEST(Context, CancellationReachesDescendantsThroughValueContexts) {
  auto [parent, cancel] = WithCancel(Context::Background());
  static const char tag = 0;
  auto withValue = WithValue(parent, Key::Tag(&tag), 1);
  auto [child, cancelChild] = WithCancel(withValue);
  int fired = 0;
  auto cb = child->OnDone([&] { ++fired; });
  EXPECT_FALSE(child->Done());
  cancel();
  // The second call has no effect, which the fired count of 1 confirms below.
  cancel();
  EXPECT_TRUE(errs::Is(child->Err(), errs::Canceled()));
  EXPECT_TRUE(withValue->Done());
  EXPECT_EQ(fired, 1);
  int late = 0;
  auto cb2 = child->OnDone([&] { ++late; });  // already done: runs at once
  EXPECT_EQ(late, 1);
  (void)cancelChild;
}

TEST(Context, CancellingAChildLeavesTheParentRunning) {
  auto [parent, cancel] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child->Done());
  EXPECT_FALSE(parent->Done());
  (void)cancel;
}

TEST(Context, CauseIsRecorded) {
  auto [ctx, cancel] = WithCancelCause(Context::Background());
  auto [child, c2] = WithCancel(ctx);
  auto cause = errs::New("app hangup");
  cancel(cause);
  EXPECT_TRUE(errs::Is(ctx->Err(), errs::Canceled()));
  // The error stays the general "canceled" one, while the given cause is kept beside it and also
  // reaches the child.
  EXPECT_EQ(ctx->Cause(), cause);
  EXPECT_EQ(child->Cause(), cause);
  (void)c2;
}

TEST(Context, DeadlineFiresOnTheInjectedClock) {
  auto clock = timer::FakeClock::Make();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 3s, clock);
  ASSERT_TRUE(ctx->Deadline().has_value());
  EXPECT_EQ(*ctx->Deadline(), clock->Now() + 3s);
  // 2s of the 3s have passed, so the context is still live. One more second lands exactly on the
  // deadline, which already counts as expired.
  clock->Advance(2s);
  EXPECT_FALSE(ctx->Done());
  clock->Advance(1s);
  EXPECT_TRUE(errs::Is(ctx->Err(), errs::DeadlineExceeded()));

  // A child cannot extend its parent's deadline; a past deadline is done at once.
  auto [p, pc] = WithTimeout(Context::Background(), 1s, clock);
  auto [c, cc] = WithTimeout(p, 10s, clock);
  // The child asked for 10s, but its parent ends after 1s, so the child reports the parent's
  // deadline and ends with it.
  EXPECT_EQ(c->Deadline(), p->Deadline());
  clock->Advance(1s);
  EXPECT_TRUE(errs::Is(c->Err(), errs::DeadlineExceeded()));
  auto [past, pastCancel] = WithDeadline(Context::Background(), clock->Now() - 1s, clock);
  EXPECT_TRUE(errs::Is(past->Err(), errs::DeadlineExceeded()));
  (void)cancel, (void)pc, (void)cc, (void)pastCancel;
}

TEST(Context, SleepEndsOnTimerOrCancellation) {
  auto clock = timer::FakeClock::Make();
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto slept = std::async(std::launch::async, [&, c = ctx] { return c->Sleep(2s, clock); });
  // The sleeper has to register its timer first. If the clock moved before that, the timer would
  // count from the later time and the sleep would not end.
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(2s);
  EXPECT_EQ(slept.get(), nullptr);

  auto interrupted = std::async(std::launch::async, [&, c = ctx] { return c->Sleep(2s, clock); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  // The clock is not advanced this time, so cancellation is the only thing that can end the sleep.
  cancel();
  EXPECT_TRUE(errs::Is(interrupted.get(), errs::Canceled()));
}

TEST(Context, DroppedChildrenUnregisterFromTheParent) {
  auto [parent, cancel] = WithCancel(Context::Background());
  // Each child and its cancel function go out of scope at the end of the iteration, before the
  // parent is cancelled. The parent must then cope with a thousand departed children and still run
  // its own callback once.
  for (int i = 0; i < 1000; ++i) {
    auto [child, cancelChild] = WithCancel(parent);
    (void)cancelChild;
  }
  int fired = 0;
  auto cb = parent->OnDone([&] { ++fired; });
  cancel();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace pc::ccontext
