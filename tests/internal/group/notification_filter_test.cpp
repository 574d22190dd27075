/*
 * Checks a filter that lets a key through once per time window and remembers a limited number of
 * keys. A fake clock moves in whole seconds, which pins both the edge of the window and the order
 * in which keys are forgotten. A capacity below one must give an error.
 */
#include "internal/group/notification_filter.h"

#include <gtest/gtest.h>

#include "pkg/timer/fake_clock.h"

namespace pc::group {
namespace {

using std::chrono::seconds;

TEST(NotificationFilter, TheWindowCountsFromTheLastCallLetThrough) {
  auto clock = timer::FakeClock::Make();
  auto filter = NewNotificationFilter(1024, seconds(10), clock);
  ASSERT_TRUE(filter.has_value());
  auto& f = **filter;
  struct Step {
    int at;  // seconds since the start
    bool want;
  };
  int now = 0;
  // Exactly 10 s is still inside the window: 10 is refused and 11 passes. The window then counts
  // from 11, so 21 is refused and 22 passes.
  for (const auto& s : std::vector<Step>{{0, true}, {6, false}, {10, false}, {11, true}, {12, false}, {21, false}, {22, true}}) {
    clock->Advance(seconds(s.at - now));
    now = s.at;
    EXPECT_EQ(f.ShouldExecute("k"), s.want) << "at " << s.at;
  }
  EXPECT_TRUE(f.ShouldExecute("other"));
}

TEST(NotificationFilter, AFullMapForgetsTheLeastRecentlyUsedKey) {
  // This clock never moves, so a key passes only when it is new or forgotten.
  auto filter = NewNotificationFilter(2, seconds(10), timer::FakeClock::Make());
  ASSERT_TRUE(filter.has_value());
  auto& f = **filter;
  EXPECT_TRUE(f.ShouldExecute("a"));
  EXPECT_TRUE(f.ShouldExecute("b"));
  EXPECT_FALSE(f.ShouldExecute("a"));  // a lookup is a use: b is now the oldest
  EXPECT_TRUE(f.ShouldExecute("c"));   // evicts b
  EXPECT_FALSE(f.ShouldExecute("a"));
  EXPECT_TRUE(f.ShouldExecute("b"));  // forgotten, so let through again; evicts c
  EXPECT_TRUE(f.ShouldExecute("c"));
}

TEST(NotificationFilter, ACapacityBelowOneIsRefused) {
  for (int64_t capacity : {0, -1}) {
    auto filter = NewNotificationFilter(capacity, seconds(10));
    ASSERT_FALSE(filter.has_value());
    EXPECT_NE(errs::Text(filter.error()).find("capacity"), std::string::npos);
  }
}

}  // namespace
}  // namespace pc::group
