/*
 * Exercises the functions that merge conversation rows and derive them from messages: which
 * last-message preview wins, how sequences and read positions rise, and which columns a merge
 * writes. It also covers building a row from a wire message, mention positions, the identity of a
 * conversation and the sender name and avatar filled into messages. The helpers build small rows
 * and messages by hand, and the functions run on them directly without a store. Where an engine is
 * needed it is created with null collaborators and given only a login user, because these paths
 * read nothing else from it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "compat/vymodel/conversation.h"
#include "internal/conversation_msg/conv_rows.h"
#include "internal/conversation_msg/conversation.h"
#include "internal/conversation_msg/sender_display.h"
#include "pkg/utils/ids.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"
#include "tools/jsonx/jsonx.h"

namespace pc::conversation_msg {
namespace {

// Serialises with jsonx::Write, the form LastMessage holds, so seqsFromLastMessage can read both
// sequences back and two previews can be compared as plain strings.
std::string Preview(std::string clientMsgID, int64_t seq = 0, int64_t uiSeq = 0) {
  sdk_struct::MsgStruct m;
  m.ClientMsgID = std::move(clientMsgID);
  m.Seq = seq;
  m.UiSeq = uiSeq;
  return jsonx::Write(m);
}

// The default preview is not blank but carries sequences 0 and 0, so a row built without its own
// preview is ordered only by maxUiSeq and sendTime.
LocalConversation Conv(int64_t maxUiSeq, int64_t sendTime, std::string preview = Preview("m"), int32_t type = 100) {
  LocalConversation c;
  c.ConvType = type;
  c.ConvId = "u2";
  c.MaxUiSeq = maxUiSeq;
  c.LastMsgSendTime = sendTime;
  c.LastMessage = std::move(preview);
  return c;
}

TEST(ShouldReplaceIncomingLastMsg, DecidesByDisplaySequenceThenSendTime) {
  auto deleted = Conv(5, 100);
  // Deletion up to 5 on a row whose newest display sequence is 5 leaves nothing to show, so even
  // the incoming row with sequence 1 wins below.
  deleted.DelUiSeq = 5;
  struct Case {
    const char* what;
    LocalConversation stored;
    LocalConversation incoming;
    bool force;
    bool want;
  };
  // With a display sequence on the incoming row, an equal or higher one wins and the send time is
  // ignored: 6 at time 90 beats 5 at time 100. With sequence 0 the send time decides and must be
  // strictly later, so 100 stays and 101 replaces. For type 999 the send time decides alone and a
  // tie wins. The incoming rows of those cases keep type 100, so it is the stored row's type that
  // selects the rule.
  const Case cases[] = {
      {"tie on the display sequence replaces", Conv(5, 100), Conv(5, 90), false, true},
      {"newer display sequence replaces", Conv(5, 100), Conv(6, 90), false, true},
      {"older display sequence stays", Conv(5, 100), Conv(4, 200), false, false},
      {"no display sequence, same send time: stays", Conv(5, 100), Conv(0, 100), false, false},
      {"no display sequence, later send time replaces", Conv(5, 100), Conv(0, 101), false, true},
      {"forced", Conv(5, 100), Conv(1, 1), true, true},
      {"empty stored preview takes anything", Conv(5, 100, "  "), Conv(1, 1), false, true},
      {"fully deleted stored preview takes anything", deleted, Conv(1, 1), false, true},
      {"commands: equal send time wins", Conv(9, 100, Preview("m"), 999), Conv(1, 100), false, true},
      {"commands: earlier send time loses whatever the sequence", Conv(1, 100, Preview("m"), 999), Conv(9, 99),
       false, false},
      {"commands: an empty preview still goes by send time", Conv(0, 100, "", 999), Conv(0, 99), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shouldReplaceIncomingLastMsg(&c.stored, &c.incoming, c.force), c.want) << c.what;
  }
  // A missing row on either side answers false before force is considered.
  auto any = Conv(1, 1);
  EXPECT_FALSE(shouldReplaceIncomingLastMsg(nullptr, &any, true));
  EXPECT_FALSE(shouldReplaceIncomingLastMsg(&any, nullptr, true));
}

// The preview counts as empty for a null row, for blank text, or once DelUiSeq has reached
// MaxUiSeq. With MaxUiSeq 6 and DelUiSeq 5 one message is still visible, so the row is not empty.
TEST(LastMsgPreviewEmpty, EmptyOrEverythingDeleted) {
  auto partly = Conv(6, 1);
  partly.DelUiSeq = 5;
  auto all = Conv(5, 1);
  all.DelUiSeq = 5;
  EXPECT_TRUE(lastMsgPreviewEmpty(nullptr));
  EXPECT_TRUE(lastMsgPreviewEmpty(&all));
  EXPECT_FALSE(lastMsgPreviewEmpty(&partly));
  auto blank = Conv(6, 1, " \n");
  EXPECT_TRUE(lastMsgPreviewEmpty(&blank));
}

TEST(OverlayIncomingConversation, RaisesSequencesAndCapsTheReadPosition) {
  auto stored = Conv(5, 100, Preview("old"));
  stored.ReadUiSeq = 9;  // beyond the newest message
  stored.AtAllSeq = 3;
  // Each sequence is merged on its own, whatever happens to the preview. Display sequence 4 loses
  // to 5, yet MaxTSeq still rises from 0 to 40 and AtUserSeq from 0 to 4, while AtAllSeq keeps 3
  // against the incoming 0.
  auto incoming = Conv(4, 200, Preview("older"));
  incoming.MaxTSeq = 40;
  incoming.AtUserSeq = 4;
  overlayIncomingConversation(&stored, &incoming);
  EXPECT_EQ(stored.LastMessage, Preview("old"));  // the older display sequence keeps the preview
  EXPECT_EQ(stored.MaxUiSeq, 5);
  EXPECT_EQ(stored.MaxTSeq, 40);
  EXPECT_EQ(stored.AtUserSeq, 4);
  EXPECT_EQ(stored.AtAllSeq, 3);
  EXPECT_EQ(stored.ReadUiSeq, 5);

  // Capping the read position at MaxUiSeq 0 would drop it from 7 to 0, so the cap applies only
  // when the row has a display sequence.
  auto noMessages = Conv(0, 0, "");
  noMessages.ReadUiSeq = 7;
  auto nothing = Conv(0, 0, "");
  overlayIncomingConversation(&noMessages, &nothing);
  EXPECT_EQ(noMessages.ReadUiSeq, 7);  // without a display sequence the read position stays
}

// The pair is ordered as Seq, then UiSeq. Blank or unparsable text gives two zeros instead of an
// error, and callers can treat that as a message without sequences.
TEST(SeqsFromLastMessage, SequencesOfTheMessageElseZero) {
  EXPECT_EQ(seqsFromLastMessage(Preview("m", 12, 7)), std::make_pair(int64_t{12}, int64_t{7}));
  EXPECT_EQ(seqsFromLastMessage("  "), std::make_pair(int64_t{0}, int64_t{0}));
  EXPECT_EQ(seqsFromLastMessage("not json"), std::make_pair(int64_t{0}, int64_t{0}));
}

TEST(AddConOrUpLatMsgCols, ColumnsOfWhatChanged) {
  auto stored = Conv(5, 100, Preview("a", 50, 5));
  stored.MaxTSeq = 50;
  stored.ReadUiSeq = 5;
  stored.LastMsgId = "a";
  // Only the preview carries the sequence 60; the row's own MaxTSeq stays 0. The max_t_seq column
  // expected below therefore comes from parsing the preview.
  auto incoming = Conv(6, 200, Preview("b", 60, 6));
  incoming.LastMsgId = "b";
  incoming.ReadUiSeq = 6;
  // The call has two results: it updates the stored row in place and returns the column values to
  // write, or no value when nothing changed. A caller that skips the write leaves the row in
  // memory ahead of the stored one.
  auto cols = addConOrUpLatMsgCols(&stored, &incoming, false);
  ASSERT_TRUE(cols);
  // Comparing the whole map also proves that no unchanged column is written along with the changed
  // ones.
  EXPECT_EQ(nlohmann::json(*cols), (nlohmann::json{{"last_message", Preview("b", 60, 6)},
                                                   {"last_msg_id", "b"},
                                                   {"last_msg_send_time", 200},
                                                   {"max_t_seq", 60},
                                                   {"max_ui_seq", 6},
                                                   {"read_ui_seq", 6}}));
  EXPECT_EQ(stored.LastMessage, incoming.LastMessage);
  EXPECT_EQ(stored.MaxUiSeq, 6);

  // An older message with nothing newer changes nothing; the same one again rewrites the preview.
  auto older = Conv(4, 150, Preview("z", 40, 4));
  older.ReadUiSeq = 3;
  EXPECT_FALSE(addConOrUpLatMsgCols(&stored, &older, false));
  EXPECT_EQ(stored.LastMessage, incoming.LastMessage);
  cols = addConOrUpLatMsgCols(&stored, &incoming, false);
  ASSERT_TRUE(cols);
  // The tie on display sequence 6 lets the three preview columns through again. The row already
  // holds 60, 6 and 6 for max_t_seq, max_ui_seq and read_ui_seq, so those are left out.
  EXPECT_EQ(cols->size(), 3u);
}

TEST(AddConOrUpLatMsgCols, PreviewSequencesRaiseTheRowAndAnOlderPreviewStays) {
  auto stored = Conv(5, 100, Preview("a", 50, 5));
  stored.MaxTSeq = 50;
  // The incoming row names no sequences of its own; its preview does.
  auto incoming = Conv(0, 90, Preview("x", 70, 8));
  // The row's own display sequence is 0, so the send time decides and 90 loses to 100. The
  // preview's sequence 8 takes no part in that choice, but it still raises max_ui_seq from 5 to 8,
  // and its 70 raises max_t_seq from 50.
  auto cols = addConOrUpLatMsgCols(&stored, &incoming, false);
  ASSERT_TRUE(cols);
  EXPECT_EQ(nlohmann::json(*cols), (nlohmann::json{{"max_t_seq", 70}, {"max_ui_seq", 8}}));
  EXPECT_EQ(stored.LastMessage, Preview("a", 50, 5));

  // A forced merge takes the preview; an empty identifier is copied but not written.
  auto same = Conv(0, 90, Preview("a", 50, 5));
  cols = addConOrUpLatMsgCols(&stored, &same, true);
  ASSERT_TRUE(cols);
  // The incoming LastMsgId is empty, so the column is left out and the identifier in the table is
  // not overwritten with nothing.
  EXPECT_EQ(cols->count("last_msg_id"), 0u);
  EXPECT_EQ(cols->at("last_msg_send_time"), 90);
  EXPECT_EQ(stored.LastMsgSendTime, 90);
  EXPECT_FALSE(addConOrUpLatMsgCols(nullptr, &same, true));
}

TEST(AddConOrUpLatMsgCols, ReadPositionLoweredToTheNewestMessageOnlyWhenThereIsOne) {
  auto stored = Conv(5, 100, Preview("a"));
  stored.ReadUiSeq = 5;
  auto incoming = Conv(0, 10, Preview("old"));
  incoming.ReadUiSeq = 9;
  auto cols = addConOrUpLatMsgCols(&stored, &incoming, false);
  EXPECT_FALSE(cols);  // raised to 9, lowered back to 5: no change
  EXPECT_EQ(stored.ReadUiSeq, 5);

  // Neither row nor the incoming preview names a display sequence here, so there is no newest
  // message to lower to and the incoming read position 9 is kept and written.
  auto empty = Conv(0, 0, "");
  cols = addConOrUpLatMsgCols(&empty, &incoming, false);
  ASSERT_TRUE(cols);
  EXPECT_EQ(empty.ReadUiSeq, 9);
  EXPECT_EQ(cols->at("read_ui_seq"), 9);
}

// A display sequence of 0 stands for a message without one. The group identifier is left for the
// caller to set.
protocol::sdkws::MsgData WireMsg(int32_t session, std::string send, std::string recv, int64_t uiSeq = 0) {
  protocol::sdkws::MsgData m;
  m.SessionType = session;
  m.SendID = std::move(send);
  m.RecvID = std::move(recv);
  m.UiSeq = uiSeq;
  return m;
}

TEST(BuildLocalConversationFromIncoming, KeyPreviewAndSenderDisplay) {
  sdk_struct::MsgStruct msg;
  msg.ClientMsgID = "c1";
  msg.SendTime = 1000;
  msg.Seq = 30;
  msg.UiSeq = 3;
  msg.SenderNickname = "Bea";
  // The blanks around the provider id must be gone from the avatar JSON expected below.
  msg.ProviderId = " p ";
  msg.ObjectKey = "k";

  // In a single chat the conversation is named after the other side: the sender for a received
  // message, the receiver for a sent one. Name and avatar come from the sender, so they are filled
  // only for received messages; otherwise the conversation would show the user's own name.
  auto received = buildLocalConversationFromIncoming("batch", WireMsg(100, "u2", "u1"), msg, false);
  EXPECT_EQ(received.ConvType, 100);
  EXPECT_EQ(received.ConvId, "u2");
  EXPECT_EQ(received.ShowName, "Bea");
  EXPECT_EQ(nlohmann::json::parse(received.Avatar), (nlohmann::json{{"providerId", "p"}, {"objectKey", "k"}}));
  EXPECT_EQ(received.LastMessage, jsonx::Write(msg));
  EXPECT_EQ(received.LastMsgSendTime, 1000);
  EXPECT_EQ(received.MaxTSeq, 30);
  EXPECT_EQ(received.MaxUiSeq, 3);
  EXPECT_EQ(received.LastMsgId, "c1");
  EXPECT_EQ(received.SpaceId, "");

  auto sent = buildLocalConversationFromIncoming("batch", WireMsg(100, "u1", "u2"), msg, true);
  EXPECT_EQ(sent.ConvId, "u2");
  EXPECT_EQ(sent.ShowName, "");
  EXPECT_EQ(sent.Avatar, "");

  // Type 101 takes the group identifier and 202 a fixed one whoever sent the message. Type 102
  // matches no rule and gives an empty ConvId, which a caller has to expect.
  auto group = WireMsg(101, "u2", "");
  group.GroupID = "g1";
  EXPECT_EQ(buildLocalConversationFromIncoming("", group, msg, false).ConvId, "g1");
  EXPECT_EQ(buildLocalConversationFromIncoming("", WireMsg(202, "sys", ""), msg, false).ConvId, "announce");
  EXPECT_EQ(buildLocalConversationFromIncoming("", WireMsg(102, "u2", "u1"), msg, false).ConvId, "");
}

sdk_struct::MsgStruct GroupMsg(std::string sender, int64_t uiSeq) {
  sdk_struct::MsgStruct m;
  m.SessionType = 101;
  m.GroupID = "g1";
  m.SendID = std::move(sender);
  m.UiSeq = uiSeq;
  return m;
}

TEST(GenConversationGroupAtType, MentionsRaiseTheirPositionsOnlyForOthersMessages) {
  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  engine->SetLoginUserID("u1");

  auto atAll = GroupMsg("u2", 7);
  // The padded entry still counts as a mention of everyone, so entries are trimmed before they are
  // compared.
  atAll.AtTextElem.emplace().AtUserList = {" @all "};
  auto atAccount = GroupMsg("u2", 8);
  // This list arrives as JSON text inside the text element and not as a vector, so it goes through
  // parsing before the login user is looked up in it.
  atAccount.TextElem.emplace().AtAccountInfoList = R"([{"accountId":"u3"},{"accountId":" u1 "}])";
  auto tag = GroupMsg("u2", 9);
  tag.AtTextElem.emplace().AtUserList = {"AtAllTag"};
  auto own = GroupMsg("u1", 10);
  own.AtTextElem.emplace().AtUserList = {"@all", "u1"};
  auto unsequenced = GroupMsg("u2", 0);
  unsequenced.AtTextElem.emplace().AtUserList = {"u1"};

  struct Case {
    const char* what;
    const sdk_struct::MsgStruct* msg;
    int64_t atUser;
    int64_t atAll;
  };
  const Case cases[] = {
      {"@all", &atAll, 2, 7},
      {"own account in the at-account JSON", &atAccount, 8, 5},
      {"AtAllTag", &tag, 2, 9},
      {"own message", &own, 2, 5},
      {"no display sequence", &unsequenced, 2, 5},
  };
  // Both positions start above zero, at 2 and 5, so a case shows the one that rises as well as the
  // one that must stay. A mention moves its position to the message's display sequence, for
  // example 5 to 7 for the first case.
  for (const auto& c : cases) {
    LocalConversation row = Conv(0, 0);
    row.ConvType = 101;
    row.AtUserSeq = 2;
    row.AtAllSeq = 5;
    genConversationGroupAtType(engine.get(), &row, c.msg);
    EXPECT_EQ(row.AtUserSeq, c.atUser) << c.what;
    EXPECT_EQ(row.AtAllSeq, c.atAll) << c.what;
  }

  // Never lowered, never for other conversation types.
  LocalConversation high = Conv(0, 0);
  high.ConvType = 101;
  high.AtAllSeq = 20;
  genConversationGroupAtType(engine.get(), &high, &atAll);
  EXPECT_EQ(high.AtAllSeq, 20);
  LocalConversation single = Conv(0, 0);
  genConversationGroupAtType(engine.get(), &single, &atAll);
  EXPECT_EQ(single.AtAllSeq, 0);
}

// Entries with a blank or missing accountId are skipped and the rest keep their order. Text that
// is empty, broken or not an array gives an empty list and does not throw.
TEST(ParseAtAccountInfoAccountIds, TrimmedIdentifiersOrNone) {
  EXPECT_EQ(parseAtAccountInfoAccountIds(R"( [{"accountId":" a "},{"accountId":""},{"x":1},{"accountId":"b"}] )"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(parseAtAccountInfoAccountIds("").empty());
  EXPECT_TRUE(parseAtAccountInfoAccountIds("{\"accountId\":\"a\"}").empty());
  EXPECT_TRUE(parseAtAccountInfoAccountIds("[{\"accountId\":5}]").empty());
  EXPECT_TRUE(parseAtAccountInfoAccountIds("[broken").empty());
}

// The sender is the peer, so the ordinary rule for own messages cannot mark this one as read; only
// the account named in the content can.
protocol::sdkws::MsgData FriendNotice(const std::string& content, int64_t uiSeq) {
  auto m = WireMsg(100, "u2", "u1", uiSeq);
  m.ContentType = 1204;
  m.Content = content;
  return m;
}

TEST(ApplyIncomingReadWatermark, OwnMessagesAndAcceptedFriendNoticesAreRead) {
  // The detail field is itself a JSON string inside the JSON content, so it is dumped twice here
  // and has to be parsed twice. The padded account also has to be trimmed to match "u1".
  const std::string namesUser =
      nlohmann::json{{"detail", nlohmann::json{{"lastAgreeAccountId", " u1 "}}.dump()}}.dump();
  const std::string namesOther = nlohmann::json{{"detail", nlohmann::json{{"lastAgreeAccountId", "u2"}}.dump()}}.dump();
  struct Case {
    const char* what;
    protocol::sdkws::MsgData wire;
    std::string own;
    int64_t want;
  };
  // Each row starts with read position 4. An own message at 8 raises it to 8, while one at 2
  // leaves it at 4. A blank own identifier matches no sender, so the position stays there too.
  const Case cases[] = {
      {"own message", WireMsg(100, "u1", "u2", 8), "u1", 8},
      {"other's message", WireMsg(100, "u2", "u1", 8), "u1", 4},
      {"friend notice accepted by the user", FriendNotice(namesUser, 9), "u1", 9},
      {"friend notice accepted by the peer", FriendNotice(namesOther, 9), "u1", 4},
      {"friend notice that is no JSON", FriendNotice("{", 9), "u1", 4},
      {"no own identifier", WireMsg(100, "u1", "u2", 8), "  ", 4},
      {"never lowered", WireMsg(100, "u1", "u2", 2), "u1", 4},
      {"no display sequence", WireMsg(100, "u1", "u2", 0), "u1", 4},
  };
  for (const auto& c : cases) {
    LocalConversation row;
    row.ReadUiSeq = 4;
    applyIncomingReadWatermark(&row, &c.wire, c.own);
    EXPECT_EQ(row.ReadUiSeq, c.want) << c.what;
  }
  EXPECT_EQ(lastAgreeAccountIdFromFriendTips(FriendNotice(namesUser, 1)), "u1");
  // The content still names an account; only the type differs. The content type is therefore
  // checked as well as the JSON.
  auto notFriend = FriendNotice(namesUser, 1);
  notFriend.ContentType = 1203;
  EXPECT_EQ(lastAgreeAccountIdFromFriendTips(notFriend), "");
}

TEST(IncomingLocalConversation, WithoutEngineOnlyTheRowIsBuilt) {
  sdk_struct::MsgStruct msg = GroupMsg("u2", 4);
  msg.AtTextElem.emplace().AtUserList = {"@all"};
  auto wire = WireMsg(101, "u2", "", 4);
  wire.GroupID = "g1";
  auto row = incomingLocalConversation(nullptr, "k", wire, msg, false);
  EXPECT_EQ(row.AtAllSeq, 0);
  EXPECT_EQ(row.ReadUiSeq, 0);

  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  engine->SetLoginUserID("u2");  // the user sent it: read, and no mention of oneself
  row = incomingLocalConversation(engine.get(), "k", wire, msg, true);
  EXPECT_EQ(row.AtAllSeq, 0);
  EXPECT_EQ(row.ReadUiSeq, 4);
  // The same wire message seen by another member: it mentions this user through everyone, so
  // AtAllSeq becomes 4, and it stays unread.
  engine->SetLoginUserID("u1");
  row = incomingLocalConversation(engine.get(), "k", wire, msg, false);
  EXPECT_EQ(row.AtAllSeq, 4);
  EXPECT_EQ(row.ReadUiSeq, 0);
}

TEST(LocalConversationFromRemoteVO, OnlyTheWantedConversation) {
  auto record = [](std::string id, int32_t type) {
    vymodel::ConvVO vo;
    vo.spaceId = "s1";
    vo.convId = std::move(id);
    vo.convType = type;
    vo.hashShare = "hs";
    return vo;
  };
  struct Case {
    const char* what;
    vymodel::ConvVO vo;
    bool want;
  };
  const Case cases[] = {
      {"same id and type", record("g1", 101), true},
      {"type 0 is any type", record(" g1 ", 0), true},
      {"another type", record("g1", 100), false},
      {"another id", record("g2", 101), false},
      {"blank id", record("  ", 101), false},
  };
  for (const auto& c : cases) {
    // Identifiers are trimmed on both sides, so the wanted " g1" matches a record's " g1 ". A
    // record of type 0 matches the wanted type 101, but a blank record identifier never matches.
    auto row = localConversationFromRemoteVO(&c.vo, " g1", 101);
    EXPECT_EQ(row.has_value(), c.want) << c.what;
    if (row) {
      EXPECT_EQ(row->HashShare, "hs") << c.what;
    }
  }
  EXPECT_FALSE(localConversationFromRemoteVO(nullptr, "g1", 101));
}

TEST(ConversationOfMessage, FixedIdentifiersPeersAndGroups) {
  auto msg = [](int32_t type, std::string send, std::string recv) {
    sdk_struct::MsgStruct m;
    m.SessionType = type;
    m.SendID = std::move(send);
    m.RecvID = std::move(recv);
    // Every message carries a group identifier, so the single-chat cases also show that it is
    // ignored unless the type calls for it.
    m.GroupID = "g1";
    return m;
  };
  using Ref = std::pair<int32_t, std::string>;
  auto sent = msg(100, "u1", "u2");
  auto received = msg(100, "u2", "u1");
  auto group = msg(101, "u2", "");
  auto notice = msg(201, "sys", "u1");
  auto other = msg(103, "u2", "x");
  EXPECT_EQ(convRefFromMsg(&sent, "u1"), (Ref{100, "u2"}));
  EXPECT_EQ(convRefFromMsg(&received, "u1"), (Ref{100, "u2"}));
  EXPECT_EQ(convRefFromMsg(&group, "u1"), (Ref{101, "g1"}));
  EXPECT_EQ(convRefFromMsg(&notice, "u1"), (Ref{201, "notification"}));
  EXPECT_EQ(convRefFromMsg(&other, "u1"), (Ref{103, "x"}));
  EXPECT_EQ(convRefFromMsg(nullptr, "u1"), (Ref{0, ""}));

  // The engine method has to agree with convRefFromMsg, taking the user from SetLoginUserID
  // instead of an argument.
  auto engine = Conversation::NewConversation(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  engine->SetLoginUserID("u1");
  auto fromSent = engine->newLocalFromMsg(&sent);
  EXPECT_EQ(std::make_pair(fromSent.ConvType, fromSent.ConvId), (Ref{100, "u2"}));
  auto fromReceived = engine->newLocalFromMsg(&received);
  EXPECT_EQ(fromReceived.ConvId, "u2");
  EXPECT_EQ(engine->newLocalFromMsg(&group).ConvId, "g1");
  EXPECT_EQ(engine->newLocalFromMsg(&notice).ConvId, "notification");

  // An identifier already on the row is kept for an ordinary type. Type 999 has one fixed
  // identifier, which replaces both the old value and the one passed in.
  LocalConversation row;
  row.ConvId = "keep";
  fillLocalFromSession(&row, 100, "peer");
  EXPECT_EQ(row.ConvId, "keep");
  fillLocalFromSession(&row, 999, "peer");
  EXPECT_EQ(std::make_pair(row.ConvType, row.ConvId), (Ref{999, "self_cmd_sync"}));
  LocalConversation fresh;
  fillLocalFromSession(&fresh, 101, "g9");
  EXPECT_EQ(fresh.ConvId, "g9");
}

TEST(FillSenderDisplayIfEmpty, OnlyEmptyNameAndAvatarAreFilled) {
  model_struct::LocalChatLog row;
  // The nickname is stored with its blanks, while the two halves of the avatar reference are
  // trimmed.
  fillSenderDisplayIfEmpty(&row, " Bea ", "o", " p ", " k ");
  EXPECT_EQ(row.SenderNickname, " Bea ");
  EXPECT_EQ(row.ProviderId, "p");
  EXPECT_EQ(row.ObjectKey, "k");

  model_struct::LocalChatLog named;
  named.SenderNickname = "Ann";
  named.ProviderId = "p0";
  named.ObjectKey = " ";  // half a reference counts as none
  fillSenderDisplayIfEmpty(&named, "Bea", "", "p", "k");
  EXPECT_EQ(named.SenderNickname, "Ann");
  EXPECT_EQ(named.ProviderId, "p");

  model_struct::LocalChatLog blank;
  // A blank name is not stored, and a provider without an object key is no usable reference, so
  // neither half is written.
  fillSenderDisplayIfEmpty(&blank, "  ", "", "p", "");
  EXPECT_EQ(blank.SenderNickname, "");
  EXPECT_EQ(blank.ProviderId, "");
  fillSenderDisplayIfEmpty(nullptr, "Bea", "", "p", "k");
}

TEST(FillC2CIncomingSenderDisplay, OthersSingleChatMessagesTakeTheConversationsDisplay) {
  LocalConversation conv;
  conv.SpaceId = "s1";
  conv.ConvType = 100;
  conv.ConvId = "u2";
  conv.ShowName = " Bea ";
  conv.Avatar = R"({"providerId":"p","objectKey":"k"})";
  auto msg = [](std::string send, std::string recv, int32_t type = 100) {
    sdk_struct::MsgStruct m;
    m.SpaceId = "s1";
    m.SessionType = type;
    m.SendID = std::move(send);
    m.RecvID = std::move(recv);
    return m;
  };
  auto fromPeer = msg("u2", "u1");
  auto named = msg("u2", "u1");
  // Name and avatar are filled independently: a message with its own name keeps it and still
  // receives the conversation's avatar.
  named.SenderNickname = "Own name";
  auto own = msg("u1", "u2");
  auto group = msg("u2", "");
  group.SessionType = 101;
  // The map is keyed by the full conversation identifier built from space, type and both accounts.
  // The lookup has to derive the same key from the message, which is why the messages carry the
  // same space.
  std::map<std::string, LocalConversation> local{{utils::ConversationIDFromConv("s1", 100, "u1", "u2"), conv}};

  // The list may hold null entries, and the login identifier is trimmed before it is compared with
  // the senders.
  fillC2CIncomingSenderDisplay(" u1 ", {&fromPeer, &named, &own, &group, nullptr}, local);
  EXPECT_EQ(fromPeer.SenderNickname, "Bea");
  EXPECT_EQ(fromPeer.ProviderId, "p");
  EXPECT_EQ(fromPeer.ObjectKey, "k");
  EXPECT_EQ(named.SenderNickname, "Own name");
  EXPECT_EQ(named.ProviderId, "p");
  EXPECT_EQ(own.SenderNickname, "");
  EXPECT_EQ(group.SenderNickname, "");
}

}  // namespace
}  // namespace pc::conversation_msg
