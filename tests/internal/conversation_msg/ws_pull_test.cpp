// The history page over the long connection: the engine on a real manager connected to the
// development node's long-connection listener, which serves the same message log as its HTTP route.
#include <gtest/gtest.h>

#include <future>

#include "long_conn_fixture.h"
#include "self_cmd_wire.h"

namespace pc::conversation_msg::testing {
namespace {

using WsPullTest = LongConnFixture;

// With HTTP failing on purpose, the two delete commands can reach the engine only through the long
// connection, whose log is the same one.
TEST_F(WsPullTest, FailedHttpPageFallsBackToTheLongConnection) {
  ASSERT_EQ(store->DeleteVersionSync(nullptr, "self_cmd_sync", "u1"), nullptr);  // not a fresh device
  Store(Row(100, "u2"));
  for (int64_t s = 1; s <= 2; ++s) {
    // Each stored message tN has a command at sequence N that deletes it, so Status 4 on both rows
    // shows that the whole page was applied.
    StoreMsg(100, "u2", Msg("t" + std::to_string(s), s));
    node_->messages().Append(devnode::MakeConvKey(kSpace, 999, "self_cmd_sync"),
                             SelfCmd(s, "t" + std::to_string(s), "delete"));
  }
  auto target = Row(999, "self_cmd_sync");
  // Matches the two commands in the log; the applied position must end at the same number.
  target.MaxTSeq = 2;
  Store(target);
  node_->messages().SetPullMode({.http_failure = true});

  auto ctx = Ctx("op-ws", kSpace);
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(Records("HTTP pull_msg_result failed, fallback WS wantUi").size(), 1u);
  EXPECT_EQ(engine->selfCmdSyncState(ctx).applied, 2);
  EXPECT_EQ(StoredMsg(100, "u2", "t1")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "t2")->Status, 4);
}

TEST_F(WsPullTest, PageOverTheLongConnectionHasItsOwnDeadline) {
  devnode::AnswerStep never;
  never.never = true;
  wss->answers().Script(kReqIdPullMsg, {never});
  api::PullMsgResultReq req;
  req.convId = "self_cmd_sync";
  req.convType = 999;
  req.wantUi = 20;
  req.direction = "older";
  // The call blocks until it gets an answer or times out, so it runs on another thread while this
  // one moves the clock.
  auto pending = std::async(std::launch::async, [&] { return engine->pullHistoryByWS(Ctx("op-deadline", kSpace), req); });
  // The timer must exist before the clock moves. Advancing earlier would start the deadline from
  // the later time, and get() below would wait forever.
  ASSERT_TRUE(clock->WaitForTimerDueIn(kWsPullDeadline));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still waiting for its answer";
  clock->Advance(kWsPullDeadline);
  auto got = pending.get();
  ASSERT_FALSE(got);
  auto coded = errs::AsCodeError(got.error());
  ASSERT_TRUE(coded) << errs::Text(got.error());
  EXPECT_EQ(coded->Code(), 10003) << errs::Text(got.error());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
