// The one-thread worker behind the X11 layer: requests never overlap, a caller that gives up is
// answered at once, and a request it gave up on either never starts or keeps the thread until it ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pkg/screenshot/errors.h"
#include "pkg/screenshot/serial_worker.h"

namespace pc::screenshot {
namespace {

using Answer = std::expected<int, errs::Error>;

timer::TimePoint FarAway() { return std::chrono::steady_clock::now() + std::chrono::hours(1); }

// A request that holds the worker until the test lets it go.
struct HeldRequest {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::atomic<bool> finished = false;

  std::function<Answer()> Body() {
    return [this]() -> Answer {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return released; });
      finished = true;
      return 1;
    };
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
};

TEST(ScreenshotSerialWorker, RequestsFromManyThreadsRunOneAtATimeOnItsOwnThread) {
  SerialWorker worker("test-serial");
  std::atomic<int> inside = 0;
  std::atomic<int> mostInside = 0;
  std::mutex mu;
  std::set<std::thread::id> ranOn;
  std::set<std::thread::id> callers;
  std::atomic<int> answered = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      {
        std::lock_guard lock(mu);
        callers.insert(std::this_thread::get_id());
      }
      for (int i = 0; i < 50; ++i) {
        auto answer = worker.Run<int>(
            [&, value = t * 1000 + i]() -> Answer {
              const int now = ++inside;
              int seen = mostInside.load();
              while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
              }
              std::this_thread::yield();  // gives an overlapping request the chance to show
              {
                std::lock_guard lock(mu);
                ranOn.insert(std::this_thread::get_id());
              }
              --inside;
              return value;
            },
            FarAway());
        if (answer && *answer == t * 1000 + i) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered, 8 * 50);
  EXPECT_EQ(mostInside, 1);
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_FALSE(callers.contains(*ranOn.begin()));
}

TEST(ScreenshotSerialWorker, AGivenUpRequestNeverStartsOrKeepsTheThreadUntilItEnds) {
  SerialWorker worker("test-serial");
  HeldRequest held;
  // The held request overruns its caller's deadline: the caller is answered, the request runs on.
  auto late = worker.Run<int>(held.Body(), std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  ASSERT_FALSE(late);
  EXPECT_TRUE(errs::Is(late.error(), errs::DeadlineExceeded()));
  EXPECT_FALSE(held.finished);
  // Asked behind it with a deadline already past: answered at once, and never run.
  std::atomic<bool> abandonedRan = false;
  auto abandoned = worker.Run<int>(
      [&]() -> Answer {
        abandonedRan = true;
        return 2;
      },
      std::chrono::steady_clock::now());
  ASSERT_FALSE(abandoned);
  EXPECT_TRUE(errs::Is(abandoned.error(), errs::DeadlineExceeded()));
  // Asked while the held request still runs: it starts only after that one has ended.
  std::atomic<bool> asking = false;
  std::atomic<bool> heldEndedFirst = false;
  Answer next = std::unexpected(errs::Error());
  std::thread caller([&] {
    asking = true;
    next = worker.Run<int>(
        [&]() -> Answer {
          heldEndedFirst = held.finished.load();
          return 3;
        },
        FarAway());
  });
  while (!asking) std::this_thread::yield();
  held.Release();
  caller.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 3);
  EXPECT_TRUE(heldEndedFirst);
  EXPECT_FALSE(abandonedRan);
}

TEST(ScreenshotSerialWorker, AThrowingRequestFailsOnlyItsOwnCall) {
  SerialWorker worker("test-serial");
  auto failing = worker.Run<int>([]() -> Answer { throw std::runtime_error("x"); }, FarAway());
  ASSERT_FALSE(failing);
  EXPECT_TRUE(errs::Is(failing.error(), ErrWorkerFailed()));
  EXPECT_EQ(worker.Run<int>([]() -> Answer { return 4; }, FarAway()), 4);
  // A request's own error comes back as it is.
  auto own = worker.Run<int>([]() -> Answer { return std::unexpected(ErrDisplayNotFound()); }, FarAway());
  ASSERT_FALSE(own);
  EXPECT_TRUE(errs::Is(own.error(), ErrDisplayNotFound()));
}

}  // namespace
}  // namespace pc::screenshot
