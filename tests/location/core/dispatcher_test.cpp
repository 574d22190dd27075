/*
 * Tests the single thread that runs posted tasks and timers one after another. On a ManualClock
 * time stands still until the test advances it, and wake() must follow so that the thread looks at
 * its deadlines again. Results are collected in plain variables, which the test reads after
 * settle() or onDispatcher() has waited for the thread.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "location_test_support.h"

namespace vyloc::testing {
namespace {

TEST(Dispatcher, RunsQueuedTasksInOrderOnItsOwnThread) {
  auto clock = std::make_shared<ManualClock>();
  Dispatcher dispatcher(clock);
  std::vector<int> order;
  std::vector<std::string> events;
  // Queued before the thread starts: they wait for the start hook.
  for (int i = 0; i < 50; ++i) dispatcher.post([&, i] { order.push_back(i); });
  // The hook finds the list empty although 50 tasks are already queued, which shows that it runs
  // ahead of them.
  dispatcher.start([&] { events.push_back(order.empty() ? "start hook first" : "tasks ran early"); });
  for (int i = 50; i < 100; ++i) dispatcher.post([&, i] { order.push_back(i); });
  settle(dispatcher);
  EXPECT_EQ(events, std::vector<std::string>{"start hook first"});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(dispatcher.onThread());
  EXPECT_TRUE(onDispatcher(dispatcher, [&] { return dispatcher.onThread(); }));
}

TEST(Dispatcher, TimersRunWhenDueInDeadlineOrder) {
  auto clock = std::make_shared<ManualClock>();
  Dispatcher dispatcher(clock);
  dispatcher.start();
  std::vector<std::string> ran;
  dispatcher.postAfter(30ms, [&] { ran.push_back("30"); });
  dispatcher.postAfter(10ms, [&] { ran.push_back("10a"); });
  dispatcher.postAfter(20ms, [&] { ran.push_back("20"); });
  // Has the same deadline as 10a, so the order between the two must be the order of posting.
  dispatcher.postAfter(10ms, [&] { ran.push_back("10b"); });
  // A negative delay counts as already due.
  dispatcher.postAfter(-5ms, [&] { ran.push_back("now"); });
  settle(dispatcher);
  EXPECT_EQ(ran, std::vector<std::string>{"now"});
  clock->advance(10ms);
  dispatcher.wake();
  settle(dispatcher);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "10a", "10b"}));
  // The clock now stands at 30 ms, so both remaining timers are due in one wake-up and must still
  // run by deadline.
  clock->advance(20ms);
  dispatcher.wake();
  settle(dispatcher);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "10a", "10b", "20", "30"}));
  EXPECT_EQ(dispatcher.pendingTimers(), 0u);
}

TEST(Dispatcher, TimersOnTheMonotonicClockFireWithoutAWakeUp) {
  Dispatcher dispatcher(std::make_shared<SteadyClock>());
  dispatcher.start();
  // Atomic because the dispatcher thread writes it while this thread polls it.
  std::atomic<bool> fired{false};
  dispatcher.postAfter(5ms, [&] { fired = true; });
  // Allows up to 3000 times 10 ms, about 30 seconds, but leaves as soon as the timer has fired.
  for (int i = 0; i < 3000 && !fired; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fired);
}

TEST(Dispatcher, AFailingTaskDoesNotEndTheThread) {
  Dispatcher dispatcher(std::make_shared<ManualClock>());
  dispatcher.start();
  dispatcher.post([] { throw std::runtime_error("task failed"); });
  // A later task that still returns its answer shows that the thread survived the exception.
  EXPECT_TRUE(onDispatcher(dispatcher, [] { return true; }));
}

TEST(Dispatcher, StoppingRunsTheStopHookOnTheThreadAndDropsWhatIsLeft) {
  auto clock = std::make_shared<ManualClock>();
  std::thread::id stopThread;
  std::thread::id workThread;
  bool timerRan = false;
  {
    // The inner block destroys the dispatcher before the checks, so the stop hook has run by the
    // time stopThread is read.
    Dispatcher dispatcher(clock);
    dispatcher.start({}, [&] { stopThread = std::this_thread::get_id(); });
    workThread = onDispatcher(dispatcher, [] { return std::this_thread::get_id(); });
    // The clock is not advanced, so this timer is still waiting when the dispatcher goes away and
    // must be dropped, not run early.
    dispatcher.postAfter(1s, [&] { timerRan = true; });
  }
  EXPECT_EQ(stopThread, workThread);
  EXPECT_FALSE(timerRan);
}

}  // namespace
}  // namespace vyloc::testing
