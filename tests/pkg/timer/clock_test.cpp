/*
 * Checks the clock used for timers and the overrides tests rely on. FakeClock moves only when
 * told: Advance runs due callbacks inside the call and moves monotonic and wall time together,
 * while JumpWall moves the wall reading alone. The system clock runs a callback in real time, and
 * the scoped overrides put the earlier value back when they end.
 */
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "pkg/timer/fake_clock.h"
#include "pkg/timer/timing_constant.h"

namespace pc::timer {
namespace {

using namespace std::chrono_literals;

// Timers are created in the order 3, 1, 2 so that firing in creation order would fail.
TEST(FakeClock, FiresDueTimersInDeadlineOrderAndStopPreventsFiring) {
  auto clock = FakeClock::Make();
  const TimePoint start = clock->Now();
  std::vector<std::pair<int, Duration>> fired;
  auto t3 = clock->AfterFunc(3s, [&] { fired.push_back({3, clock->Now() - start}); });
  auto t1 = clock->AfterFunc(1s, [&] { fired.push_back({1, clock->Now() - start}); });
  auto t2 = clock->AfterFunc(2s, [&] { fired.push_back({2, clock->Now() - start}); });
  EXPECT_EQ(clock->PendingTimers(), 3u);
  // Stop returns true only when it cancels a pending timer, so a second call returns false.
  EXPECT_TRUE(t2->Stop());
  EXPECT_FALSE(t2->Stop());

  clock->Advance(999ms);
  EXPECT_TRUE(fired.empty());
  clock->Advance(5s);
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], (std::pair<int, Duration>{1, 1s}));  // the clock reads each timer's own time
  EXPECT_EQ(fired[1], (std::pair<int, Duration>{3, 3s}));
  EXPECT_EQ(clock->Now() - start, 5999ms);
  EXPECT_FALSE(t1->Stop());  // already fired
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST(FakeClock, DueTimerWaitsForTheNextAdvance) {
  auto clock = FakeClock::Make();
  bool fired = false;
  auto t = clock->AfterFunc(0s, [&] { fired = true; });
  EXPECT_FALSE(fired);
  // Even a zero delay does not run inside AfterFunc; advancing by nothing is enough to release it.
  clock->Advance(0s);
  EXPECT_TRUE(fired);
}

TEST(FakeClock, WallReadingFollowsAdvanceAndJumpsAlone) {
  auto clock = FakeClock::Make();
  const TimePoint mono0 = clock->Now();
  const WallTime wall0 = clock->WallNow();
  WallTime wallInTimer{};
  auto t = clock->AfterFunc(2s, [&] { wallInTimer = clock->WallNow(); });
  clock->Advance(5s);
  EXPECT_EQ(wallInTimer - wall0, 2s);  // a timer reads the wall time of its own deadline
  EXPECT_EQ(clock->WallNow() - wall0, 5s);

  // Only the wall reading goes back, from 5000 to 4800 ms; the monotonic one stays at 5 s.
  clock->JumpWall(-200ms);
  EXPECT_EQ(clock->WallNow() - wall0, 4800ms);
  EXPECT_EQ(clock->Now() - mono0, 5s);
}

TEST(SystemClock, RunsACallbackOnTheTimerTask) {
  std::promise<void> done;
  auto t = SystemClock()->AfterFunc(1ms, [&] { done.set_value(); });
  // The long wait is just an upper bound, as it ends when the callback sets the promise.
  EXPECT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(t->Stop());
}

TEST(ScopedDefaultClock, InstallsAndRestores) {
  auto fake = FakeClock::Make();
  {
    ScopedDefaultClock scoped(fake);
    EXPECT_EQ(DefaultClock(), fake);
  }
  EXPECT_EQ(DefaultClock(), SystemClock());
}

TEST(TimingConstant, OverrideLastsForItsScope) {
  static constinit TimingConstant c{10s};
  {
    // The override changes Get alone for its scope; the constant returns to 10 s afterwards.
    TimingConstant::Override o(c, 5ms);
    EXPECT_EQ(c.Get(), 5ms);
  }
  EXPECT_EQ(c.Get(), 10s);
  EXPECT_EQ(c.Default(), 10s);
}

}  // namespace
}  // namespace pc::timer
