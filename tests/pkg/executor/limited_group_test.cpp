/*
 * Checks a group that caps how many of its tasks run at once on a shared executor and whose Wait
 * can run queued tasks on the calling thread. Gate holds tasks in mid-run so a test can inspect a
 * known number before releasing them. The executor and the state captured by tasks are declared
 * before the group, and totals are read after Wait.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/executor/limited_group.h"
#include "threads_cannot_start.h"

namespace pc::executor {
namespace {

using namespace std::chrono_literals;
constexpr auto kGroupPatience = 60s;

// Counts the tasks running at once and keeps the highest count; every task blocks until opened.
struct Gate {
  // Guards all the fields below.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int now = 0;
  int highest = 0;
  int ran = 0;

  void Pass() {
    std::unique_lock lock(mu);
    highest = std::max(highest, ++now);
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
    --now;
    ++ran;
  }
  bool WaitRunning(int n) {
    std::unique_lock lock(mu);
    // Uses >= so that a task above the cap also ends the wait; the caller checks the exact number.
    return cv.wait_for(lock, kGroupPatience, [&] { return now >= n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    // Stays true, so tasks that start later pass without blocking.
    open = true;
    cv.notify_all();
  }
};

std::string GroupThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(LimitedGroup, RunsAtMostTheLimitAtOnceOnTheExecutorsThreads) {
  Executor e({.keepAlive = 600s, .threadName = "grp-exec"});
  Gate gate;
  std::mutex namesMu;
  std::vector<std::string> names;
  {
    LimitedGroup group(3, e);
    for (int i = 0; i < 12; ++i) {
      group.Go([&] {
        {
          std::lock_guard lock(namesMu);
          names.push_back(GroupThreadName());
        }
        gate.Pass();
      });
    }
    ASSERT_TRUE(gate.WaitRunning(3));
    std::this_thread::sleep_for(50ms);  // room for a fourth task to start if the cap leaked
    {
      std::lock_guard lock(gate.mu);
      EXPECT_EQ(gate.now, 3);
    }
    // Must precede Wait, which would otherwise wait for tasks that are themselves waiting for the
    // gate.
    gate.Open();
    group.Wait();
  }
  EXPECT_EQ(gate.ran, 12);
  // Exactly 3 shows both that the cap was reached and that it was never exceeded.
  EXPECT_EQ(gate.highest, 3);
  EXPECT_LE(e.stats().started, 3u) << "a runner takes the next task instead of a new thread per task";
  // The waiting thread may have run tasks too; the others ran on the executor's threads.
  EXPECT_GE(std::count(names.begin(), names.end(), "grp-exec"), 9);
}

TEST(LimitedGroup, StopDropsTasksNotStartedAndLaterOnes) {
  Executor e({.keepAlive = 600s});
  Gate gate;
  std::atomic<int> late{0};
  LimitedGroup group(2, e);
  for (int i = 0; i < 2; ++i) group.Go([&] { gate.Pass(); });
  for (int i = 0; i < 5; ++i) group.Go([&] { ++late; });
  // Both slots must be taken before Stop, or a gate task not yet started would be dropped and ran
  // would fall below 2. The five later tasks are still queued then.
  ASSERT_TRUE(gate.WaitRunning(2));
  group.Stop();
  group.Go([&] { ++late; });
  EXPECT_TRUE(group.Stopped());
  gate.Open();
  group.Wait();
  EXPECT_EQ(gate.ran, 2) << "running tasks finish";
  EXPECT_EQ(late.load(), 0);
}

TEST(LimitedGroup, WaitRunsTheTasksWhenNoThreadCanStart) {
  Executor e({.keepAlive = 600s});
  std::vector<int> order;
  {
    testing::ThreadsCannotStart noThreads;
    LimitedGroup group(4, e);
    // The vector needs no lock because every task runs on the waiting thread.
    for (int i = 0; i < 5; ++i) group.Go([&order, i] { order.push_back(i); });
    group.Wait();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4})) << "in the order given, on the waiting thread";
  EXPECT_EQ(e.stats().started, 0u);
}

TEST(LimitedGroup, ATaskMayStopItsOwnGroup) {
  Executor e({.keepAlive = 600s});
  std::atomic<int> ran{0};
  LimitedGroup group(1, e);
  for (int i = 0; i < 10; ++i) {
    group.Go([&] {
      // With a limit of 1 the tasks run one by one, so the third stops the group and the other
      // seven are dropped. Stop must not wait for running tasks, since its caller is one.
      if (++ran == 3) group.Stop();
    });
  }
  group.Wait();
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace pc::executor
