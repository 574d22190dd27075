// The send queue on its own: capacity, close, callers that give up, and what a waiting reader sees.
#include "internal/interaction/send_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "long_conn_fakes.h"
#include "vylog/vylog.h"

namespace pc::interaction {
namespace {

// Only the operation identifier is filled in, because the tests tell entries apart by it. Caller
// and answer queue keep their defaults.
Message Entry(std::string op) {
  Message m;
  m.Message.OperationID = std::move(op);
  return m;
}

std::pair<ccontext::ContextPtr, ccontext::CancelFunc> Cancellable() {
  return ccontext::WithCancel(ccontext::Context::Background());
}

// A full queue of ten entries "0" to "9".
SendQueuePtr FullQueue() {
  auto q = SendQueue::Make();
  for (int i = 0; i < 10; ++i) {
    // A null context means no caller can give up, so an eleventh send made this way would wait
    // until room comes or the queue closes.
    EXPECT_EQ(q->Send(Entry(std::to_string(i)), nullptr), SendQueue::SendOutcome::Queued);
  }
  return q;
}

TEST(SendQueue, AFullQueueQueuesNothingForACallerThatHasGivenUp) {
  auto q = FullQueue();
  auto [gone, cancel] = Cancellable();
  // Cancelled before the send, so the full queue has to answer at once instead of waiting for
  // room.
  cancel();
  EXPECT_EQ(q->Send(Entry("late"), gone.get()), SendQueue::SendOutcome::CallerGone);
  EXPECT_EQ(q->Size(), 10u);
}

TEST(SendQueue, AWaitingSenderGetsInWhenRoomComesOrLeavesWithItsContext) {
  auto logs = testing::LogWatch::Install();
  // Restores the logger even when an ASSERT returns early. Being declared before the futures, it
  // is destroyed after them, and a std::async future joins its thread first.
  struct RestoreLog {
    ~RestoreLog() { vylog::ResetToDefault(); }
  } restoreLog;
  auto q = FullQueue();
  auto [ctx, cancel] = Cancellable();
  auto leaving = std::async(std::launch::async, [&, c = ctx] { return q->Send(Entry("leaving"), c.get()); });
  // The log line shows that the sender found the queue full. Without this wait the cancel could
  // come first, and the test would only repeat the case of a caller already gone.
  ASSERT_TRUE(logs->WaitFor("send channel full, waiting for room"));
  cancel();
  ASSERT_EQ(leaving.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(leaving.get(), SendQueue::SendOutcome::CallerGone);

  auto waiting = std::async(std::launch::async, [&] { return q->Send(Entry("waiting"), nullptr); });
  // The first sender already logged this line once, so only a count of 2 shows that the second one
  // is waiting.
  ASSERT_TRUE(logs->WaitFor("send channel full, waiting for room", 2));
  EXPECT_EQ(q->Size(), 10u);
  // Taking "0" leaves nine entries, and the waiting sender fills the tenth place, behind "9".
  auto first = q->Receive(*ccontext::Context::Background(), {});
  ASSERT_EQ(first.event, SendQueue::Event::Entry);
  EXPECT_EQ(first.entry.Message.OperationID, "0");
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), SendQueue::SendOutcome::Queued);
  auto rest = q->TakeAll();
  ASSERT_EQ(rest.size(), 10u);
  EXPECT_EQ(rest.back().Message.OperationID, "waiting");
}

TEST(SendQueue, CloseFailsLaterAndWaitingSendersWithoutACrash) {
  auto q = FullQueue();
  auto waiting = std::async(std::launch::async, [&] { return q->Send(Entry("waiting"), nullptr); });
  // Whether the sender is already waiting or has yet to start, the outcome is the same: Closed.
  q->Close();
  q->Close();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(waiting.get(), SendQueue::SendOutcome::Closed);
  EXPECT_EQ(q->Send(Entry("after"), nullptr), SendQueue::SendOutcome::Closed);
  // Close discards nothing: the ten entries stay, and neither refused send was added.
  EXPECT_EQ(q->Size(), 10u);
}

TEST(SendQueue, ReceiveTakesTheEndFirstThenInterruptionsThenEntriesThenTheClose) {
  auto q = SendQueue::Make();
  ASSERT_EQ(q->Send(Entry("a"), nullptr), SendQueue::SendOutcome::Queued);
  q->Close();
  auto [ctx, cancel] = Cancellable();
  // An entry, a close and an interruption are now all pending. Each step below removes the one
  // just reported, to uncover the next in rank.
  bool interrupted = true;
  auto interruption = [&] { return interrupted; };

  EXPECT_EQ(q->Receive(*ctx, interruption).event, SendQueue::Event::Interrupted);
  interrupted = false;
  // What was queued before the close is still handed out.
  auto got = q->Receive(*ctx, interruption);
  ASSERT_EQ(got.event, SendQueue::Event::Entry);
  EXPECT_EQ(got.entry.Message.OperationID, "a");
  EXPECT_EQ(q->Receive(*ctx, interruption).event, SendQueue::Event::Closed);
  // The queue is still closed and empty, so Done here shows that the context's end outranks the
  // close.
  cancel();
  EXPECT_EQ(q->Receive(*ctx, interruption).event, SendQueue::Event::Done);
}

TEST(SendQueue, AWaitingReceiveWakesForAnInterruptionAndForTheEnd) {
  auto q = SendQueue::Make();
  auto [ctx, cancel] = Cancellable();
  std::atomic<bool> interrupted{false};
  auto woken =
      std::async(std::launch::async, [&, c = ctx] { return q->Receive(*c, [&] { return interrupted.load(); }).event; });
  // Set before the wake: in the other order the receiver could check the old value and go back to
  // waiting with no further wake to come.
  interrupted = true;
  q->Wake();
  ASSERT_EQ(woken.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(woken.get(), SendQueue::Event::Interrupted);

  // With no interruption check and no call to Wake, the cancel alone must end this wait.
  auto ended = std::async(std::launch::async, [&, c = ctx] { return q->Receive(*c, {}).event; });
  cancel();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(ended.get(), SendQueue::Event::Done);
}

TEST(SendQueue, AnEntryIsAbandonedOnceItsCallerEndedOrClosedItsAnswerQueue) {
  auto [ctx, cancel] = Cancellable();
  Message m = Entry("x");
  m.Caller = ctx;
  m.Resp = RespChan::Make(timer::DefaultClock());
  EXPECT_FALSE(m.Abandoned());
  m.Resp->Close();
  EXPECT_TRUE(m.Abandoned());
  // A fresh, open answer queue, so that only the cancel can account for the second result.
  m.Resp = RespChan::Make(timer::DefaultClock());
  cancel();
  EXPECT_TRUE(m.Abandoned());
}

}  // namespace
}  // namespace pc::interaction
