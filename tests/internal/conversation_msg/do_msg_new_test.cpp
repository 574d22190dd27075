// Incoming message batches on the real store with the development node's conversation detail:
// what is stored, which conversation rows are written and which callbacks fire, in which order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "journal_fixture.h"
#include "internal/interaction/long_conn_mgr.h"
#include "pkg/ccontext/notify_space.h"
#include "pkg/db/sqlite/conn.h"
#include "pkg/msgcrypt/msgcrypt.h"

namespace pc::conversation_msg::testing {
namespace {

// Doubles as the conversation identifier: rows of this chat are looked up as type 100 with this
// id, while kKey is only the key a batch arrives under.
constexpr const char* kPeer = "u2";
// The server's key of the single chat between u1 and u2.
constexpr const char* kKey = "si_u1_u2";

using Ops = std::vector<std::string>;

// Most tests confirm a conversation on the node, hand one or more batches to Handle, then read the
// journal, the store and the log. The batch is handled when Handle returns, so nothing here waits.
class DoMsgNewTest : public JournalFixture {
 protected:
  // Both helpers build a message of the same u1 and u2 chat and differ only in direction, so a
  // batch can mix them under one key.
  protocol::sdkws::MsgData FromPeer(int64_t seq, std::string cmid) { return WireText(kPeer, "u1", seq, cmid); }
  protocol::sdkws::MsgData Own(int64_t seq, std::string cmid) { return WireText("u1", kPeer, seq, cmid); }
};

TEST_F(DoMsgNewTest, AMessageWithoutOptionsIsStoredReportedAndMakesItsConversation) {
  // Has to come before Handle: without the node's confirmation the message is stored but no
  // conversation row is made, as AConversationTheServerDoesNotConfirmIsNotInvented shows.
  Confirm(100, kPeer);
  Handle({{kKey, {FromPeer(1, "c1")}}});

  auto row = StoredMsg(100, kPeer, "c1");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 2);
  EXPECT_EQ(row->Seq, 1);
  auto conv = StoredConv(100, kPeer);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->MaxTSeq, 1);
  EXPECT_NE(conv->LastMessage.find("c1"), std::string::npos);
  // Step order: messages, new conversations, the unread total.
  EXPECT_EQ(journal.Ops(), (Ops{"OnRecvNewMessage", "OnNewConversation", "OnTotalUnreadMessageCountChanged"}));
  EXPECT_EQ(Reported("OnRecvNewMessage"), std::vector<std::string>{"c1"});
  EXPECT_EQ(ReportedConvs("OnNewConversation"), std::vector<std::string>{kPeer});

  // The next message changes the stored conversation.
  journal.Clear();
  Handle({{kKey, {FromPeer(2, "c2")}}});
  // The row from the first batch exists by now, so the middle step reports a change where it
  // reported a new conversation before; the steps around it stay the same.
  EXPECT_EQ(journal.Ops(), (Ops{"OnRecvNewMessage", "OnConversationChanged", "OnTotalUnreadMessageCountChanged"}));
  EXPECT_EQ(StoredConv(100, kPeer)->MaxTSeq, 2);
}

TEST_F(DoMsgNewTest, ABatchWithoutAConversationKeyDoesNothingAndReleasesLockAndSpace) {
  auto keyless = FromPeer(1, "c1");
  // With session type 0 no conversation can be named, even though sender and receiver are both
  // filled in. The batch is skipped and its key appears only in the log.
  keyless.SessionType = 0;
  // Handled in space s9 so that a binding left behind would show up as "s9" instead of the empty
  // text expected below.
  Handle({{"nokey", {keyless}}}, "s9");
  EXPECT_TRUE(journal.Calls().empty());
  EXPECT_FALSE(StoredMsg(100, kPeer, "c1"));
  EXPECT_NE(LogIndex("msg conv key missing", "conversationID", "nokey"), -1);
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");
  // The lock is free again.
  engine->lockConvSync(Ctx(), "test");
  // A lock still held by the handler would show as a hang at the call above, not as a failed
  // expectation.
  engine->unlockConvSync(Ctx(), "test");
}

TEST_F(DoMsgNewTest, OptionsDecideStoringReportingAndTheConversationRow) {
  // Filled by position in the table below, so a new field must be added to every case at the same
  // place. The default of msgKind saves nothing here, because the expectations follow it.
  struct Case {
    const char* name;
    bool own;
    // Also puts a conversation row in place, which switches the later check from "does a row
    // exist" to "was the row left alone".
    bool storedBefore;
    int64_t seq;
    std::map<std::string, bool> options;
    int32_t msgKind = 0;
    // expectations
    bool stored;      // a row exists afterwards
    const char* report;  // message callback, or "" for none
    // Read only when storedBefore is false. In the other case the row is there from the setup, so
    // the false in the table says nothing about it.
    bool convRow;     // a conversation row exists afterwards
    bool unread;      // the unread total is reported
  };
  // The effects are independent of each other. Without history the message row is missing, yet the
  // conversation row and the unread total still come; without conversationUpdate the report and
  // the conversation row are missing, yet the total still comes; without unreadCount only the
  // total is missing.
  const std::vector<Case> cases = {
      {"history false: online only, once, row updated", false, false, 3, {{"history", false}}, 0, false,
       "OnRecvOnlineOnlyMessage", true, true},
      {"own stored, sequence 0: row updated, conversation untouched", true, true, 0, {}, 0, true, "", false, false},
      {"own from another device, no sender update: stored and reported, conversation untouched", true, false, 4,
       {{"senderConversationUpdate", false}}, 0, true, "OnRecvNewMessage", false, false},
      {"revoke command with history: stored, nothing else", false, false, 5, {{"history", true}}, 1, true, "", false,
       false},
      {"no conversation update: stored, not reported", false, false, 6, {{"conversationUpdate", false}}, 0, true, "",
       false, true},
      {"no unread count: reported, no unread total", false, false, 7, {{"unreadCount", false}}, 0, true,
       "OnRecvNewMessage", true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own peer and message id, p1 with m1, p2 with m2 and so on, because all
    // cases share one store and a row left by one would change the outcome of the next.
    const std::string peer = "p" + std::to_string(++n);
    const std::string cmid = "m" + std::to_string(n);
    Confirm(100, peer);
    auto wire = c.own ? WireText("u1", peer, c.seq, cmid, "new text") : WireText(peer, "u1", c.seq, cmid, "new text");
    wire.Options = c.options;
    wire.MsgKind = c.msgKind;
    // Stands for a message this user sent earlier from here: the incoming copy must turn status 1
    // into 2 and replace the text, but leave LocalEx, which the incoming message is not given, as
    // it was.
    if (c.storedBefore) {
      model_struct::LocalChatLog row;
      row.ClientMsgID = cmid;
      row.SendID = "u1";
      row.RecvID = peer;
      row.SessionType = 100;
      row.ContentType = 101;
      row.Content = R"({"text":"old text"})";
      row.Status = 1;
      row.LocalEx = "kept";
      ASSERT_EQ(store->InsertMessage(Ctx("op", kSpace).get(), 100, peer, row), nullptr);
      // Stored messages are only updated in conversations that have a row.
      Store(Row(100, peer));
    }
    // The journal is shared by all cases, so calls of the previous one must be dropped before this
    // batch is handled.
    journal.Clear();
    Handle({{"k-" + peer, {wire}}});

    auto stored = StoredMsg(100, peer, cmid);
    EXPECT_EQ(stored.has_value(), c.stored);
    // The second condition keeps a missing row, already counted as a failure above, from being
    // dereferenced.
    if (c.storedBefore && stored) {
      EXPECT_EQ(stored->Status, 2);
      EXPECT_NE(stored->Content.find("new text"), std::string::npos);
      EXPECT_EQ(stored->LocalEx, "kept");
    }
    std::vector<std::string> expectedReports;
    if (*c.report) expectedReports.push_back(cmid);
    // Both callbacks are checked in each case, so a message that arrives through the wrong one, or
    // through both, fails as well.
    for (const char* op : {"OnRecvNewMessage", "OnRecvOnlineOnlyMessage"}) {
      EXPECT_EQ(Reported(op), std::string(op) == c.report ? expectedReports : std::vector<std::string>{}) << op;
    }
    if (c.storedBefore) {
      EXPECT_EQ(StoredConv(100, peer)->MaxTSeq, 0);
      EXPECT_TRUE(journal.Args("OnConversationChanged").empty());
    } else {
      EXPECT_EQ(StoredConv(100, peer).has_value(), c.convRow);
    }
    EXPECT_EQ(journal.Args("OnTotalUnreadMessageCountChanged").size(), c.unread ? 1u : 0u);
  }
}

TEST_F(DoMsgNewTest, ADeletedMessageNeverStoredBecomesAPlaceholder) {
  Confirm(100, kPeer);
  auto deleted = FromPeer(3, "gone");
  deleted.Status = 4;
  // The conversation is confirmed, so the missing row at the end is due to the message being
  // deleted and not to the node's answer.
  Handle({{kKey, {deleted}}});
  // The placeholder is stored under an identifier of its own, named in the log.
  auto shown = Records("exceptionMsg show: ");
  // Fatal on purpose, since the next line takes the first record.
  ASSERT_EQ(shown.size(), 1u);
  const std::string placeholder = shown[0].fields.at("msg").get<std::string>();
  EXPECT_NE(placeholder, "gone");
  auto row = StoredMsg(100, kPeer, placeholder);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Status, 4);
  // The placeholder is kept silently: no message callback, no conversation event and no unread
  // total.
  EXPECT_TRUE(journal.Calls().empty());
  EXPECT_FALSE(StoredConv(100, kPeer));
}

TEST_F(DoMsgNewTest, ASequenceNotAboveTheRecorderReportsNoUnreadTotalButMovesTheRow) {
  Confirm(100, kPeer);
  // Puts the recorder at 10 before a message with sequence 5 arrives. The total stays unreported
  // because 5 is not above 10, while the new row still takes 5 as its largest sequence.
  engine->maxSeqRecorder().Incr(kKey, 10);
  Handle({{kKey, {FromPeer(5, "c5")}}});
  EXPECT_EQ(journal.Ops(), (Ops{"OnRecvNewMessage", "OnNewConversation"}));
  EXPECT_EQ(StoredConv(100, kPeer)->MaxTSeq, 5);
  // The lower sequence must not pull the recorder back.
  EXPECT_EQ(engine->maxSeqRecorder().Get(kKey), 10);
}

TEST_F(DoMsgNewTest, TwoMessagesOfOneConversationKeepTheLaterPreviewAndLargerSequences) {
  Confirm(100, kPeer);
  // Delivered with 8 before 7, so a preview or sequence simply taken from the last message handled
  // would come out as "early" and 7.
  Handle({{kKey, {FromPeer(8, "late"), FromPeer(7, "early")}}});
  auto conv = StoredConv(100, kPeer);
  ASSERT_TRUE(conv);
  EXPECT_EQ(conv->MaxTSeq, 8);
  EXPECT_EQ(conv->MaxUiSeq, 8);
  EXPECT_NE(conv->LastMessage.find("late"), std::string::npos);
  // Reported by send time.
  EXPECT_EQ(Reported("OnRecvNewMessage"), (std::vector<std::string>{"early", "late"}));
  // Two messages of one new conversation raise one event for it, not one each.
  EXPECT_EQ(journal.Args("OnNewConversation").size(), 1u);
}

TEST_F(DoMsgNewTest, TheMessagesOfOneBatchAreReportedBetweenOneBeginAndOneEnd) {
  Confirm(100, kPeer);
  std::vector<protocol::sdkws::MsgData> fifty;
  for (int i = 1; i <= 50; ++i) fifty.push_back(FromPeer(i, "b" + std::to_string(i)));
  Handle({{kKey, fifty}});
  EXPECT_EQ(Reported("OnRecvNewMessage").size(), 50u);
  // One pair of marks for fifty messages; marking each message would leave a hundred entries.
  EXPECT_EQ(msgListener->batchMarks, (std::vector<std::string>{"begin@0", "end@50"}));
  Handle({{kKey, {FromPeer(51, "b51")}}});
  // A batch of one message gets its own pair, which takes the list from two marks to four.
  EXPECT_EQ(msgListener->batchMarks.size(), 4u);
}

// A re-send merged into the batch kept across a reconnect, or a duplicate push: copies of one
// message in one batch, own and others', are stored and reported once (the first copy is kept).
TEST_F(DoMsgNewTest, CopiesOfOneMessageInOneBatchAreStoredAndReportedOnce) {
  Confirm(100, kPeer);
  auto second = FromPeer(2, "c2");
  auto laterCopy = second;
  // The copies differ only in send time, which lets the check on the stored row tell which of them
  // was kept.
  laterCopy.SendTime += 5;
  // Six entries with three distinct ids. The second copies follow all the first ones, so removing
  // only neighbouring duplicates would not be enough.
  Handle({{kKey, {FromPeer(1, "c1"), second, Own(3, "mine"), FromPeer(1, "c1"), laterCopy, Own(3, "mine")}}});
  EXPECT_EQ(Reported("OnRecvNewMessage"), (std::vector<std::string>{"c1", "c2", "mine"}));
  EXPECT_EQ(StoredMsg(100, kPeer, "c2")->SendTime, second.SendTime);
  EXPECT_EQ(journal.Args("OnTotalUnreadMessageCountChanged").size(), 1u);
}

TEST_F(DoMsgNewTest, AConversationTheServerDoesNotConfirmIsNotInvented) {
  // No Confirm here, so the node does not vouch for the conversation. That withholds only the row
  // and its event; the message itself is stored and reported.
  Handle({{kKey, {FromPeer(1, "c1")}}});
  EXPECT_TRUE(StoredMsg(100, kPeer, "c1"));
  EXPECT_FALSE(StoredConv(100, kPeer));
  EXPECT_EQ(journal.Args("OnNewConversation").size(), 0u);
  EXPECT_EQ(Reported("OnRecvNewMessage"), std::vector<std::string>{"c1"});
  EXPECT_NE(LogIndex("diff skip invent local conv", "convId", kPeer), -1);
}

// The detail request can take many seconds: it is made before the conversation-sync lock is taken,
// never while it is held.
TEST_F(DoMsgNewTest, TheServerIsAskedBeforeTheLockIsTaken) {
  Confirm(100, kPeer);
  Handle({{kKey, {FromPeer(1, "c1")}}});
  ASSERT_EQ(journal.Args("OnNewConversation").size(), 1u);
  const long asked = LogIndex("ombrix-http resp");
  const long locked = LogIndex("deadlock- convSyncMu wait", "reason", "doMsgNew");
  // Both positions must be found before they are compared: a missing request would be -1, which is
  // below any real position and would let the comparison pass.
  ASSERT_NE(asked, -1);
  ASSERT_NE(locked, -1);
  EXPECT_LT(asked, locked);
}

TEST_F(DoMsgNewTest, OnlyMemosAreReportedAsConversationsOfAnotherSpace) {
  // Both conversations are confirmed in s2, so the difference in what is reported comes from their
  // kind and not from the node's answer.
  Confirm(100, kPeer, "s2");
  Confirm(200, "memos", "s2");
  // A memo goes from u1 to itself with session type 200, and its conversation id is "memos"
  // instead of a user id.
  auto memo = WireText("u1", "u1", 2, "memo1");
  memo.SessionType = 200;
  memo.SpaceId = "s2";
  auto chat = FromPeer(3, "c3");
  chat.SpaceId = "s2";
  Handle({{kKey, {chat}}, {"memos_u1", {memo}}}, "s2");
  EXPECT_EQ(ReportedConvs("OnNewConversation"), std::vector<std::string>{"memos"});
  auto reported = Reported("OnRecvNewMessage");
  // The two messages belong to different keys; sorting keeps the test from depending on which key
  // is handled first.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<std::string>{"c3", "memo1"}));
  // One total for the whole call, although two conversations received a message.
  EXPECT_EQ(journal.Args("OnTotalUnreadMessageCountChanged").size(), 1u);
}

TEST_F(DoMsgNewTest, InTheBackgroundOnlyConversationsWithReceiveOptionZeroRaiseOfflineCallbacksAndNeverTyping) {
  auto [signIn, signOut] = ccontext::WithCancel(ccontext::Context::Background());
  auto mgr = interaction::LongConnMgr::NewLongConnMgr(signIn, syncerQueue, nullptr, {.clock = clock, .conn = nullptr, .threadTag = "bg", .serverClock = nullptr});
  // The connection manager is passed in at construction, so the engine is replaced, and the store,
  // user and listeners have to be set again on the new one.
  engine = Conversation::NewConversation(mgr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                         ConversationOptions{clock, nullptr});
  engine->SetDataBase(store);
  engine->SetLoginUserID("u1");
  engine->SetMsgListener([this] { return msgListener; });
  engine->SetConversationListener([this] { return convListener; });
  mgr->SetBackgroundOnLock(true);

  Confirm(100, "open");
  // The last argument is the receive option; "open" keeps the default.
  Confirm(100, "muted", kSpace, 2);
  auto typing = WireText("open", "u1", 2, "typing1");
  typing.ContentType = 113;
  typing.Content = std::string(R"({"msgTips":"typing"})");
  Handle({{"k-open", {WireText("open", "u1", 1, "o1"), typing}}, {"k-muted", {WireText("muted", "u1", 1, "m1")}}});
  // Of three messages only o1 is left: typing1 is dropped though its conversation may report, and
  // m1 is dropped because its conversation has option 2.
  EXPECT_EQ(Reported("OnRecvOfflineNewMessage"), std::vector<std::string>{"o1"});
  EXPECT_TRUE(journal.Args("OnRecvNewMessage").empty());
  signOut();
}

TEST_F(DoMsgNewTest, AFailedDecryptionStillStoresTheMessageWithEmptyContent) {
  msgcrypt::SetMsgSecretSource([] { return std::string("configured-secret"); });
  Confirm(100, kPeer);
  auto wire = FromPeer(1, "enc");
  // Encrypted with a secret other than the configured one, so decryption on arrival has to fail.
  ASSERT_EQ(msgcrypt::EncryptMsgData(&wire, "some-other-secret"), nullptr);
  Handle({{kKey, {wire}}});
  // The source is shared by the whole process. It is cleared before the fatal check below, which
  // would otherwise return early and leave it set for later tests.
  msgcrypt::SetMsgSecretSource(nullptr);
  auto row = StoredMsg(100, kPeer, "enc");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->Content.find("hello"), std::string::npos);
  EXPECT_EQ(Reported("OnRecvNewMessage"), std::vector<std::string>{"enc"});
}

// When the stored conversations cannot be read even a second time, the messages are still stored
// and reported; only the conversation rows and their callbacks wait for the next message.
TEST_F(DoMsgNewTest, AFailedReadOfStoredConversationsStillStoresAndReportsTheMessages) {
  Confirm(100, kPeer);
  bool renamed = false;
  ASSERT_TRUE(store->EachConnection([&](sqlite::Conn& c) {
    // Renaming changes the database itself, so it has to succeed on one connection only; a second
    // attempt would fail because the old name is gone.
    if (!renamed) renamed = c.Exec("ALTER TABLE local_conversations_v2 RENAME TO local_conversations_away") == nullptr;
  }));
  ASSERT_TRUE(renamed);
  Handle({{kKey, {FromPeer(1, "c1")}}});
  EXPECT_TRUE(StoredMsg(100, kPeer, "c1"));
  EXPECT_EQ(Reported("OnRecvNewMessage"), std::vector<std::string>{"c1"});
  EXPECT_TRUE(journal.Args("OnNewConversation").empty());
  EXPECT_TRUE(journal.Args("OnConversationChanged").empty());
  EXPECT_NE(LogIndex("GetLocalConversations failed twice; messages stored without conversation rows"), -1);
  // The insert must not even be tried: after a failed read the engine cannot tell which
  // conversations already have a row.
  EXPECT_EQ(LogIndex("insert new conversation err:"), -1);
}

}  // namespace
}  // namespace pc::conversation_msg::testing
