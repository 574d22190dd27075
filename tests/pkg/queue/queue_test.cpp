/*
 * Tests the two task queues: one runs up to a given number of functions at once, the other runs
 * one task at a time and lets a newer task replace a pending one with the same identifier. Tasks
 * run on worker threads and capture the test's locals by reference, so the tests call WaitIdle
 * before they read results or leave the scope. Promises and gates hold a worker at a known point,
 * so that what is running and what is pending does not depend on timing.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <numeric>
#include <set>
#include <thread>

#include "pkg/executor/executor.h"
#include "pkg/queue/async_con_cnt_queue.h"
#include "pkg/queue/async_serial_replace_queue.h"
#include "../executor/threads_cannot_start.h"
#include "vylog/vylog.h"

namespace pc::queue {
namespace {

// Keeps the message of each log entry and its "stack" field if there is one. Fire takes the lock
// because entries can come from worker threads.
class CaptureHook final : public vylog::Hook {
 public:
  errs::Error Fire(const vylog::Entry& entry, std::string_view) override {
    std::lock_guard lock(mu);
    messages.push_back(entry.Message);
    if (auto it = entry.fields.find("stack"); it != entry.fields.end()) stacks.push_back(it->second.dump());
    return nullptr;
  }
  // The empty list does not shut the hook out: the test with the throwing function receives its
  // message through it.
  std::vector<vylog::Level> Levels() const override { return {}; }
  std::mutex mu;
  std::vector<std::string> messages;
  std::vector<std::string> stacks;
};

using executor::testing::ThreadsCannotStart;

// Tracks how many functions run at once.
struct Concurrency {
  std::atomic<int> now{0};
  std::atomic<int> peak{0};
  void Enter() {
    int n = ++now;
    int p = peak.load();
    // When the exchange fails, p is reloaded with the current peak and the test is repeated. With
    // n = 2 and p = 1, another thread may store 3 first; p then becomes 3 and the loop ends
    // without lowering the peak.
    while (n > p && !peak.compare_exchange_weak(p, n)) {
    }
    // Gives other workers a chance to enter before this one leaves, so that an overlap is more
    // likely to be seen.
    std::this_thread::yield();
  }
  void Leave() { --now; }
};

// Limits of 0 and -5 must behave like 1. The order is compared as well as the peak, since one at a
// time does not by itself mean first in, first out.
TEST(AsyncConCntQueue, LimitBelowOneRunsOneAtATimeInOrder) {
  for (int limit : {0, -5, 1}) {
    auto q = MakeAsyncConCntQueue(limit);
    Concurrency c;
    std::mutex mu;
    std::vector<int> order;
    for (int i = 0; i < 20; ++i) {
      q->Dispatch([&, i](const ccontext::ContextPtr&) {
        c.Enter();
        {
          // Needed even though one function at a time is expected: if the queue broke that rule,
          // unguarded push_back calls would race instead of giving a clean failure.
          std::lock_guard lock(mu);
          order.push_back(i);
        }
        c.Leave();
      });
    }
    q->WaitIdle();
    EXPECT_EQ(c.peak.load(), 1) << limit;
    std::vector<int> want(20);
    std::iota(want.begin(), want.end(), 0);
    EXPECT_EQ(order, want) << limit;
    EXPECT_TRUE(q->IsIdle());
  }
}

// The functions stay inside until the gate opens, so a peak of 3 out of six shows that the limit
// is reached and not exceeded.
TEST(AsyncConCntQueue, RunsUpToTheLimitAtOnce) {
  auto q = MakeAsyncConCntQueue(3);
  std::latch allIn(3);
  std::promise<void> release;
  // Shared because several functions wait on the same result; each lambda holds its own copy.
  auto gate = release.get_future().share();
  Concurrency c;
  for (int i = 0; i < 6; ++i) {
    q->Dispatch([&, gate](const ccontext::ContextPtr&) {
      c.Enter();
      allIn.count_down();
      gate.wait();
      c.Leave();
    });
  }
  allIn.wait();  // three are running together
  release.set_value();
  q->WaitIdle();
  EXPECT_EQ(c.peak.load(), 3);
}

TEST(AsyncConCntQueue, AThrowingFunctionIsLoggedOnceAndTheNextStillRuns) {
  vylog::ResetToDefault();
  auto hook = std::make_shared<CaptureHook>();
  vylog::Init(vylog::Level::Debug, "", nullptr, {hook});
  // With a serial queue the second function cannot start until the throwing one is finished.
  auto q = MakeAsyncSerialQueue();
  bool ran = false;
  q->Dispatch([](const ccontext::ContextPtr&) { throw std::runtime_error("bad task"); });
  q->Dispatch([&](const ccontext::ContextPtr&) { ran = true; });
  q->WaitIdle();
  vylog::ResetToDefault();
  EXPECT_TRUE(ran);
  // Compares the whole list, so a second report of the same exception would fail too.
  EXPECT_EQ(hook->messages, (std::vector<std::string>{"AsyncConCntQueue task panic recovered: bad task"}));
  ASSERT_EQ(hook->stacks.size(), 1u);
  EXPECT_NE(hook->stacks[0].find("AsyncConCntQueue::Worker()"), std::string::npos) << hook->stacks[0];
}

TEST(AsyncConCntQueue, QuitCancelsTheRunningFunctionAndDropsThePending) {
  auto q = MakeAsyncSerialQueue();
  std::promise<void> started;
  std::promise<bool> sawCancel;
  std::atomic<bool> laterRan{false};
  q->Dispatch([&](const ccontext::ContextPtr& ctx) {
    started.set_value();
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // Registered before mu is locked, so a callback that ran at once on this thread would not
    // block on a mutex it already holds.
    auto cb = ctx->OnDone([&] {
      std::lock_guard lock(mu);
      done = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    // The condition also covers a callback that ran before the wait began, whose notification
    // would otherwise be missed.
    cv.wait(lock, [&] { return done; });
    sawCancel.set_value(ctx->Done());
  });
  q->Dispatch([&](const ccontext::ContextPtr&) { laterRan = true; });
  // The first function must be running before Quit; otherwise it could be dropped as pending and
  // sawCancel would never be set.
  started.get_future().wait();
  q->Quit();
  q->Dispatch([&](const ccontext::ContextPtr&) { laterRan = true; });
  EXPECT_TRUE(sawCancel.get_future().get());
  q->WaitIdle();
  EXPECT_TRUE(q->IsIdle());
  EXPECT_FALSE(laterRan.load());
}

// Nothing waits between the rounds, so a Dispatch may come just as the worker runs out of work.
// All 200 × 2 functions must still run.
TEST(AsyncConCntQueue, WorkSubmittedAsTheLastWorkerEndsStillRuns) {
  auto q = MakeAsyncSerialQueue();
  std::atomic<int> ran{0};
  for (int round = 0; round < 200; ++round) {
    q->Dispatch([&](const ccontext::ContextPtr&) { ++ran; });
    q->Dispatch([&](const ccontext::ContextPtr&) { ++ran; });
  }
  q->WaitIdle();
  EXPECT_EQ(ran.load(), 400);
}

// A failed Dispatch reports an error and drops its function. The final count of 1 comes from the
// second Dispatch alone, so the first function was not kept and run later.
TEST(AsyncConCntQueue, AWorkerThatCannotStartIsReportedAndTheQueueRecovers) {
  auto q = MakeAsyncConCntQueue(2);
  std::atomic<int> ran{0};
  {
    ThreadsCannotStart noThreads;
    EXPECT_NE(q->Dispatch([&](const ccontext::ContextPtr&) { ++ran; }), nullptr);
  }
  EXPECT_TRUE(q->IsIdle());  // nothing kept, no worker counted
  std::promise<void> later;
  EXPECT_EQ(q->Dispatch([&](const ccontext::ContextPtr&) {
    ++ran;
    later.set_value();
  }),
            nullptr);
  // This wait has a limit and comes before WaitIdle, so that a stalled queue is reported here.
  ASSERT_EQ(later.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << "queue stalled";
  q->WaitIdle();
  EXPECT_EQ(ran.load(), 1);
}

TEST(AsyncConCntQueue, AWorkerAliveTakesWorkWhenAnotherCannotStart) {
  auto q = MakeAsyncConCntQueue(2);
  std::promise<void> started, release;
  auto gate = release.get_future().share();
  std::atomic<int> ran{0};
  q->Dispatch([&, gate](const ccontext::ContextPtr&) {
    started.set_value();
    gate.wait();
  });
  started.get_future().wait();
  {
    ThreadsCannotStart noThreads;
    // The limit of 2 allows another worker, but its thread cannot start. Dispatch still succeeds,
    // because the worker held at the gate can take the function afterwards.
    EXPECT_EQ(q->Dispatch([&](const ccontext::ContextPtr&) { ++ran; }), nullptr);
  }
  release.set_value();
  q->WaitIdle();
  EXPECT_EQ(ran.load(), 1);
}

// The reuse tests count threads: a worker that stops lingering because the test thread was held up
// (a busy machine) would start a new one. Their workers linger for as long as such a test can run.
timer::TimingConstant::Override LingerThroughTheTest() { return {kWorkerLinger, std::chrono::minutes(10)}; }

// Runs `fn` on the queue and waits until the queue is idle again.
std::thread::id RunOn(const AsyncConCntQueuePtr& q) {
  std::promise<std::thread::id> ran;
  q->Dispatch([&](const ccontext::ContextPtr&) { ran.set_value(std::this_thread::get_id()); });
  // Waiting for idle before returning lets the next call find the worker lingering and not still
  // busy.
  q->WaitIdle();
  return ran.get_future().get();
}

// Alternates between two queues for 20 rounds. The one with limit 3 must also keep to one thread,
// as it never has more than one function to run.
TEST(AsyncConCntQueue, LaterWorkReusesTheWorkerThread) {
  const auto linger = LingerThroughTheTest();
  auto q = MakeAsyncSerialQueue();
  auto c = MakeAsyncConCntQueue(3);
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    threads.insert(RunOn(c));
    std::promise<std::thread::id> ran;
    q->Dispatch([&](const ccontext::ContextPtr&) { ran.set_value(std::this_thread::get_id()); });
    q->WaitIdle();
    threads.insert(ran.get_future().get());
  }
  EXPECT_EQ(threads.size(), 2u);  // one lingering worker per queue
  // The system may give a finished thread's identifier to a new one, so the set alone could hide a
  // restart; the count of started threads would show it.
  EXPECT_EQ(executor::Shared().stats().started, 2u);
}

// Two functions that each wait for the other: with one worker lingering the second must still
// get a worker of its own, up to the limit.
TEST(AsyncConCntQueue, ALingeringWorkerDoesNotHoldBackTheLimit) {
  const auto linger = LingerThroughTheTest();
  auto q = MakeAsyncConCntQueue(2);
  RunOn(q);  // one worker now lingers
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < 2; ++i) {
    q->Dispatch([&](const ccontext::ContextPtr&) {
      std::unique_lock lock(mu);
      ++arrived;
      // The first to arrive gives up mu while it waits, which lets the second in to raise
      // `arrived` to 2 and wake it.
      cv.notify_all();
      // A bounded wait: a queue that runs the two one after the other fails here instead of hanging.
      if (cv.wait_for(lock, std::chrono::seconds(60), [&] { return arrived == 2; })) ++met;
    });
  }
  q->WaitIdle();
  EXPECT_EQ(met.load(), 2);
}

// Holds the worker inside a first task so the test controls what is pending.
struct Blocker {
  std::promise<void> started;
  std::promise<void> release;
  // May be called once per Blocker, because a promise hands out its future only once. The task
  // uses `started` through this object, which must therefore outlive it.
  ReplaceTask Task() {
    auto gate = release.get_future().share();
    return ReplaceTask{"block", 0, [this, gate] {
                         started.set_value();
                         gate.wait();
                       }};
  }
};

TEST(AsyncSerialReplaceQueue, ReplacementRules) {
  struct Case {
    const char* name;
    std::vector<ReplaceTask> submit;
    std::vector<std::string> want;
  };
  std::mutex mu;
  std::vector<std::string> order;
  // Makes a function that records its tag. The tag is copied into it, while `order` and its mutex
  // are shared by all the cases.
  auto rec = [&](std::string tag) {
    return [&, tag] {
      std::lock_guard lock(mu);
      order.push_back(tag);
    };
  };
  std::vector<Case> cases = {
      {"lower compare is dropped", {{"x", 5, rec("A")}, {"x", 3, rec("B")}}, {"A"}},
      {"equal compare replaces", {{"x", 5, rec("A")}, {"x", 3, rec("B")}, {"x", 5, rec("C")}}, {"C"}},
      {"higher compare replaces", {{"x", 1, rec("A")}, {"x", 2, rec("B")}}, {"B"}},
      {"replacement goes to the end", {{"x", 0, rec("A")}, {"y", 0, rec("B")}, {"x", 0, rec("C")}}, {"B", "C"}},
      {"other ids are kept", {{"x", 0, rec("A")}, {"y", 0, rec("B")}}, {"A", "B"}},
  };
  // The blocker occupies the worker, so the submitted tasks meet while pending. In the "equal
  // compare" case A waits with 5, B with 3 is dropped, and C with 5 takes A's place, leaving only
  // C. In "replacement goes to the end", C replaces A but moves behind B.
  for (auto& c : cases) {
    order.clear();
    auto q = MakeAsyncSerialReplaceQueue();
    Blocker b;
    q->Dispatch(b.Task());
    b.started.get_future().wait();
    for (auto& t : c.submit) q->Dispatch(t);
    EXPECT_EQ(q->PendingCount(), c.want.size()) << c.name;  // the running task is not counted
    b.release.set_value();
    q->WaitIdle();
    EXPECT_EQ(order, c.want) << c.name;
  }
}

TEST(AsyncSerialReplaceQueue, AWorkerThatCannotStartIsReportedAndTheQueueRecovers) {
  auto q = MakeAsyncSerialReplaceQueue();
  std::atomic<int> ran{0};
  {
    ThreadsCannotStart noThreads;
    EXPECT_NE(q->Dispatch(MakeSimpleReplaceTask("x", [&] { ++ran; })), nullptr);
  }
  // The task that could not be started must not stay pending, or it would run together with the
  // later one.
  EXPECT_EQ(q->PendingCount(), 0u);
  std::promise<void> later;
  EXPECT_EQ(q->Dispatch(MakeSimpleReplaceTask("x", [&] {
    ++ran;
    later.set_value();
  })),
            nullptr);
  ASSERT_EQ(later.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << "queue stalled";
  q->WaitIdle();
  EXPECT_EQ(ran.load(), 1);
}

TEST(AsyncSerialReplaceQueue, QuitDropsPendingAndIgnoresLaterWork) {
  auto q = MakeAsyncSerialReplaceQueue();
  Blocker b;
  bool ran = false;
  q->Dispatch(b.Task());
  b.started.get_future().wait();
  q->Dispatch(MakeSimpleReplaceTask("x", [&] { ran = true; }));
  q->Dispatch(ReplaceTask{"y", 0, nullptr});  // no function: ignored
  // Only "x" is counted; the task without a function never entered the queue.
  EXPECT_EQ(q->PendingCount(), 1u);
  q->Quit();
  EXPECT_EQ(q->PendingCount(), 0u);
  q->Dispatch(MakeSimpleReplaceTask("x", [&] { ran = true; }));
  // Quit returned while the blocker was still held, so it does not wait for the running task.
  // WaitIdle does, which is why the release comes first.
  b.release.set_value();
  q->WaitIdle();
  EXPECT_FALSE(ran);
}

TEST(AsyncSerialReplaceQueue, LaterWorkReusesTheWorkerThread) {
  const auto linger = LingerThroughTheTest();
  auto q = MakeAsyncSerialReplaceQueue();
  std::set<std::thread::id> threads;
  for (int round = 0; round < 20; ++round) {
    std::promise<std::thread::id> ran;
    q->Dispatch(MakeSimpleReplaceTask("x", [&] { ran.set_value(std::this_thread::get_id()); }));
    q->WaitIdle();
    threads.insert(ran.get_future().get());
  }
  // Each round waits for idle, so no two tasks are pending together and none is replaced although
  // they share the identifier "x".
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(executor::Shared().stats().started, 1u);
}

TEST(AsyncSerialReplaceQueue, AThrowingTaskDoesNotStopTheQueue) {
  auto q = MakeAsyncSerialReplaceQueue();
  bool ran = false;
  // The identifiers differ on purpose: with the same one, the second task could replace the first
  // before it had a chance to throw.
  q->Dispatch(MakeSimpleReplaceTask("a", [] { throw std::runtime_error("x"); }));
  q->Dispatch(MakeSimpleReplaceTask("b", [&] { ran = true; }));
  q->WaitIdle();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pc::queue
