#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "internal/interaction/message_batcher.h"
#include "internal/interaction/push_batcher.h"
#include "pkg/timer/fake_clock.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

using namespace std::chrono_literals;

struct Pull {
  std::vector<int> msgs;
  bool is_end = false;
  int64_t end_seq = 0;
};
struct FakePush {
  std::map<std::string, Pull> msgs;
  std::map<std::string, Pull> notifications;
};
struct Ctx {
  std::string space;
  std::string op;
};

struct FakeTraits {
  using Context = Ctx;
  using Push = FakePush;
  static std::string SpaceOf(const Ctx& c) { return c.space; }
  static size_t CountMessages(const FakePush& p) {
    size_t n = 0;
    for (auto& [_, pull] : p.msgs) n += pull.msgs.size();
    for (auto& [_, pull] : p.notifications) n += pull.msgs.size();
    return n;
  }
  static void MergeMap(std::map<std::string, Pull>& into, std::map<std::string, Pull>&& from) {
    for (auto& [conv, pull] : from) {
      auto it = into.find(conv);
      if (it == into.end()) {
        into.emplace(conv, std::move(pull));
        continue;
      }
      it->second.msgs.insert(it->second.msgs.end(), pull.msgs.begin(), pull.msgs.end());
      it->second.is_end = pull.is_end;
      it->second.end_seq = pull.end_seq;
    }
  }
  static void Merge(FakePush& into, FakePush&& from) {
    MergeMap(into.msgs, std::move(from.msgs));
    MergeMap(into.notifications, std::move(from.notifications));
  }
};

using Batcher = MessageBatcher<FakeTraits>;

FakePush PushOf(const std::string& conv, std::vector<int> msgs, int64_t end_seq = 0) {
  FakePush p;
  p.msgs[conv] = Pull{std::move(msgs), end_seq != 0, end_seq};
  return p;
}

struct Delivered {
  std::vector<Ctx> contexts;
  FakePush batch;
  timer::TimePoint at;
};

// Hand-overs run on the batcher's worker: every look at them first waits until the batches taken
// so far have been handed over.
class BatcherTest : public ::testing::Test {
 protected:
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  std::shared_ptr<Batcher> batcher = Batcher::Make(
      [this](std::vector<Ctx> c, FakePush b) {
        std::lock_guard lock(mu_);
        got_.push_back({std::move(c), std::move(b), clock->Now()});
      },
      clock);

  std::vector<Delivered> Got() {
    EXPECT_TRUE(batcher->WaitHandedOver());
    std::lock_guard lock(mu_);
    return got_;
  }
  void ClearGot() {
    EXPECT_TRUE(batcher->WaitHandedOver());
    std::lock_guard lock(mu_);
    got_.clear();
  }

  // Pushes `n` single-message pushes in space s, 1 ms apart.
  void Flood(int n, const std::string& s = "main") {
    for (int i = 0; i < n; ++i) {
      batcher->Enqueue({s, "op"}, PushOf("c", {i}));
      clock->Advance(0ms);
    }
  }

 private:
  std::mutex mu_;
  std::vector<Delivered> got_;
};

TEST_F(BatcherTest, BelowThresholdEveryPushGoesAloneAtOnce) {
  Flood(19);
  ASSERT_EQ(Got().size(), 19u);
  for (auto& d : Got()) EXPECT_EQ(d.contexts.size(), 1u);
  EXPECT_EQ(clock->PendingTimers(), 0u);
}

TEST_F(BatcherTest, DelayGrowsWithRate) {
  EXPECT_EQ(ComputeBatchDelay(20), 50ms);
  EXPECT_EQ(ComputeBatchDelay(110), 525ms);
  EXPECT_EQ(ComputeBatchDelay(199) < 1s, true);
  EXPECT_EQ(ComputeBatchDelay(250), 1s);
}

TEST_F(BatcherTest, BatchOpenedAtTwentyReleases50msLater) {
  Flood(19);
  ClearGot();
  auto start = clock->Now();
  batcher->Enqueue({"main", "op20"}, PushOf("c", {19}));
  EXPECT_TRUE(Got().empty());
  clock->Advance(49ms);
  EXPECT_TRUE(Got().empty());
  clock->Advance(1ms);
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].at - start, 50ms);
}

TEST_F(BatcherTest, BatchOpenedAt110Releases525msLater) {
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(109, 1)));  // low rate: alone
  ClearGot();
  auto start = clock->Now();
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  clock->Advance(524ms);
  EXPECT_TRUE(Got().empty());
  clock->Advance(1ms);
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].at - start, 525ms);
}

TEST_F(BatcherTest, HighRateReleasesOneSecondAfterFirstPush) {
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(19, 1)));
  ClearGot();
  auto start = clock->Now();
  // 230 messages within the window, spread over 900 ms in pushes of 10 (below the size cap).
  for (int i = 0; i < 23; ++i) {
    batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(10, i)));
    clock->Advance(39ms);
  }
  ASSERT_TRUE(Got().empty());
  clock->Advance(start + 1s - clock->Now());
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].at - start, 1s);
  EXPECT_EQ(Got()[0].contexts.size(), 23u);
}

TEST_F(BatcherTest, OtherSpaceReleasesOpenBatchFirst) {
  Flood(19);
  ClearGot();
  batcher->Enqueue({"A", "a1"}, PushOf("c", {1}));
  batcher->Enqueue({"A", "a2"}, PushOf("c", {2}));
  ASSERT_TRUE(Got().empty());
  batcher->Enqueue({"B", "b1"}, PushOf("d", {3}));
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].contexts.front().space, "A");
  EXPECT_EQ(Got()[0].contexts.size(), 2u);
  clock->Advance(1s);
  ASSERT_EQ(Got().size(), 2u);
  EXPECT_EQ(Got()[1].contexts.front().space, "B");
}

TEST_F(BatcherTest, MergeKeepsArrivalOrderAndLastEnd) {
  Flood(19);
  ClearGot();
  batcher->Enqueue({"main", "1"}, PushOf("c", {1, 2}, 5));
  batcher->Enqueue({"main", "2"}, PushOf("c", {3}, 9));
  clock->Advance(1s);
  auto got = Got();
  ASSERT_EQ(got.size(), 1u);
  const Pull& pull = got[0].batch.msgs.at("c");
  EXPECT_EQ(pull.msgs, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pull.end_seq, 9);
  EXPECT_TRUE(pull.is_end);
}

TEST_F(BatcherTest, EmptyPushRecordsNoArrival) {
  for (int i = 0; i < 50; ++i) batcher->Enqueue({"main", "op"}, FakePush{});
  EXPECT_TRUE(Got().empty());  // empty batches are never handed over
  Flood(19);
  EXPECT_EQ(Got().size(), 19u);  // still low rate
}

TEST_F(BatcherTest, CloseHandsOverOnceThenNothing) {
  Flood(19);
  ClearGot();
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  batcher->Close();
  ASSERT_EQ(Got().size(), 1u);
  batcher->Close();
  batcher->Enqueue({"main", "op"}, PushOf("c", {2}));
  clock->Advance(2s);
  EXPECT_EQ(Got().size(), 1u);
}

TEST_F(BatcherTest, ReleasesAtSizeCapWhateverTheRate) {
  Flood(19);
  ClearGot();
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(399, 1)));
  EXPECT_TRUE(Got().empty());
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  ASSERT_EQ(Got().size(), 1u);
  EXPECT_EQ(Got()[0].batch.msgs.at("c").msgs.size(), 400u);
}

// A clock whose every reading moves time on by `step` (0 at first): time passes while a push is
// being handled, as it does on a busy machine. Timers run on the fake clock underneath.
class SteppingClock final : public timer::Clock {
 public:
  explicit SteppingClock(std::shared_ptr<timer::FakeClock> base) : base_(std::move(base)) {}
  timer::TimePoint Now() const override { return base_->Now() + timer::Duration(offset_ += step.load()); }
  timer::WallTime WallNow() const override { return base_->WallNow(); }
  std::shared_ptr<timer::Timer> AfterFunc(timer::Duration d, std::function<void()> fn) override {
    return base_->AfterFunc(d, std::move(fn));
  }
  std::atomic<int64_t> step{0};

 private:
  std::shared_ptr<timer::FakeClock> base_;
  mutable std::atomic<int64_t> offset_{0};
};

TEST(BatcherTimer, PastDeadlineFiresAfterOneMillisecond) {
  auto fake = timer::FakeClock::Make();
  auto clock = std::make_shared<SteppingClock>(fake);
  std::atomic<int> handed_over{0};
  auto batcher = Batcher::Make([&](std::vector<Ctx>, FakePush) { ++handed_over; }, clock);

  // 20 messages open a batch with a 50 ms deadline; by the time the timer is armed the clock has
  // moved 60 ms on, past the deadline.
  clock->step = std::chrono::nanoseconds(60ms).count();
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(20, 1)));
  clock->step = 0;
  ASSERT_TRUE(batcher->WaitHandedOver());
  EXPECT_EQ(handed_over, 0);
  ASSERT_EQ(fake->PendingTimers(), 1u);

  fake->Advance(999us);
  ASSERT_TRUE(batcher->WaitHandedOver());
  EXPECT_EQ(handed_over, 0);
  fake->Advance(1us);
  ASSERT_TRUE(batcher->WaitHandedOver());
  EXPECT_EQ(handed_over, 1);
  EXPECT_EQ(fake->PendingTimers(), 0u);
}

// A latch the tests open once; waits end at the latch or after a generous guard.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait(std::chrono::seconds guard = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, guard, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A handler on the real clock that records what it gets and whether two hand-overs ever ran at
// once; the first hand-over waits at `hold` until the test opens it.
struct RecordingHandler {
  Gate entered_first;
  Gate hold;
  std::mutex mu;
  std::vector<int> first_messages;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  Batcher::Handler Make() {
    return [this](std::vector<Ctx>, FakePush batch) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      bool first;
      {
        std::lock_guard lock(mu);
        first = first_messages.empty();
        first_messages.push_back(batch.msgs.begin()->second.msgs.front());
      }
      if (first) {
        entered_first.Open();
        hold.Wait();
      }
      inside.fetch_sub(1);
    };
  }
  std::vector<int> Firsts() {
    std::lock_guard lock(mu);
    return first_messages;
  }
};

// Every push opens a batch. The first push's batch is released 2 ms later by the real clock's
// timer task; later ones (two or more messages in the window) wait a minute, in practice for a
// push of another space or Close.
BatcherLimits TimerLimits() {
  BatcherLimits l;
  l.low_rate = 1;
  l.high_rate = 2;
  l.min_delay = 2ms;
  l.max_delay = 60s;
  return l;
}

TEST(BatcherOnRealClock, HandOversTakenOnTwoThreadsNeitherOverlapNorSwap) {
  RecordingHandler handler;
  auto batcher = Batcher::Make(handler.Make(), timer::SystemClock(), TimerLimits());

  // Batch 1 is taken by the timer task and held inside the handler.
  batcher->Enqueue({"s1", "op"}, PushOf("c", {1}));
  ASSERT_TRUE(handler.entered_first.Wait());

  // Meanwhile the read loop takes batch 2 itself (a push of another space releases it) and opens
  // batch 3, which Close takes. The read loop must not wait for the held hand-over.
  Gate read_loop_done;
  std::thread read_loop([&] {
    batcher->Enqueue({"s1", "op"}, PushOf("c", {2}));
    batcher->Enqueue({"s2", "op"}, PushOf("c", {3}));
    read_loop_done.Open();
  });
  EXPECT_TRUE(read_loop_done.Wait()) << "the read loop waited for a hand-over in progress";
  handler.hold.Open();
  read_loop.join();
  batcher->Close();

  EXPECT_FALSE(handler.overlapped);
  EXPECT_EQ(handler.Firsts(), (std::vector<int>{1, 2, 3}));
}

TEST(BatcherOnRealClock, HeldHandOverLeavesOtherTimersRunning) {
  RecordingHandler handler;
  auto clock = timer::SystemClock();
  auto batcher = Batcher::Make(handler.Make(), clock, TimerLimits());
  batcher->Enqueue({"s1", "op"}, PushOf("c", {1}));
  ASSERT_TRUE(handler.entered_first.Wait());

  Gate fired;
  auto other = clock->AfterFunc(10ms, [&] { fired.Open(); });
  EXPECT_TRUE(fired.Wait()) << "a timer of the same clock did not fire while a hand-over was held";
  handler.hold.Open();
  batcher->Close();
}

TEST(BatcherOnRealClock, HandlerMayCloseAndReleaseItsBatcher) {
  Gate enqueued, done;
  std::shared_ptr<Batcher> batcher;
  batcher = Batcher::Make(
      [&](std::vector<Ctx>, FakePush) {
        if (!enqueued.Wait()) return;
        auto last = std::move(batcher);
        last->Close();
        last.reset();  // the batcher ends on its own delivery worker
        done.Open();
      },
      timer::SystemClock());
  batcher->Enqueue({"s", "op"}, PushOf("c", {1}));  // low rate: handed over at once
  enqueued.Open();
  EXPECT_TRUE(done.Wait());
}

// Signals when a line with the given message is logged.
class LineWatch final : public vylog::Hook {
 public:
  explicit LineWatch(std::string message) : message_(std::move(message)) {}
  errs::Error Fire(const vylog::Entry& entry, std::string_view) override {
    if (entry.Message == message_) seen.Open();
    return nullptr;
  }
  std::vector<vylog::Level> Levels() const override { return {}; }
  Gate seen;

 private:
  std::string message_;
};

TEST(BatcherOnRealClock, FullDeliveryQueueHoldsUpTheReadLoopOnly) {
  auto watch = std::make_shared<LineWatch>("push hand-over queue full, reading waits for room");
  vylog::AddHook(watch);
  RecordingHandler handler;
  BatcherLimits limits;  // low rate: every push is handed over alone at once
  limits.max_queued_batches = 2;
  auto batcher = Batcher::Make(handler.Make(), timer::SystemClock(), limits);

  std::atomic<int> returned{0};
  std::thread read_loop([&] {
    batcher->Enqueue({"s", "op"}, PushOf("c", {1}));
    ++returned;
    if (!handler.entered_first.Wait()) return;
    for (int i = 2; i <= 4; ++i) {
      batcher->Enqueue({"s", "op"}, PushOf("c", {i}));
      ++returned;
    }
  });
  // Push 1 is held in the handler and pushes 2 and 3 fill the queue: push 4 waits for room.
  EXPECT_TRUE(watch->seen.Wait());
  EXPECT_EQ(returned, 3);
  handler.hold.Open();
  read_loop.join();
  batcher->Close();
  EXPECT_EQ(returned, 4);
  EXPECT_EQ(handler.Firsts(), (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace pc::interaction


namespace pc::interaction {
namespace {

TEST(PushMessagesTraits, MergesPerConversationInArrivalOrder) {
  using protocol::sdkws::MsgData;
  using protocol::sdkws::PullMsgs;
  using protocol::sdkws::PushMessages;
  auto msg = [](const char* id) {
    MsgData m;
    m.ClientMsgID = id;
    return m;
  };
  PushMessages a, b;
  a.Msgs["c1"].Msgs = std::vector<MsgData>{msg("1"), msg("2")};
  a.Msgs["c1"].EndSeq = 2;
  b.Msgs["c1"].Msgs = std::vector<MsgData>{msg("3")};
  b.Msgs["c1"].IsEnd = true;
  b.Msgs["c1"].EndSeq = 3;
  b.NotificationMsgs["n1"].Msgs = std::vector<MsgData>{msg("n")};
  EXPECT_EQ(PushMessagesTraits::CountMessages(a) + PushMessagesTraits::CountMessages(b), 4u);

  PushMessagesTraits::Merge(a, std::move(b));
  const PullMsgs& c1 = a.Msgs.at("c1");
  ASSERT_EQ(c1.GetMsgs().size(), 3u);
  EXPECT_EQ(c1.GetMsgs()[2].ClientMsgID, "3");
  EXPECT_TRUE(c1.IsEnd);
  EXPECT_EQ(c1.EndSeq, 3);
  EXPECT_EQ(a.NotificationMsgs.at("n1").GetMsgs().size(), 1u);
  EXPECT_EQ(PushMessagesTraits::SpaceOf(ccontext::WithBoundSpaceId(ccontext::Context::Background(), " s1 ")), "s1");
}

}  // namespace
}  // namespace pc::interaction
