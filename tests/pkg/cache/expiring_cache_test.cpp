/*
 * Checks lifetimes, eviction callbacks and the background sweep of the expiring cache. Time comes
 * from a fake clock that moves only when a test advances it, while the sweep runs on a real
 * thread. Tests therefore wait for the sweep's timer to be armed before advancing, and for the
 * evictions to arrive before checking them. A callback may call back into the cache, and may even
 * stop the sweep that is running it.
 */
#include "pkg/cache/expiring_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pkg/common/thread_name.h"
#include "pkg/timer/fake_clock.h"

namespace pc::cache {
namespace {

using namespace std::chrono_literals;

// Every eviction with the thread it ran on; a test waits for a count with a real-time guard.
class Evictions {
 public:
  // Called from the sweep thread or the test thread. The name is taken here because this still
  // runs on the evicting thread.
  void Add(const std::string& key, int value) {
    {
      std::lock_guard lock(mu_);
      seen_.push_back(key + "=" + std::to_string(value));
      threads_.push_back(common::CurrentThreadName());
    }
    cv_.notify_all();
  }
  bool Wait(size_t n) {
    std::unique_lock lock(mu_);
    // The condition is tested before sleeping, so evictions that came earlier are not missed. A
    // false result means 30 real seconds passed without enough of them.
    return cv_.wait_for(lock, 30s, [&] { return seen_.size() >= n; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::vector<std::string> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
  std::vector<std::string> threads_;
};

class ExpiringCacheTest : public ::testing::Test {
 protected:
  ExpiringCacheOptions Options(timer::Duration sweep = 15s) { return {15s, sweep, clock}; }
  // The sweep ran up to now and waits for its next turn.
  bool SweepArmed() { return clock->WaitForTimerDueIn(15s); }

  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  // Belongs to the fixture, so it outlives the caches the tests create locally, whose callbacks
  // refer to it.
  Evictions evictions;
};

TEST_F(ExpiringCacheTest, EntriesLiveForTheDefaultOrTheirOwnLifetime) {
  ExpiringCache<std::string, int> c(Options());
  const auto start = clock->Now();
  c.Set("default", 1);
  c.Set("short", 2, 10s);
  // A lifetime of zero means no expiry, not immediate expiry.
  c.Set("forever", 3, 0s);
  EXPECT_EQ(c.GetWithExpiration("default"), std::make_pair(1, start + 15s));
  EXPECT_EQ(c.GetWithExpiration("short"), std::make_pair(2, start + 10s));
  EXPECT_EQ(c.GetWithExpiration("forever"), std::make_pair(3, (ExpiringCache<std::string, int>::kNever)));
  EXPECT_EQ(c.Get("missing"), std::nullopt);

  // Lands exactly on the end of "short", which shows that an entry is already gone at its expiry
  // moment.
  clock->Advance(10s);
  EXPECT_EQ(c.Get("short"), std::nullopt) << "expired at its own lifetime";
  EXPECT_EQ(c.Get("default"), 1);
  c.Set("default", 4);  // a new value starts a new lifetime
  clock->Advance(10s);
  // Stored again at 10s with the default 15s, so it now ends at 25s and not at the original 15s.
  EXPECT_EQ(c.GetWithExpiration("default"), std::make_pair(4, start + 25s));
  clock->Advance(24h);
  EXPECT_EQ(c.Get("default"), std::nullopt);
  EXPECT_EQ(c.Get("forever"), 3);
  EXPECT_EQ(c.ItemCount(), 3u) << "expired entries stay until a sweep";

  ExpiringCache<std::string, int> noDefault({0s, 0s, clock});
  noDefault.Set("k", 1);
  clock->Advance(24h * 365);
  EXPECT_EQ(noDefault.Get("k"), 1);
}

TEST_F(ExpiringCacheTest, TheSweepEvictsExpiredEntriesOnItsOwnThreadOutsideTheLock) {
  ExpiringCache<std::string, int> c(Options());
  // The callback uses the cache: under the cache's lock this would never return.
  c.OnEvicted([&](const std::string& k, const int& v) {
    c.Set("after-" + k, v, 0s);
    (void)c.Get(k);
    evictions.Add(k, v);
  });
  c.Set("a", 1, 10s);
  c.Set("b", 2, 20s);
  c.Set("c", 3);
  c.StartSweeping("tg", "sweep");
  c.StartSweeping("tg", "again");  // a second start changes nothing
  // The sweep thread sets its timer on its own schedule. Advancing before that would start its 15s
  // from the later time, and the eviction would not come when expected.
  ASSERT_TRUE(SweepArmed());
  EXPECT_EQ(clock->PendingTimers(), 1u);
  // "a" ended at 10s but stays uncollected until the sweep at 15s. That sweep takes "a" and also
  // "c", which ends at 15s exactly, and leaves "b" until 20s.
  clock->Advance(14s);
  EXPECT_TRUE(evictions.Seen().empty()) << "swept before the interval";
  clock->Advance(1s);
  ASSERT_TRUE(evictions.Wait(2));
  ASSERT_TRUE(SweepArmed());
  auto seen = evictions.Seen();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a=1", "c=3"})) << "the entry still live stays";
  EXPECT_EQ(evictions.Threads(), (std::vector<std::string>{"tg-sweep", "tg-sweep"}));
  EXPECT_EQ(c.Get("after-a"), 1);
  EXPECT_EQ(c.Get("b"), 2);

  // The second sweep comes at 30s, when "b" is 10s past its end.
  clock->Advance(15s);
  ASSERT_TRUE(evictions.Wait(3));
  EXPECT_EQ(evictions.Seen().back(), "b=2");
  ASSERT_TRUE(SweepArmed());
  EXPECT_EQ(c.ItemCount(), 3u);  // the three "after-" entries, which never expire
}

TEST_F(ExpiringCacheTest, DeleteEvictsWhatItRemovesAndReplacingEvictsNothing) {
  // With a sweep interval of zero only Delete can evict here. It runs the callback before
  // returning, so the results are read without waiting.
  ExpiringCache<std::string, int> c(Options(0s));
  c.OnEvicted([&](const std::string& k, const int& v) {
    EXPECT_EQ(c.Get(k), std::nullopt) << "gone before the callback runs";
    evictions.Add(k, v);
  });
  c.Set("a", 1);
  // The replaced value 1 is never reported; the later delete reports only a=2.
  c.Set("a", 2);
  c.Delete("missing");
  EXPECT_TRUE(evictions.Seen().empty());
  c.Delete("a");
  c.Delete("a");
  c.Set("old", 5, 1s);
  clock->Advance(2s);
  c.Delete("old");  // expired but not swept yet: it still leaves the cache
  EXPECT_EQ(evictions.Seen(), (std::vector<std::string>{"a=2", "old=5"}));
  c.StartSweeping("tg", "none");
  EXPECT_FALSE(c.Sweeping()) << "a cache without an interval is never swept";
}

TEST_F(ExpiringCacheTest, NoSweepRunsOnceStoppedEvenFromInsideItsOwnCallback) {
  {
    ExpiringCache<std::string, int> c(Options());
    c.Set("a", 1, 1s);
    c.StartSweeping("tg", "sweep");
    ASSERT_TRUE(SweepArmed());
    c.StopSweeping();
    // Checked without waiting, so the timer must be gone by the time StopSweeping returns.
    EXPECT_EQ(clock->PendingTimers(), 0u);
    c.StartSweeping("tg", "sweep");
    EXPECT_FALSE(c.Sweeping()) << "a stopped sweep does not start again";
    clock->Advance(60s);
    // The entry ended after 1s, yet is still counted 60s later, because no sweep came to remove
    // it.
    EXPECT_EQ(c.ItemCount(), 1u);
  }
  // A callback that ends the sweep it runs in (as a sign-out from a listener would).
  ExpiringCache<std::string, int> c(Options());
  c.OnEvicted([&](const std::string& k, const int& v) {
    // Runs on the sweep's own thread, so a stop that waited for that thread to end would wait for
    // itself. Both entries expired together, and the second must still be evicted after the first
    // callback has asked for the stop.
    c.StopSweeping();
    evictions.Add(k, v);
  });
  c.Set("a", 1, 1s);
  c.Set("b", 2, 1s);
  c.StartSweeping("tg", "sweep");
  ASSERT_TRUE(SweepArmed());
  clock->Advance(15s);
  ASSERT_TRUE(evictions.Wait(2));
  EXPECT_EQ(evictions.Seen().size(), 2u) << "the sweep in progress finishes";
  c.Set("c", 3, 1s);
  clock->Advance(60s);
  EXPECT_EQ(clock->PendingTimers(), 0u);
  EXPECT_EQ(c.ItemCount(), 1u);
}

}  // namespace
}  // namespace pc::cache
