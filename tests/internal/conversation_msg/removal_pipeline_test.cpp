// Revokes and deletes over the real inbound road: the node pushes revoke and delete notices over
// its long connection and they change the stored messages; and a revoke that waits for the
// sequence of a message whose send answer the node holds back.
#include <gtest/gtest.h>

#include <future>

#include "internal/interaction/ws_envelope.h"
#include "long_conn_fixture.h"
#include "pkg/ccontext/ccontext.h"
#include "removal_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;

// The outcomes of the sends, counted.
class CountingSendCallback final : public omb_rix_sdk_callback::SendMsgCallBack {
 public:
  void OnError(int32_t, const std::string&) override { ++errors; }
  void OnProgress(int) override {}
  void OnSuccess(const std::string&) override { ++successes; }
  // Atomic, because the test thread polls the counts while the send may report its outcome from
  // another thread.
  std::atomic<int> errors{0};
  std::atomic<int> successes{0};
};

class RemovalPipelineTest : public LongConnFixture {
 protected:
  devnode::PushPlan Notices(std::vector<devnode::MsgPlan> msgs) {
    devnode::PushPlan push;
    push.spaceId = kSpace;
    push.store = false;
    push.msgs = std::move(msgs);
    return push;
  }
};

// Pushes three revokes and a delete in one batch and follows them through to the stored rows.
// Sequence 5 is named by no notice and has to stay as it was.
TEST_F(RemovalPipelineTest, PushedRevokeAndDeleteNoticesChangeTheStoredMessages) {
  ASSERT_NO_FATAL_FAILURE(StartInboundRoad());
  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("by-peer", 1, "u2"));
  StoreMsg(100, "u2", Msg("by-me", 2, "u1"));
  StoreMsg(100, "u2", Msg("by-system", 3, "u2"));
  StoreMsg(100, "u2", Msg("deleted", 4, "u2"));
  StoreMsg(100, "u2", Msg("kept", 5, "u2"));

  // This notice names its message by client id alone, without a sequence. Its revoker u9 is not
  // the sender u2, and the row ends with status 7, where the two revokes by the senders themselves
  // give 6.
  auto system = RevokeNotice(100, "u2", "u2", {});
  system.msgFrom = 200;
  system.content = NoticeContent({{"clientMsgID", "by-system"}, {"revokerID", "u9"}, {"revokeTime", 300}});
  ASSERT_TRUE(wss->Push(Notices({
      RevokeNotice(100, "u2", "u2",
                   {{"revokerUserID", "u2"}, {"clientMsgID", "by-peer"}, {"revokeTime", 100},
                    {"sesstionType", 100}, {"tSeq", 1}}),
      // From the user's other device.
      RevokeNotice(100, "u2", "u1",
                   {{"revokerUserID", "u1"}, {"clientMsgID", "by-me"}, {"revokeTime", 200},
                    {"sesstionType", 100}, {"tSeq", 2}}),
      system,
      DeleteNotice(100, "u2", {4}),
  })));
  // The delete is last in the batch, so once its event has arrived the revokes ahead of it should
  // have been handled too.
  ASSERT_TRUE(WaitUntil([&] { return msgListener->Of("OnMsgDeleted").size() == 1; }));

  EXPECT_EQ(StoredMsg(100, "u2", "by-peer")->Status, 6);
  EXPECT_EQ(StoredMsg(100, "u2", "by-me")->Status, 6);
  EXPECT_EQ(StoredMsg(100, "u2", "by-system")->Status, 7);
  EXPECT_EQ(StoredMsg(100, "u2", "deleted")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "kept")->Status, 2);
  auto revoked = msgListener->Of("OnNewRecvMessageRevoked");
  ASSERT_EQ(revoked.size(), 3u);
  // The events come in the order of the batch: the peer's revoke at 100 first, then the user's own
  // from the other device.
  EXPECT_EQ(nlohmann::json::parse(revoked[0])["revokeTime"], 100);
  EXPECT_EQ(nlohmann::json::parse(revoked[1])["revokerID"], "u1");
  EXPECT_TRUE(Records("DoConversationNotification failed").empty());
}

// The fake clock holds the revoke in its wait while the test lets the send finish and delivers the
// sequence, so each stage can be checked before time moves on.
TEST_F(RemovalPipelineTest, ARevokeOfAMessageStillSendingWaitsForItsSequence) {
  ASSERT_NO_FATAL_FAILURE(StartInboundRoad());
  auto conv = Row(100, "u2");
  conv.HashShare = "hash-share-u2";
  Store(conv);
  // The node keeps back its answer to the send until ReleaseHeld, which leaves the message in the
  // sending state, status 1, with no sequence.
  wss->answers().Script(interaction::ReqIdSendMsg, {devnode::AnswerStep::Held("send")});

  auto callback = std::make_shared<CountingSendCallback>();
  auto sendCtx = ccontext::WithSendMessageCallback(
      Ctx("op-send", kSpace), std::shared_ptr<omb_rix_sdk_callback::SendMsgCallBack>(callback));
  sdk_struct::MsgStruct msg;
  ASSERT_EQ(engine->initBasicInfo(sendCtx, &msg, 100, 101), nullptr);
  msg.TextElem.emplace().Text = "soon revoked";
  ASSERT_EQ(engine->SendMessage(sendCtx, msg, "u2", "", nullptr, false), nullptr);
  // Waits until the request has reached the node; releasing earlier would find nothing held.
  ASSERT_TRUE(WaitUntil([&] { return wss->HeldCount("send") == 1; }));
  EXPECT_EQ(StoredMsg(100, "u2", msg.ClientMsgID)->Status, 1);

  // Runs on its own thread, because RevokeMessage blocks until the fake clock is moved on.
  auto revoking = std::async(std::launch::async, [&] {
    return engine->RevokeMessage(Ctx("op-revoke", kSpace), 100, "u2", msg.ClientMsgID);
  });
  // Declared after the future, so it is destroyed first: if an assertion ends the test early, it
  // moves the clock until the revoke returns, and the future's destructor then has nothing left to
  // wait for.
  ClockDrain drain(*clock, revoking);
  // Makes sure the revoke has already found no sequence and gone to sleep. If the answer were
  // released sooner, it could find the sequence at once and the retry would go untested.
  ASSERT_TRUE(clock->WaitForTimerDueIn(2s)) << "the revoke waits for the sequence";

  // The answer comes, then the server's copy with the sequence.
  EXPECT_EQ(wss->ReleaseHeld("send"), 1u);
  ASSERT_TRUE(WaitUntil([&] { return callback->successes == 1; }));
  // The copy takes its server id and sequence from the node's own record, so it matches the
  // message that was really sent.
  auto onNode = node_->messages().Messages(devnode::MakeConvKey(kSpace, 100, "u2"));
  ASSERT_EQ(onNode.size(), 1u);
  devnode::MsgPlan copy;
  copy.convId = "u2";
  copy.sendID = "u1";
  copy.recvID = "u2";
  copy.clientMsgID = msg.ClientMsgID;
  copy.serverMsgID = onNode[0].ServerMsgID;
  copy.seq = onNode[0].TSeq;
  devnode::PushPlan push;
  push.spaceId = kSpace;
  push.store = false;
  push.msgs = {copy};
  ASSERT_TRUE(wss->Push(push));
  // The sequence must be in the store before the clock moves, or the revoke would wake and find
  // none again.
  ASSERT_TRUE(WaitUntil([&] { return StoredMsg(100, "u2", msg.ClientMsgID)->Seq == onNode[0].TSeq; }));
  // The sequence is there, but the clock has not moved, so the revoke is still asleep.
  EXPECT_EQ(revoking.wait_for(0s), std::future_status::timeout) << "it reads again only when its wait is over";
  EXPECT_TRUE(PostsTo(*node_, kRevokeRoute).empty());

  // Ends the two-second wait; the revoke reads the row again and now finds the sequence.
  clock->Advance(2s);
  EXPECT_EQ(revoking.get(), nullptr);
  auto posts = PostsTo(*node_, kRevokeRoute);
  ASSERT_EQ(posts.size(), 1u);
  // The post carries the sequence learned during the wait, not the 0 that the row had when the
  // revoke began.
  EXPECT_EQ(posts[0]["seq"], onNode[0].TSeq);
  EXPECT_EQ(StoredMsg(100, "u2", msg.ClientMsgID)->Status, 6);
  // One record means a single wait was enough.
  EXPECT_EQ(Records("Message seq is 0, waiting for retry").size(), 1u);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
