// The user's revoke against the development node's messaging API, and revokes applied from
// notices, on a real store: who may revoke what, what the server is told, and what the stored
// message, its preview and the message listener show afterwards.
#include <gtest/gtest.h>

#include <future>

#include "pkg/constant/constant.h"
#include "pkg/db/database.h"
#include "pkg/timeutil/server_clock.h"
#include "removal_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;

// Runs RevokeMessage on an engine signed in as u1 and reads the effects back from the store, the
// requests the node received and the recording listener.
class RevokeMessageTest : public RemovalFixture {
 protected:
  // The conversation id is passed on as given, blanks included, so that the cases can check how
  // the engine normalises it.
  errs::Error Revoke(int32_t type, const std::string& id, const std::string& clientMsgID) {
    return engine->RevokeMessage(Ctx("op-revoke", kSpace), type, id, clientMsgID);
  }
  // Takes the listener as an argument because one test records a second engine with a listener of
  // its own.
  nlohmann::json LastRevoked(const RecordingMsgListener& l) {
    auto calls = l.Of("OnNewRecvMessageRevoked");
    return calls.empty() ? nlohmann::json() : nlohmann::json::parse(calls.back());
  }
  // The adjusted time the engine is expected to write as revokeTime. It can be compared exactly as
  // long as the clock is not advanced between the revoke and this reading.
  int64_t Now() const { return timeutil::ProcessServerClock().AdjustedNowUnixMilli(*clock); }
};

TEST_F(RevokeMessageTest, WhoMayRevokeWhatAndWhatTheServerIsTold) {
  // The conversation row matters apart from the messages: without one a revoke ends in "record not
  // found", as for "nobody", while a missing message in a known conversation gives "GetMessage
  // failed".
  Store(Row(100, "u2"));
  auto own = Msg("own", 1, "u1");
  own.LocalEx = "[1,2]";  // no object: replaced by one holding the revoke time
  StoreMsg(100, "u2", own);
  StoreMsg(100, "u2", Msg("peer", 2, "u2"));
  // Sent by u1 itself, so that only its status of 3 can be the reason for the refusal.
  StoreMsg(100, "u2", Msg("failed", 3, "u1", 3));
  Store(Row(200, "memos"));
  StoreMsg(200, "memos", Msg("memo", 4, "u2"));
  Store(Row(201, "notification"));
  StoreMsg(201, "notification", Msg("notice", 5, "sys"));
  // u1 is neither the owner u9 nor among the administrators of this group, so it may revoke its
  // own message there but not that of u3. In the next two groups u1 is administrator and owner.
  StoreGroup("g-member", "u9", {"u8"});
  StoreMsg(101, "g-member", GroupMsg("other-m", 6, "u3", "g-member"));
  StoreMsg(101, "g-member", GroupMsg("mine-m", 7, "u1", "g-member"));
  StoreGroup("g-admin", "u9", {"u8", "u1"});
  StoreMsg(101, "g-admin", GroupMsg("other-a", 8, "u3", "g-admin"));
  StoreGroup("g-owner", "u1", {});
  StoreMsg(101, "g-owner", GroupMsg("other-o", 9, "u3", "g-owner"));

  struct Case {
    int32_t callType;
    std::string callId;
    std::string msgId;
    std::string error;  // empty: revoked
    int32_t type = 0;   // the normalised key the server hears of
    int64_t seq = 0;
  };
  // The type given by the caller need not be the stored one: "memos" called with 100 becomes 200,
  // and "notification" called with 0 becomes 201. The id " u2 " is refused over the sender and not
  // as an unknown conversation, which shows that it was trimmed before the lookup.
  const std::vector<Case> cases = {
      {100, "u2", "own", "", 100, 1},
      {100, " u2 ", "peer", "only send by yourself message can be revoked"},
      {100, "u2", "failed", "only send success message can be revoked"},
      {100, "memos", "memo", "", 200, 4},  // the key normalised; no sender check
      {0, "notification", "notice", "", 201, 5},
      {101, "g-member", "other-m", "only group admin can revoke message"},
      {101, "g-member", "mine-m", "", 101, 7},
      {101, "g-admin", "other-a", "", 101, 8},
      {101, "g-owner", "other-o", "", 101, 9},
      {100, "u2", "not-stored", "GetMessage failed"},
      {100, "nobody", "own", "record not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msgId + " in " + c.callId);
    // The node's requests pile up over all cases, so each case compares with the count before its
    // own call.
    const size_t before = Posts(kRevokeRoute).size();
    auto err = Revoke(c.callType, c.callId, c.msgId);
    auto posts = Posts(kRevokeRoute);
    if (!c.error.empty()) {
      ASSERT_NE(err, nullptr);
      EXPECT_NE(errs::Text(err).find(c.error), std::string::npos) << errs::Text(err);
      EXPECT_EQ(posts.size(), before) << "refused before the server is asked";
      continue;
    }
    ASSERT_EQ(err, nullptr) << errs::Text(err);
    ASSERT_EQ(posts.size(), before + 1);
    const std::string id = constant::TrimSpace(c.callId);
    // The server is told the sequence and the normalised key; the client message id is not part of
    // the request.
    EXPECT_EQ(posts.back(), (nlohmann::json{{"spaceId", kSpace}, {"convId", id}, {"convType", c.type}, {"seq", c.seq}}));
    // Accepts 6 and 7 alike; which of the two it must be is checked after the loop.
    EXPECT_GE(StoredMsg(c.type, id, c.msgId)->Status, 6);
  }
  EXPECT_EQ(StoredMsg(100, "u2", "own")->LocalEx, R"({"revokeTime":)" + std::to_string(Now()) + "}");
  EXPECT_EQ(StoredMsg(100, "u2", "peer")->Status, 2);
  EXPECT_EQ(StoredMsg(101, "g-member", "other-m")->Status, 2);
  EXPECT_EQ(StoredMsg(101, "g-admin", "other-a")->Status, 7) << "revoked by someone other than its sender";
  EXPECT_EQ(StoredMsg(101, "g-member", "mine-m")->Status, 6);
}

TEST_F(RevokeMessageTest, AcceptedRevokeUpdatesTheMessageThePreviewAndTheHost) {
  // An older message stays in the conversation, so that a preview that moved on from the revoked
  // c2 would have c1 to move to.
  auto older = Msg("c1", 1, "u1");
  auto mine = Msg("c2", 2, "u1");
  mine.LocalEx = R"({"z":true,"a":"kept"})";
  mine.SenderNickname = "Me";
  mine.ServerMsgID = "srv-2";
  mine.Ex = "ext";
  StoreMsg(100, "u2", older);
  StoreMsg(100, "u2", mine);
  StoreConvWithPreview(100, "u2", mine);
  const int64_t now = Now();

  ASSERT_EQ(Revoke(100, "u2", "c2"), nullptr);
  auto row = StoredMsg(100, "u2", "c2");
  EXPECT_EQ(row->Status, 6);
  // The keys come out sorted, so revokeTime lands between "a" and "z", and both values that were
  // there before are kept.
  EXPECT_EQ(row->LocalEx, R"({"a":"kept","revokeTime":)" + std::to_string(now) + R"(,"z":true})");
  EXPECT_EQ(row->Content, mine.Content) << "the content stays";
  auto preview = PreviewIn(Stored(100, "u2"));
  EXPECT_EQ(preview.ClientMsgID, "c2");
  EXPECT_EQ(preview.Status, 6) << "the revoked message stays the preview";
  EXPECT_EQ(Count("OnConversationChanged"), 1u);

  auto p = LastRevoked(*msgListener);
  // The whole object is compared, so a key too many fails as well as a missing one. Unlike the
  // payload of a revoke command, this one has an empty serverMsgId although the stored message
  // holds "srv-2", while `ex` does come from the stored message.
  EXPECT_EQ(p, (nlohmann::json{{"spaceId", kSpace},
                               {"revokerID", "u1"},
                               {"revokerRole", 0},
                               {"clientMsgID", "c2"},
                               {"convType", 100},
                               {"convId", "u2"},
                               {"revokerNickname", ""},
                               {"revokeTime", now},
                               {"sourceMessageSendTime", mine.SendTime},
                               {"sourceMessageSendID", "u1"},
                               {"sourceMessageSenderNickname", "Me"},
                               {"sessionType", 100},
                               {"tSeq", 2},
                               {"uiSeq", 0},
                               {"serverMsgId", ""},
                               {"ex", "ext"},
                               {"isAdminRevoke", false}}));
}

TEST_F(RevokeMessageTest, ServerRefusalChangesNothingAndALocalFailureAfterAcceptanceIsOnlyLogged) {
  StoreMsg(100, "u2", Msg("c1", 1, "u1"));
  StoreConvWithPreview(100, "u2", Msg("c1", 1, "u1"));
  node_->ScriptError(kRevokeRoute, 1301, "too late");
  auto err = Revoke(100, "u2", "c1");
  // The server's own code reaches the caller. The row is changed only after the server accepts, so
  // the status is still 2 and the listener has heard nothing.
  EXPECT_EQ(CodeOf(err), 1301) << errs::Text(err);
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Status, 2);
  EXPECT_TRUE(msgListener->Calls().empty());

  // The server accepts, but the message is gone from the store before it is applied.
  node_->listener().routes().Handle("POST", kRevokeRoute, [this](const devnode::NodeRequest&) {
    // Deleting inside the handler places the loss exactly between the checks, which had found the
    // message, and the local update, which reads it again.
    EXPECT_EQ(store->DeleteConversationAllMessages(nullptr, 100, "u2"), nullptr);
    return devnode::NodeResponse::Json(200, devnode::MessagingApi::Envelope(0, "", "", R"({"ok":true})"));
  });
  // The server has already accepted, so the caller gets success. The second read goes by sequence,
  // not by client id, as the record below shows.
  EXPECT_EQ(Revoke(100, "u2", "c1"), nullptr);
  EXPECT_EQ(Records("GetMessageBySeq failed").size(), 1u);
  EXPECT_TRUE(msgListener->Calls().empty());
}

TEST_F(RevokeMessageTest, ASequenceThatNeverArrivesTakesFiveReadsTwoSecondsApart) {
  Store(Row(100, "u2"));
  // Sequence 0 is what starts the waiting. The status is 1, which is not the sent state either,
  // but the error at the end speaks of the sequence, so the wait comes before a refusal over the
  // status.
  StoreMsg(100, "u2", Msg("c0", 0, "u1", 1));
  // The revoke blocks on timers of the fixture clock, so it runs on another thread while this one
  // moves the time.
  auto revoking = std::async(std::launch::async, [&] { return Revoke(100, "u2", "c0"); });
  // A future from std::async waits for its task when it is destroyed, so an ASSERT that leaves
  // early still has to let the revoke finish. `drain` is declared after `revoking` and is
  // therefore destroyed before it.
  ClockDrain drain(*clock, revoking);
  for (int read = 1; read <= 5; ++read) {
    // The timer must be set before the clock moves; advancing too early would let the time pass
    // before the wait begins. Each read is followed by a wait, the fifth too, so the revoke gives
    // up after 5 x 2 = 10 seconds of clock time.
    ASSERT_TRUE(clock->WaitForTimerDueIn(2s)) << "read " << read;
    EXPECT_EQ(Records("Message seq is 0, waiting for retry").size(), static_cast<size_t>(read));
    EXPECT_EQ(revoking.wait_for(0s), std::future_status::timeout);
    clock->Advance(2s);
  }
  auto err = revoking.get();
  EXPECT_EQ(errs::Text(err), "message.seq is still 0 after maximum retries");
  EXPECT_TRUE(Posts(kRevokeRoute).empty());
  // Each miss asked the syncer for the conversation.
  ASSERT_EQ(syncerQueue->Size(), 5u);
  auto cmd = syncerQueue->Receive(*ccontext::Context::Background());
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Cmd, common::CmdIMMessageSync);
  const auto* ids = cmd->Value.Get<std::vector<std::string>>();
  ASSERT_NE(ids, nullptr);
  // The syncer is given the opaque conversation id, not the plain "u2".
  EXPECT_EQ(*ids, std::vector<std::string>{engine->opaqueConvID(100, "u2")});
}

// An administrator revokes a member's message; the member's own engine applies the server's notice.
TEST_F(RevokeMessageTest, AnAdministratorsRevokeArrivesOnTheMembersEngineAsStatusSeven) {
  StoreGroup("g1", "u9", {"u1"});
  StoreMsg(101, "g1", GroupMsg("m1", 11, "u3", "g1"));
  StoreMsg(101, "g1", GroupMsg("m2", 12, "u3", "g1"));
  ASSERT_EQ(Revoke(101, "g1", "m1"), nullptr);
  EXPECT_EQ(StoredMsg(101, "g1", "m1")->Status, 7);
  EXPECT_EQ(LastRevoked(*msgListener)["revokerRole"], 60);

  // The member's engine: its own store, the same group relation.
  const auto dir = dir_.string() + "_member";
  // Clears what an earlier run may have left behind, so that the inserts below meet an empty
  // store.
  std::filesystem::remove_all(dir);
  auto [memberStore, err] = db::NewDataBase(nullptr, "u3", dir, 3);
  ASSERT_EQ(err, nullptr) << errs::Text(err);
  memberStore->SetSpaceId(kSpace);
  // This engine has queues of its own, so nothing it posts can mix with the commands of the
  // fixture's engine.
  auto member = Conversation::NewConversation(nullptr, common::CmdQueue::Make(16, clock),
                                              common::CmdQueue::Make(16, clock), nullptr, nullptr, nullptr,
                                              ConversationOptions{clock, nullptr});
  member->SetDataBase(memberStore);
  member->SetLoginUserID("u3");
  auto memberListener = std::make_shared<RecordingMsgListener>();
  member->SetMsgListener([memberListener] { return memberListener; });
  auto conv = Row(101, "g1");
  // The group relation travels in ExtProp. The notice carries no role, so the 60 expected for m1
  // rests on this copy.
  conv.ExtProp = Stored(101, "g1").ExtProp;
  ASSERT_EQ(memberStore->InsertConversation(nullptr, conv), nullptr);
  // Fresh rows in the member's store: the revoke of m1 above changed only the administrator's
  // store.
  for (auto row : {GroupMsg("m1", 11, "u3", "g1"), GroupMsg("m2", 12, "u3", "g1")}) {
    ASSERT_EQ(memberStore->InsertMessage(nullptr, 101, "g1", row), nullptr);
  }

  struct Case {
    std::string msgId;
    int64_t seq;
    bool adminTips;
    int32_t role;
  };
  // Both notices name u1 as revoker and differ in isAdminRevoke: m1 gets the role 60 found in the
  // group, m2 gets 0. The status is 7 either way, since u3 sent both messages.
  for (const Case& c : {Case{"m1", 11, false, 60}, Case{"m2", 12, true, 0}}) {
    SCOPED_TRACE(c.msgId);
    // The tips spell their key "sesstionType", while the payload for the listener says
    // "sessionType".
    nlohmann::json tips = {{"revokerUserID", "u1"}, {"clientMsgID", c.msgId}, {"revokeTime", 7000},
                           {"sesstionType", 101},  {"tSeq", c.seq},           {"isAdminRevoke", c.adminTips}};
    ASSERT_EQ(member->doRevokeMsg(Ctx("op-notice", kSpace), Wire(RevokeNotice(101, "g1", "u1", tips))), nullptr);
    auto row = memberStore->GetMessage(nullptr, 101, "g1", c.msgId);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Status, 7);
    auto p = LastRevoked(*memberListener);
    EXPECT_EQ(p["revokerRole"], c.role) << "administrative tips report no role";
    EXPECT_EQ(p["revokerID"], "u1");
    EXPECT_EQ(p["isAdminRevoke"], c.adminTips);
    EXPECT_EQ(p["revokeTime"], 7000);
    EXPECT_EQ(p["tSeq"], c.seq);
    EXPECT_EQ(p["sessionType"], 101);
  }
  // The engine lets go of the store before it is closed, and the directory is removed only once
  // the store no longer uses its files.
  member.reset();
  (void)memberStore->Close(nullptr);
  std::filesystem::remove_all(dir);
}

TEST_F(RevokeMessageTest, NoticesThatCannotBeAppliedAreReturned) {
  StoreMsg(100, "u2", Msg("c1", 1));
  auto garbled = RevokeNotice(100, "u2", "u2", {});
  // The outer object parses and the text inside `detail` does not, so the failure comes from the
  // second parse.
  garbled.content = jsonx::Raw{R"({"detail":"not json"})"};
  EXPECT_NE(engine->doRevokeMsg(Ctx("op", kSpace), Wire(garbled)), nullptr);
  EXPECT_EQ(Records("unmarshal failed").size(), 1u);
  // Tips naming a sequence that is not stored.
  auto missing = RevokeNotice(100, "u2", "u2", {{"revokerUserID", "u2"}, {"tSeq", 40}, {"sesstionType", 100}});
  // Only sequence 1 is stored. A revoke command without a local target is merely logged, whereas a
  // user's notice hands the error back to its caller.
  EXPECT_NE(engine->doRevokeMsg(Ctx("op", kSpace), Wire(missing)), nullptr);
  EXPECT_EQ(Records("GetMessageBySeq failed").size(), 1u);
  EXPECT_EQ(StoredMsg(100, "u2", "c1")->Status, 2);
  EXPECT_TRUE(msgListener->Calls().empty());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
