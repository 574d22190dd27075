// Lane order of message sends on a fake clock: what is written, in which order, as entries arrive
// and the gap wait passes.
#include "internal/interaction/ordered_lanes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkg/timer/fake_clock.h"

namespace pc::interaction {
namespace {

using namespace std::chrono_literals;

// One step of a scenario: an entry arrives, or time passes.
struct Step {
  enum class Kind { Send, Pass } kind = Kind::Send;
  std::string tag;  // how the entry shows in the written list
  bool hasOrder = true;
  int lane = 0;
  // With hasOrder set but ordered false, the entry carries order information yet takes no part in
  // its lane's sequence.
  bool ordered = true;
  int64_t seq = 0;
  timer::Duration pass{};
};

// An ordered send of `lane` numbered `seq`, written as "<lane>#<seq>".
Step S(int lane, int64_t seq) {
  return {Step::Kind::Send, std::to_string(lane) + "#" + std::to_string(seq), true, lane, true, seq, {}};
}
Step Ordered(std::string tag, int lane, int64_t seq) {
  return {Step::Kind::Send, std::move(tag), true, lane, true, seq, {}};
}
Step Unordered(std::string tag, int lane, int64_t seq) {
  return {Step::Kind::Send, std::move(tag), true, lane, false, seq, {}};
}
Step NoOrder(std::string tag) { return {Step::Kind::Send, std::move(tag), false, 0, false, 0, {}}; }
Step Pass(timer::Duration d) { return {Step::Kind::Pass, {}, false, 0, false, 0, d}; }

// Drives OrderedLanes on one thread, with the test standing in for the pump: Run routes an entry
// or moves the clock, and write_ collects what comes out. The wake callback only counts, so a
// timer's fire does not change the written list until HandleTimeouts is called.
class Lanes {
 public:
  Lanes() : lanes_(clock_, [this] { ++wakes_; }) {}

  void Run(const Step& s) {
    if (s.kind == Step::Kind::Pass) {
      clock_->Advance(s.pass);
      // Due timers fire inside Advance, and their time-outs are handled at most once per step. Two
      // time-outs in a row therefore need two Pass steps of 3 s; one Pass of 6 s would give
      // HandleTimeouts a single run.
      if (lanes_.TimeoutPending()) lanes_.HandleTimeouts(write_);
      return;
    }
    Message m;
    m.Message.OperationID = s.tag;
    m.Resp = RespChan::Make(clock_);
    if (s.hasOrder) {
      m.Order = std::make_shared<const ccontext::SendOrderInfo>(
          ccontext::SendOrderInfo{static_cast<ccontext::SendOrderLane>(s.lane), s.ordered, s.seq, {}});
    }
    // The message is moved into Route on the next line, so its answer queue is copied here first.
    // Index i belongs to the i-th Send step counted from 0, which lets a test see whether that
    // caller was released.
    answerQueues_.push_back(m.Resp);
    lanes_.Route(std::move(m), write_);
  }

  std::string Written() const {
    std::string out;
    for (const auto& w : written_) out += (out.empty() ? "" : " ") + w;
    return out;
  }

  // Members are built in this order and destroyed in reverse. clock_ must come before lanes_,
  // whose constructor takes it, and lanes_ stays last so that it is gone before the counter and
  // the list that its callbacks write to.
  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  int wakes_ = 0;
  std::vector<std::string> written_;
  std::vector<RespChanPtr> answerQueues_;
  OrderedLanes::Write write_ = [this](Message m) { written_.push_back(m.Message.OperationID); };
  OrderedLanes lanes_;
};

// Traced for 1, 3, 6: 1 is written and 2 is expected, so 3 and 6 are held. The first time-out
// gives up 2, writes 3 and expects 4; 6 stays held for a new 3 s, after which 4 and 5 are given up
// together. The pairs of 2999 ms and 3 s pin the wait to the millisecond.
TEST(OrderedLanes, ScenariosWriteInLaneOrderAndGiveGapsUpAfterTheWait) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string written;
  } cases[] = {
      {"1, 3, 4 and 2 within the wait: all in order",
       {S(1, 1), S(1, 3), S(1, 4), Pass(2999ms), S(1, 2)},
       "1#1 1#2 1#3 1#4"},
      {"1, 3, 4 before the wait is over: 3 and 4 held", {S(1, 1), S(1, 3), S(1, 4), Pass(2999ms)}, "1#1"},
      {"1, 3, 4 and the wait over: 2 given up", {S(1, 1), S(1, 3), S(1, 4), Pass(3s)}, "1#1 1#3 1#4"},
      {"1, 3, 4, the wait over, then a late 2: written at once",
       {S(1, 1), S(1, 3), S(1, 4), Pass(3s), S(1, 2)},
       "1#1 1#3 1#4 1#2"},
      {"1, 3, 6 and one time-out: 3 written", {S(1, 1), S(1, 3), S(1, 6), Pass(3s)}, "1#1 1#3"},
      {"1, 3, 6: a new full wait for 4", {S(1, 1), S(1, 3), S(1, 6), Pass(3s), Pass(2999ms)}, "1#1 1#3"},
      {"1, 3, 6: the second time-out skips 4 and 5", {S(1, 1), S(1, 3), S(1, 6), Pass(3s), Pass(3s)}, "1#1 1#3 1#6"},
      {"the wait counts from the first gap, not from later held entries",
       {S(1, 1), S(1, 3), Pass(2s), S(1, 4), Pass(1s)},
       "1#1 1#3 1#4"},
      {"a timer stopped when its gap filled never fires later",
       {S(1, 1), S(1, 3), Pass(2s), S(1, 2), S(1, 5), Pass(2999ms)},
       "1#1 1#2 1#3"},
      {"the next gap waits its own full time",
       {S(1, 1), S(1, 3), Pass(2s), S(1, 2), S(1, 5), Pass(3s)},
       "1#1 1#2 1#3 1#5"},
      {"each lane expects 1 at the start", {S(1, 2), S(2, 1)}, "2#1"},
      {"entries without order, not ordered, or of no known lane are never held",
       {S(1, 2), NoOrder("none"), Unordered("unordered", 1, 9), Unordered("lane3", 3, 1),
        Ordered("ordered lane0", 0, 5), Ordered("ordered lane7", 7, 5)},
       "none unordered lane3 ordered lane0 ordered lane7"},
      {"lanes hold and time out on their own", {S(1, 2), Pass(1s), S(2, 3), S(2, 1), Pass(2s)}, "2#1 1#2"},
      {"lane 2 times out a second later", {S(1, 2), Pass(1s), S(2, 3), S(2, 1), Pass(2s), Pass(1s)}, "2#1 1#2 2#3"},
      {"numbers already given up are written at once", {S(1, 3), Pass(3s), Pass(3s), S(1, 1), S(1, 2)}, "1#3 1#1 1#2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Lanes l;
    for (const auto& s : c.steps) l.Run(s);
    EXPECT_EQ(l.Written(), c.written);
  }
}

TEST(OrderedLanes, TimersOnlyWakeThePumpAndLeaveNothingBehind) {
  Lanes l;
  l.Run(S(1, 1));
  l.Run(S(1, 3));
  EXPECT_EQ(l.clock_->PendingTimers(), 1u);
  // The clock is moved directly, not through Run, which would also handle the time-out and hide
  // the state between the fire and its handling.
  l.clock_->Advance(3s);
  // The fire only marks the lane and wakes the pump; the pump handles it on its own task.
  EXPECT_EQ(l.wakes_, 1);
  EXPECT_EQ(l.Written(), "1#1");
  ASSERT_TRUE(l.lanes_.TimeoutPending());
  l.lanes_.HandleTimeouts(l.write_);
  EXPECT_FALSE(l.lanes_.TimeoutPending());
  EXPECT_EQ(l.Written(), "1#1 1#3");
  EXPECT_EQ(l.lanes_.Expected(1), 4);
  EXPECT_EQ(l.clock_->PendingTimers(), 0u);

  // A fire that came before the gap filled is dropped with the stop.
  l.Run(S(1, 5));
  // 5 is held for the missing 4 and its wait has fired, but 4 arrives before HandleTimeouts runs.
  // Route must then clear the pending mark, or a later turn would act on a gap that no longer
  // exists.
  l.clock_->Advance(3s);
  ASSERT_TRUE(l.lanes_.TimeoutPending());
  l.Run(S(1, 4));
  EXPECT_FALSE(l.lanes_.TimeoutPending());
  EXPECT_EQ(l.Written(), "1#1 1#3 1#4 1#5");
}

// A clock whose timers cannot be stopped any more: every stop comes after the fire has started on
// the timer task, as it may with the machine's clock.
class LateStopClock final : public timer::Clock {
 public:
  explicit LateStopClock(std::shared_ptr<timer::FakeClock> inner) : inner_(std::move(inner)) {}
  timer::TimePoint Now() const override { return inner_->Now(); }
  std::shared_ptr<timer::Timer> AfterFunc(timer::Duration d, std::function<void()> fn) override {
    // The handle of the inner timer is dropped and TooLate is returned instead, so stopping has no
    // effect on the fake clock and the function still runs when its time comes.
    inner_->AfterFunc(d, std::move(fn));
    return std::make_shared<TooLate>();
  }

 private:
  struct TooLate final : timer::Timer {
    bool Stop() override { return false; }
  };
  std::shared_ptr<timer::FakeClock> inner_;
};

TEST(OrderedLanes, AFireThatOutrunsItsStopDoesNotCutALaterWaitShort) {
  auto fake = timer::FakeClock::Make();
  std::vector<std::string> written;
  const OrderedLanes::Write write = [&](Message m) { written.push_back(m.Message.OperationID); };
  OrderedLanes lanes(std::make_shared<LateStopClock>(fake), [] {});
  auto route = [&](int64_t seq) {
    Message m;
    m.Message.OperationID = std::to_string(seq);
    m.Order = std::make_shared<const ccontext::SendOrderInfo>(
        ccontext::SendOrderInfo{ccontext::SendOrderLane::Text, true, seq, {}});
    lanes.Route(std::move(m), write);
  };
  route(1);
  route(3);  // the wait for 2 begins
  fake->Advance(2s);
  route(2);  // the gap fills; the stop of its wait comes too late
  route(5);  // a new wait, for 4, due 3 s from now
  fake->Advance(1s);  // the first wait fires anyway
  // Times from the first gap: its wait is due at 3 s, the one for 4 began at 2 s and is due at 5
  // s. Now is 3 s, so 5 must stay held whether or not the stale fire marked anything.
  if (lanes.TimeoutPending()) lanes.HandleTimeouts(write);
  EXPECT_EQ(written, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(lanes.Expected(1), 4);
  fake->Advance(2s);
  ASSERT_TRUE(lanes.TimeoutPending());
  lanes.HandleTimeouts(write);
  EXPECT_EQ(written, (std::vector<std::string>{"1", "2", "3", "5"}));
}

TEST(OrderedLanes, AHeldNumberArrivingTwiceKeepsTheLaterEntryAndReleasesTheEarlierCaller) {
  Lanes l;
  l.Run(S(1, 1));
  l.Run(Ordered("first 3", 1, 3));
  l.Run(Ordered("second 3", 1, 3));
  EXPECT_EQ(l.lanes_.Held(1), 1u);
  // Index 0 is number 1, so index 1 is the first 3. The second 3 pushes it out, and closing its
  // queue frees a caller whose answer can no longer come.
  EXPECT_TRUE(l.answerQueues_[1]->Closed());
  EXPECT_FALSE(l.answerQueues_[2]->Closed());
  l.Run(S(1, 2));
  EXPECT_EQ(l.Written(), "1#1 1#2 second 3");
}

TEST(OrderedLanes, TakeHeldEmptiesBothLanesAndStopsTheirTimers) {
  Lanes l;
  l.Run(S(1, 2));
  l.Run(S(2, 4));
  l.Run(S(2, 3));
  // Three entries are held but only two timers run: a lane has one wait for its gap, not one per
  // held entry.
  EXPECT_EQ(l.clock_->PendingTimers(), 2u);
  auto held = l.lanes_.TakeHeld();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(l.lanes_.Held(1) + l.lanes_.Held(2), 0u);
  EXPECT_EQ(l.clock_->PendingTimers(), 0u);
  l.clock_->Advance(1h);
  EXPECT_FALSE(l.lanes_.TimeoutPending());
  EXPECT_EQ(l.Written(), "");
}

}  // namespace
}  // namespace pc::interaction
