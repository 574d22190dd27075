/*
 * Checks a thread pool through its counters: a task goes to an idle thread when there is one,
 * otherwise a new thread is started, and Go returns nullptr when the task is accepted. Tests wait
 * on promises and on WaitFor predicates instead of sleeping, so they do not depend on timing.
 * RunAndSettle leaves the pool idle between tasks, which lets the one-thread cases assert exact
 * counts. The logger, the task-end hooks and the default stack size are process-wide state.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "pkg/executor/executor.h"
#include "threads_cannot_start.h"
#include "vylog/vylog.h"

namespace pc::executor {
namespace {

using namespace std::chrono_literals;
using testing::ThreadsCannotStart;
constexpr auto kLimit = 60s;  // generous: a healthy run takes milliseconds

std::string ThreadName() {
  // Linux caps a thread name at 16 bytes with its terminator, so this buffer holds the longest
  // one.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Runs `fn` on the executor and waits for it and for its thread to be idle again.
template <class T>
T RunAndSettle(Executor& e, std::function<T()> fn) {
  std::promise<T> out;
  EXPECT_EQ(e.Go([&] { out.set_value(fn()); }), nullptr);
  auto f = out.get_future();
  EXPECT_EQ(f.wait_for(kLimit), std::future_status::ready);
  // The value is set inside the task, before its thread counts as idle again. Without this wait
  // the next Go could find no idle thread and start a second one, breaking the started == 1
  // checks.
  EXPECT_TRUE(e.WaitFor([](const Stats& s) { return s.idle == s.alive; }, kLimit));
  return f.get();
}

TEST(Executor, AnIdleThreadTakesTheNextTask) {
  Executor e({.keepAlive = 600s});
  std::set<std::thread::id> threads;
  for (int i = 0; i < 5; ++i) {
    threads.insert(RunAndSettle<std::thread::id>(e, [] { return std::this_thread::get_id(); }));
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(e.stats().started, 1u);
  EXPECT_EQ(e.stats().alive, 1u);
}

// Tasks that block until all of them run: a pool that made any of them wait would stall here.
TEST(Executor, TasksNeverWaitForOneAnother) {
  constexpr int kTasks = 24;
  Executor e({.keepAlive = 600s});
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> sawAll{0};
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(e.Go([&] {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      // The wait releases mu so the others can arrive. If only 23 threads ran, arrived would stay
      // at 23 until a wait timed out, and sawAll would end below 24.
      if (cv.wait_for(lock, kLimit, [&] { return arrived == kTasks; })) ++sawAll;
    }),
              nullptr);
  }
  // The tasks use mu, cv and arrived by reference, so all 24 must have ended before these locals
  // go. The long keepAlive keeps every thread, so idle can reach 24.
  ASSERT_TRUE(e.WaitFor([](const Stats& s) { return s.idle == kTasks; }, kLimit));
  EXPECT_EQ(sawAll.load(), kTasks);
  EXPECT_EQ(e.stats().started, static_cast<uint64_t>(kTasks));
}

// A burst of short tasks submitted back to back: the threads that free up take the tasks that
// wait, so far fewer threads are woken or started than there are tasks (one per task when every
// task called a thread of its own), and every task runs once.
TEST(Executor, ABurstOfShortTasksCallsFewerThreadsThanTasks) {
  constexpr int kIdle = 8, kTasks = 256;
  Executor e({.keepAlive = 600s});
  {
    // Idle threads to choose from, as a process that has been busy has.
    std::mutex mu;
    std::condition_variable cv;
    int arrived = 0;
    for (int i = 0; i < kIdle; ++i) {
      ASSERT_EQ(e.Go([&] {
        std::unique_lock lock(mu);
        ++arrived;
        cv.notify_all();
        // Holding each thread until eight have arrived forces eight separate threads to exist.
        cv.wait_for(lock, kLimit, [&] { return arrived == kIdle; });
      }),
                nullptr);
    }
    // Must come before the closing brace, which destroys the mutex and condition variable the
    // tasks use.
    ASSERT_TRUE(e.WaitFor([](const Stats& s) { return s.idle == kIdle && s.alive == kIdle; }, kLimit));
  }
  // Baseline that leaves the warm-up's own starts and wakes out of the burst's count.
  const Stats before = e.stats();
  std::atomic<int> ran{0};
  std::promise<void> all;
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_EQ(e.Go([&] {
      // fetch_add returns the old count, so just the task that sees 255 sets the promise; a second
      // set_value would throw.
      if (ran.fetch_add(1) + 1 == kTasks) all.set_value();
    }),
              nullptr);
  }
  ASSERT_EQ(all.get_future().wait_for(kLimit), std::future_status::ready);
  ASSERT_TRUE(e.WaitFor([](const Stats& s) { return s.idle == s.alive; }, kLimit));
  const Stats after = e.stats();
  EXPECT_EQ(ran.load(), kTasks);
  const uint64_t called = (after.wakes - before.wakes) + (after.started - before.started);
  EXPECT_GE(called, 1u);
  // The bound is 256 / 4 = 64 wakes and starts together.
  EXPECT_LE(called, static_cast<uint64_t>(kTasks / 4)) << "woken " << after.wakes - before.wakes << ", started "
                                                        << after.started - before.started;
}

TEST(Executor, IdleThreadsEndAfterTheKeepAlive) {
  Executor e({.keepAlive = 1ms});
  std::promise<void> ran;
  ASSERT_EQ(e.Go([&] { ran.set_value(); }), nullptr);
  ran.get_future().wait();
  EXPECT_TRUE(e.WaitFor([](const Stats& s) { return s.alive == 0; }, kLimit));
  // started is a running total: it stays 1 after alive has dropped to 0.
  EXPECT_EQ(e.stats().started, 1u);
}

TEST(Executor, EveryTaskStartsWithTheExecutorsThreadName) {
  Executor e({.keepAlive = 600s, .threadName = "t-exec"});
  EXPECT_EQ(RunAndSettle<std::string>(e, [] {
              std::string before = ThreadName();
              // Renames the pool's thread after reading its name. The second task runs on that
              // same thread, as started == 1 shows, so it sees "t-exec" only if the executor puts
              // the name back between tasks.
              pthread_setname_np(pthread_self(), "u1-reader");
              return before;
            }),
            "t-exec");
  EXPECT_EQ(RunAndSettle<std::string>(e, [] { return ThreadName(); }), "t-exec");
  EXPECT_EQ(e.stats().started, 1u);
}

class CaptureHook final : public vylog::Hook {
 public:
  errs::Error Fire(const vylog::Entry& entry, std::string_view) override {
    // Fire is called from the executor's thread, so messages is guarded.
    std::lock_guard lock(mu);
    messages.push_back(entry.Message + ": " + entry.fields.at("error").get<std::string>());
    return nullptr;
  }
  std::vector<vylog::Level> Levels() const override { return {}; }
  std::mutex mu;
  std::vector<std::string> messages;
};

TEST(Executor, AFailingTaskIsLoggedAndItsThreadGoesOn) {
  auto hook = std::make_shared<CaptureHook>();
  vylog::Init(vylog::Level::Debug, "", nullptr, {hook});
  Executor e({.keepAlive = 600s});
  // The throw happens on the pool's thread, so Go still reports success.
  ASSERT_EQ(e.Go([] { throw std::runtime_error("task broke"); }), nullptr);
  ASSERT_TRUE(e.WaitFor([](const Stats& s) { return s.idle == 1; }, kLimit));
  EXPECT_EQ(RunAndSettle<int>(e, [] { return 7; }), 7);
  // The logger is shared by the process, so the hook is taken out before its messages are read.
  vylog::ResetToDefault();
  EXPECT_EQ(e.stats().started, 1u);
  EXPECT_EQ(hook->messages, std::vector<std::string>{"executor task panic recovered: task broke"});
}

TEST(Executor, ANewThreadThatCannotStartIsReportedAnIdleOneStillServes) {
  Executor e({.keepAlive = 600s});
  std::atomic<int> ran{0};
  {
    ThreadsCannotStart noThreads;
    // A refused task is dropped, not kept for later: the final count of 2 comes from the two
    // accepted tasks alone.
    EXPECT_NE(e.Go([&] { ++ran; }), nullptr);
  }
  EXPECT_EQ(e.stats().alive, 0u);
  // Starts the one thread and leaves it idle, which the next scope needs because no other can
  // start there.
  RunAndSettle<int>(e, [&] { return ++ran; });
  {
    ThreadsCannotStart noThreads;
    std::promise<void> done;
    EXPECT_EQ(e.Go([&] {
      ++ran;
      done.set_value();
    }),
              nullptr);
    EXPECT_EQ(done.get_future().wait_for(kLimit), std::future_status::ready);
  }
  EXPECT_EQ(ran.load(), 2);
  EXPECT_EQ(e.stats().started, 1u);
}

// Global because the hook is a plain function without captures, and atomic because it runs on
// executor threads.
std::atomic<int> g_taskEnds{0};
void CountTaskEnd() { ++g_taskEnds; }

TEST(Executor, TaskEndHooksRunOnceAfterEveryTask) {
  AtTaskEnd(&CountTaskEnd);
  // Registering the same function twice must count once: three tasks give 3, not 6.
  AtTaskEnd(&CountTaskEnd);
  Executor e({.keepAlive = 600s});
  for (int i = 0; i < 3; ++i) RunAndSettle<int>(e, [] { return g_taskEnds.load(); });
  // Holds only if the hook runs before the thread counts as idle, since RunAndSettle waits no
  // longer than that.
  EXPECT_EQ(g_taskEnds.load(), 3);
}

}  // namespace
}  // namespace pc::executor
