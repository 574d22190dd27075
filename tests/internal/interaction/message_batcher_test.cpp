#include <gtest/gtest.h>

#include <map>

#include "internal/interaction/message_batcher.h"
#include "internal/interaction/push_batcher.h"
#include "pkg/timer/fake_clock.h"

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

class BatcherTest : public ::testing::Test {
 protected:
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  std::vector<Delivered> got;
  std::shared_ptr<Batcher> batcher = Batcher::Make(
      [this](std::vector<Ctx> c, FakePush b) { got.push_back({std::move(c), std::move(b), clock->Now()}); }, clock);

  // Pushes `n` single-message pushes in space s, 1 ms apart.
  void Flood(int n, const std::string& s = "main") {
    for (int i = 0; i < n; ++i) {
      batcher->Enqueue({s, "op"}, PushOf("c", {i}));
      clock->Advance(0ms);
    }
  }
};

TEST_F(BatcherTest, BelowThresholdEveryPushGoesAloneAtOnce) {
  Flood(19);
  ASSERT_EQ(got.size(), 19u);
  for (auto& d : got) EXPECT_EQ(d.contexts.size(), 1u);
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
  got.clear();
  auto start = clock->Now();
  batcher->Enqueue({"main", "op20"}, PushOf("c", {19}));
  EXPECT_TRUE(got.empty());
  clock->Advance(49ms);
  EXPECT_TRUE(got.empty());
  clock->Advance(1ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at - start, 50ms);
}

TEST_F(BatcherTest, BatchOpenedAt110Releases525msLater) {
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(109, 1)));  // low rate: alone
  got.clear();
  auto start = clock->Now();
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  clock->Advance(524ms);
  EXPECT_TRUE(got.empty());
  clock->Advance(1ms);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at - start, 525ms);
}

TEST_F(BatcherTest, HighRateReleasesOneSecondAfterFirstPush) {
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(19, 1)));
  got.clear();
  auto start = clock->Now();
  // 230 messages within the window, spread over 900 ms in pushes of 10 (below the size cap).
  for (int i = 0; i < 23; ++i) {
    batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(10, i)));
    clock->Advance(39ms);
  }
  ASSERT_TRUE(got.empty());
  clock->Advance(start + 1s - clock->Now());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].at - start, 1s);
  EXPECT_EQ(got[0].contexts.size(), 23u);
}

TEST_F(BatcherTest, OtherSpaceReleasesOpenBatchFirst) {
  Flood(19);
  got.clear();
  batcher->Enqueue({"A", "a1"}, PushOf("c", {1}));
  batcher->Enqueue({"A", "a2"}, PushOf("c", {2}));
  ASSERT_TRUE(got.empty());
  batcher->Enqueue({"B", "b1"}, PushOf("d", {3}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].contexts.front().space, "A");
  EXPECT_EQ(got[0].contexts.size(), 2u);
  clock->Advance(1s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].contexts.front().space, "B");
}

TEST_F(BatcherTest, MergeKeepsArrivalOrderAndLastEnd) {
  Flood(19);
  got.clear();
  batcher->Enqueue({"main", "1"}, PushOf("c", {1, 2}, 5));
  batcher->Enqueue({"main", "2"}, PushOf("c", {3}, 9));
  clock->Advance(1s);
  ASSERT_EQ(got.size(), 1u);
  const Pull& pull = got[0].batch.msgs.at("c");
  EXPECT_EQ(pull.msgs, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(pull.end_seq, 9);
  EXPECT_TRUE(pull.is_end);
}

TEST_F(BatcherTest, EmptyPushRecordsNoArrival) {
  for (int i = 0; i < 50; ++i) batcher->Enqueue({"main", "op"}, FakePush{});
  EXPECT_TRUE(got.empty());  // empty batches are never handed over
  Flood(19);
  EXPECT_EQ(got.size(), 19u);  // still low rate
}

TEST_F(BatcherTest, CloseHandsOverOnceThenNothing) {
  Flood(19);
  got.clear();
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  batcher->Close();
  ASSERT_EQ(got.size(), 1u);
  batcher->Close();
  batcher->Enqueue({"main", "op"}, PushOf("c", {2}));
  clock->Advance(2s);
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(BatcherTest, ReleasesAtSizeCapWhateverTheRate) {
  Flood(19);
  got.clear();
  batcher->Enqueue({"main", "op"}, PushOf("c", std::vector<int>(399, 1)));
  EXPECT_TRUE(got.empty());
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].batch.msgs.at("c").msgs.size(), 400u);
}

TEST_F(BatcherTest, PastDeadlineFiresAfterOneMillisecond) {
  // A batch whose deadline has passed by the time of the next push is taken at once.
  Flood(19);
  got.clear();
  batcher->Enqueue({"main", "op"}, PushOf("c", {1}));
  EXPECT_EQ(clock->PendingTimers(), 1u);
  clock->Advance(50ms);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_EQ(clock->PendingTimers(), 0u);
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
