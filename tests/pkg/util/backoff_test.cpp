/*
 * Checks retry delays computed from a given attempt number or from a stored count. Duration
 * returns the delay for the current count and then advances it, so the counter test depends on its
 * call order. Copy starts again from zero.
 */
#include <gtest/gtest.h>

#include "pkg/util/backoff.h"

namespace pc::util {
namespace {

using namespace std::chrono_literals;

TEST(Backoff, DefaultsDoubleFrom100msUpTo10s) {
  Backoff b;
  std::vector<Nanos> want = {100ms, 200ms, 400ms, 800ms, 1600ms, 3200ms, 6400ms, 10s, 10s};
  for (size_t n = 0; n < want.size(); ++n) EXPECT_EQ(b.ForAttempt(static_cast<double>(n)), want[n]) << n;
  EXPECT_EQ(b.ForAttempt(1e6), 10s);  // beyond the 64-bit range
}

TEST(Backoff, BoundsFactorAndJitter) {
  // With the minimum above the maximum, the maximum wins.
  EXPECT_EQ(Backoff(0, false, 5s, 1s).ForAttempt(0), 1s);
  // 1 s times 3 squared.
  EXPECT_EQ(Backoff(3, false, 1s, 1min).ForAttempt(2), 9s);
  Backoff jitter(2, true, 100ms, 10s);
  for (int i = 0; i < 100; ++i) {
    // Without jitter attempt 3 gives 100ms * 2^3 = 800ms, here the excluded upper end.
    Nanos d = jitter.ForAttempt(3);
    EXPECT_GE(d, 100ms);
    EXPECT_LT(d, 800ms);
  }
}

TEST(Backoff, CounterAdvancesAndResets) {
  Backoff b;
  EXPECT_EQ(b.Duration(), 100ms);
  EXPECT_EQ(b.Duration(), 200ms);
  EXPECT_EQ(b.Attempt(), 2);
  Backoff copy = b.Copy();
  EXPECT_EQ(copy.Attempt(), 0);
  b.Reset();
  EXPECT_EQ(b.Duration(), 100ms);
}

TEST(Backoff, DefaultBoundsCanBeOverridden) {
  timer::TimingConstant::Override lo(kBackoffDefaultMin, 1ms);
  timer::TimingConstant::Override hi(kBackoffDefaultMax, 4ms);
  Backoff b;
  EXPECT_EQ(b.ForAttempt(0), 1ms);
  EXPECT_EQ(b.ForAttempt(5), 4ms);
}

}  // namespace
}  // namespace pc::util
