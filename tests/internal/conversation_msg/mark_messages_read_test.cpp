// Read receipts for chosen messages over the real long connection: which server sequences request
// 1003 carries, what the rows and the listener see afterwards, and the request's checks.
#include <gtest/gtest.h>

#include "read_mark_fixture.h"

namespace pc::conversation_msg::testing {
namespace {

using namespace std::chrono_literals;

// The tests drive the engine's receipt call through a live test node and then check three places:
// the frames the node received, the stored rows and the listener's calls.
class MarkMessagesReadTest : public ReadMarkFixture {
 protected:
  // Type 100, the operation id and the space are fixed here, so a test varies only the message ids
  // and the conversation. The space given in this context is the one expected in the request body.
  errs::Error Receipt(const std::vector<std::string>& ids, std::string convId = "u2") {
    return engine->MarkMessagesAsReadByMsgID(Ctx("op-receipt", kSpace), 100, convId, ids);
  }
  // The decoded 1003 requests the node received, in order.
  std::vector<interaction::GeneralWsReq> MarkReadRequests() const {
    std::vector<interaction::GeneralWsReq> out;
    // Not every logged frame has a decoded request, so the pointer is tested before the identifier
    // is read. An empty result is how the tests prove that nothing was sent.
    for (const auto& f : wss->log().Frames()) {
      if (f.req && f.req->ReqIdentifier == interaction::ReqIdMarkRead) out.push_back(*f.req);
    }
    return out;
  }
  bool Read(const std::string& id, const std::string& convId = "u2") {
    auto row = StoredMsg(100, convId, id);
    // A message that is not stored also reads as false, so a false result means "unread" only for
    // a message the test has stored itself.
    return row && row->ReadReceipt;
  }
};

TEST_F(MarkMessagesReadTest, OnlyThePeersUnreadNumberedMessagesAreSentAndMarked) {
  auto preview = Msg("p4", 4);
  StoreConvWithPreview(100, "u2", preview);
  auto already = Msg("p2", 2);
  already.ReadReceipt = true;
  // Each row meets the filter in one way: p1 and p4 qualify, p2 was read before, m3 is the user's
  // own, and z0 has sequence 0.
  for (auto m : {Msg("p1", 1), already, Msg("m3", 3, "u1"), Msg("z0", 0), preview}) StoreMsg(100, "u2", m);
  const int64_t readUiSeqBefore = Stored(100, "u2").ReadUiSeq;

  ASSERT_EQ(Receipt({"p1", "p2", "m3", "z0", "p4", "not-stored"}), nullptr);

  auto sent = MarkReadRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].SpaceId, kSpace);
  // JSON arrays compare in order, so this also fixes the order of the sequences. p1 was named
  // before p4, yet the request carries 4 before 1.
  EXPECT_EQ(nlohmann::json::parse(sent[0].Data),
            (nlohmann::json{{"spaceId", kSpace}, {"convId", "u2"}, {"convType", 100}, {"seqs", {4, 1}}}));
  for (const std::string id : {"p1", "p4"}) {
    auto row = StoredMsg(100, "u2", id);
    EXPECT_TRUE(row->ReadReceipt) << id;
    EXPECT_TRUE(nlohmann::json::parse(row->AttachedInfo).contains("hasReadTime")) << id;
  }
  EXPECT_FALSE(Read("z0")) << "not numbered by the server yet";
  EXPECT_FALSE(Read("m3"));
  EXPECT_EQ(Records("msg can't marked as read").size(), 2u);
  EXPECT_EQ(Records("exception seq").size(), 1u);
  // A receipt for chosen messages leaves the conversation's own read position alone, even when the
  // newest message is among them.
  EXPECT_EQ(Stored(100, "u2").ReadUiSeq, readUiSeqBefore);
  EXPECT_EQ(OpsFrom(0), (std::vector<std::string>{"OnConversationChanged", "OnTotalUnreadMessageCountChanged"}));
  EXPECT_TRUE(PreviewIn(Stored(100, "u2")).IsRead) << "the newest message, from the peer, was read";
}

// The preview is set read only when the newest message named is the conversation's newest by
// server sequence and came from a peer.
TEST_F(MarkMessagesReadTest, ThePreviewFollowsTheNewestMessageNamed) {
  struct Case {
    std::string convId;
    std::vector<std::string> named;
    bool previewRead;
  };
  const std::vector<Case> cases = {
      {"c-newest", {"c-newest-1", "c-newest-3"}, true},
      {"c-older", {"c-older-1", "c-older-2"}, false},
      {"c-own", {"c-own-1", "c-own-3"}, false},  // the newest is the user's own
  };
  // The preview shows message 3 in each case. In c-older the newest message named is 2, below 3,
  // so the preview stays unread; in c-own message 3 is named but was sent by u1.
  for (const auto& c : cases) {
    auto newest = Msg(c.convId + "-3", 3, c.convId == "c-own" ? "u1" : "peer");
    StoreConvWithPreview(100, c.convId, newest);
    for (auto m : {Msg(c.convId + "-1", 1, "peer"), Msg(c.convId + "-2", 2, "peer"), newest}) {
      StoreMsg(100, c.convId, m);
    }
    ASSERT_EQ(Receipt(c.named, c.convId), nullptr) << c.convId;
    // Message 1 is marked in each case, so a preview left unread cannot be mistaken for a receipt
    // that did nothing.
    EXPECT_TRUE(Read(c.convId + "-1", c.convId)) << c.convId;
    EXPECT_EQ(PreviewIn(Stored(100, c.convId)).IsRead, c.previewRead) << c.convId;
  }
}

TEST_F(MarkMessagesReadTest, NothingToSendIsASuccessWithoutARequest) {
  Store(Row(100, "u2"));
  for (auto m : {Msg("m1", 1, "u1"), Msg("m2", 2, "u1"), Msg("z0", 0)}) StoreMsg(100, "u2", m);
  ASSERT_EQ(Receipt({"m1", "m2"}), nullptr);  // all the user's own
  ASSERT_EQ(Receipt({"z0"}), nullptr);        // not numbered yet
  EXPECT_EQ(Records("seqs is empty").size(), 2u);
  ASSERT_EQ(Receipt({"unknown-1", "unknown-2"}), nullptr);  // none stored
  EXPECT_EQ(Records("seqs is empty").size(), 2u) << "nothing found ends before the selection";
  EXPECT_TRUE(MarkReadRequests().empty());
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_FALSE(Read("z0"));
  // m1 is stored under u2, but the conversation row is looked for first, so the unknown
  // conversation gives an error and not an empty success.
  auto missing = Receipt({"m1"}, "no-such-conversation");
  EXPECT_NE(missing, nullptr) << "the conversation must be stored";
}

TEST_F(MarkMessagesReadTest, ARefusedRequestChangesNothing) {
  wss->answers().Script(interaction::ReqIdMarkRead, {devnode::AnswerStep::Error(1400, "refused")});
  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("p1", 1));
  auto err = Receipt({"p1"});
  auto coded = errs::AsCodeError(err);
  ASSERT_TRUE(coded) << errs::Text(err);
  EXPECT_EQ(coded->Code(), 1400);
  // The request did reach the node once and was not repeated. The row stays unread because rows
  // are marked only after the server has accepted the request.
  EXPECT_EQ(MarkReadRequests().size(), 1u);
  EXPECT_FALSE(Read("p1"));
  EXPECT_TRUE(listener->Calls().empty());
}

// "not connected" comes before every other check, then the key, then the bound space.
TEST_F(MarkMessagesReadTest, TheRequestChecksComeInOrder) {
  struct Case {
    std::string name;
    bool connected;
    int32_t type;
    std::string id;
    std::string space;
    std::string want;
  };
  // Each case breaks more than one rule where it can, so the text returned shows which check ran
  // first. The disconnecting case must stay last: it stops the node and nothing starts it again.
  const std::vector<Case> cases = {
      {"no type", true, 0, "u2", kSpace, "convId and convType required"},
      {"no id", true, 100, "", "", "convId and convType required"},
      {"no space", true, 100, "u2", "", "spaceId required"},
      {"down, everything else wrong too", false, 0, "", "", "not connected"},
  };
  for (const auto& c : cases) {
    if (!c.connected) {
      mgr->StopRetry();
      wss->Stop();
      // The manager notices the lost connection some time after the node stops, so the call has to
      // wait for that or it could still find itself connected.
      ASSERT_TRUE(WaitUntil([&] { return !mgr->IsConnectedOnLock(); }));
    }
    // The request method is called directly because Receipt fixes the type and the space, which
    // these cases need to leave out.
    auto err = engine->markMsgAsRead2Server(Ctx("op-check", c.space), c.type, c.id, {1});
    EXPECT_EQ(errs::Text(err), c.want) << c.name;
  }
  EXPECT_TRUE(MarkReadRequests().empty());

  auto detached = Conversation::NewConversation(nullptr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                                ConversationOptions{clock, nullptr});
  EXPECT_EQ(errs::Text(detached->markMsgAsRead2Server(Ctx("op-check", kSpace), 100, "u2", {1})), "not connected")
      << "an engine without a long connection";
}

TEST_F(MarkMessagesReadTest, AReceiptWhileDisconnectedMarksNothing) {
  Store(Row(100, "u2"));
  StoreMsg(100, "u2", Msg("p1", 1));
  mgr->StopRetry();
  wss->Stop();
  ASSERT_TRUE(WaitUntil([&] { return !mgr->IsConnectedOnLock(); }));
  // The error comes back before any row is touched, so p1 remains unread.
  EXPECT_EQ(errs::Text(Receipt({"p1"})), "not connected");
  EXPECT_FALSE(Read("p1"));
  EXPECT_TRUE(listener->Calls().empty());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
