/*
 * Checks how messages are converted between the engine's MsgStruct and the host's
 * vymodel::Message, in both directions, along with the small rules the conversion rests on. Tests
 * toward the host mostly start from a plain text record, change the few fields they are about, and
 * map it together with an input that names the login user and the wanted conversation. Rules such
 * as hiding, element types, routing and mention lists are also called directly, through tables of
 * input and expected result. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "export/api_impl/msg/map/msg_from_host.h"
#include "export/api_impl/msg/map/msg_rules.h"
#include "export/api_impl/msg/map/msg_to_host.h"

namespace pc::api_impl::msg_map {
namespace {

using sdk_struct::MsgStruct;

// CreateTime and SendTime differ on purpose, so a test can tell which of them reached the host's
// timestamp. Both message ids are set too, so clearing one shows the fallback to the other.
MsgStruct TextFrom(std::string sender, std::string receiver, std::string text) {
  MsgStruct m;
  m.ClientMsgID = "c1";
  m.ServerMsgID = "s1";
  m.SessionType = 100;
  m.SendID = std::move(sender);
  m.RecvID = std::move(receiver);
  m.ContentType = 101;
  m.Status = 2;
  m.CreateTime = 10;
  m.SendTime = 20;
  sdk_struct::TextElem t;
  t.Text = std::move(text);
  m.TextElem = t;
  return m;
}

// The node id is padded with blanks, so a result of "n1" proves trimming. A convType of 0 leaves
// the type to be taken from the message, and loginUserId "me" is what isSelf and the conversation
// id are worked out against.
HostMapInput In(int32_t convType = 0, std::string convId = "") {
  HostMapInput in;
  in.nodeId = " n1 ";
  in.convType = convType;
  in.convId = std::move(convId);
  in.loginUserId = "me";
  return in;
}

TEST(MsgToHost, ATextFromAPeer) {
  MsgStruct m = TextFrom("u2", "me", "hello");
  m.SpaceId = " s1 ";
  // The sender "u2" is not the login user, so the message is not the user's own and its
  // conversation is named after the sender, not after RecvID, which is "me" here.
  auto out = msgStructToVYMessage(&m, In());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->msgId, "c1");
  EXPECT_EQ(out->nodeId, "n1");
  EXPECT_EQ(out->spaceId, "s1");
  EXPECT_EQ(out->convId, "u2");
  EXPECT_EQ(out->convType, 100);
  EXPECT_EQ(out->timestamp, 20);
  EXPECT_EQ(out->clientTime, 10);
  EXPECT_EQ(out->status, 2);
  EXPECT_FALSE(out->isSelf);
  EXPECT_EQ(out->elemType, 1);
  ASSERT_TRUE(out->textElem.has_value());
  EXPECT_EQ(out->textElem->text, "hello");
  EXPECT_TRUE(out->isRemind);
  // A null message gives no result, not an empty message.
  EXPECT_EQ(msgStructToVYMessage(nullptr, In()), std::nullopt);
}

TEST(MsgToHost, FieldRules) {
  MsgStruct noClientId = TextFrom("me", "u2", "x");
  // Without a client id the host gets the server id "s1", and with SendTime 0 the timestamp falls
  // back to CreateTime, 10. Because "me" is now the sender, the conversation is the receiver "u2".
  noClientId.ClientMsgID.clear();
  noClientId.SendTime = 0;
  auto a = msgStructToVYMessage(&noClientId, In());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->msgId, "s1");
  EXPECT_EQ(a->timestamp, 10);
  EXPECT_TRUE(a->isSelf);
  EXPECT_EQ(a->convId, "u2");

  // Listed statuses pass through unchanged, while values outside the known set, here 9 and -1,
  // reach the host as 2.
  const struct {
    int32_t engine;
    int16_t host;
  } statuses[] = {{0, 0}, {1, 1}, {3, 3}, {5, 5}, {6, 6}, {7, 7}, {9, 2}, {-1, 2}};
  for (const auto& s : statuses) {
    MsgStruct m = TextFrom("u2", "me", "x");
    m.Status = s.engine;
    EXPECT_EQ(msgStructToVYMessage(&m, In())->status, s.host) << s.engine;
  }

  // Kinds without a text form are text to the host, with no text element.
  for (int32_t contentType : {107, 113}) {
    MsgStruct m = TextFrom("u2", "me", "");
    // Replaces the text element that TextFrom filled in with an empty box, so the mapping has no
    // text to pass on.
    m.TextElem = jsonx::Box<sdk_struct::TextElem>();
    m.ContentType = contentType;
    auto out = msgStructToVYMessage(&m, In());
    ASSERT_TRUE(out) << contentType;
    EXPECT_EQ(out->elemType, 1);
    EXPECT_FALSE(out->textElem.has_value());
  }
  // The caller's type is used as it is; without one an unknown session type is a single chat.
  MsgStruct odd = TextFrom("u2", "me", "x");
  // Session type 5 is unknown, so the first call falls back to 100. In the second call the
  // caller's "g9" wins over the "u2" that would be derived from the sender.
  odd.SessionType = 5;
  EXPECT_EQ(msgStructToVYMessage(&odd, In())->convType, 100);
  EXPECT_EQ(msgStructToVYMessage(&odd, In(101, "g9"))->convId, "g9");
}

TEST(MsgToHost, ElementTypes) {
  // Several content types share one element type, so the mapping cannot be reversed: 101, 106,
  // 117, 118 and the unlisted kind 999 become 1. 1519 needs its own answer, 11, and must not fall
  // in with 1000 and 1501, which become 10.
  const struct {
    int32_t contentType;
    int16_t elemType;
  } cases[] = {{101, 1}, {106, 1}, {117, 1}, {118, 1}, {999, 1}, {110, 2}, {102, 3}, {103, 4},
               {104, 5}, {105, 6}, {109, 7}, {1000, 10}, {1501, 10}, {1519, 11}};
  for (const auto& c : cases) EXPECT_EQ(elemTypeOfContentType(c.contentType), c.elemType) << c.contentType;
}

TEST(MsgToHost, HiddenMessages) {
  // Content type 2101 alone does not hide a message; MsgFrom must be 200 as well. The copy below
  // differs only in MsgFrom and stays visible.
  MsgStruct revokeNotice = TextFrom("sys", "me", "");
  revokeNotice.ContentType = 2101;
  revokeNotice.MsgFrom = 200;
  MsgStruct revokeFromUser = revokeNotice;
  revokeFromUser.MsgFrom = 100;
  MsgStruct kind1 = TextFrom("u2", "me", "x");
  kind1.MsgKind = 1;
  MsgStruct selfCmdSession = TextFrom("me", "me", "x");
  selfCmdSession.SessionType = 999;
  // Builds a custom message from the user to himself, so the cases made with it differ only in
  // their data text.
  auto custom = [](std::string data) {
    MsgStruct m = TextFrom("me", "me", "");
    m.ContentType = 110;
    sdk_struct::CustomElem c;
    c.Data = std::move(data);
    m.CustomElem = c;
    return m;
  };
  // The blanks inside the customId value must be trimmed before it is compared; those around the
  // object are ordinary JSON whitespace.
  const MsgStruct selfCmd = custom(R"( {"customId":" self_cmd_sync "} )");
  const MsgStruct otherCustom = custom(R"({"customId":"poll"})");
  // Data that cannot be parsed leaves the message visible, so a malformed custom message is not
  // silently lost.
  const MsgStruct unreadable = custom("{not json");
  const MsgStruct visible = TextFrom("u2", "me", "x");
  // Conversation type 999 hides whatever it is given, even a null message, so that check cannot
  // depend on the message being there. With type 100 a null message is not hidden.
  const struct {
    const char* name;
    const MsgStruct* msg;
    int32_t convType;
    bool hidden;
  } cases[] = {
      {"system revoke notice", &revokeNotice, 100, true},
      {"revoke notice not from the system", &revokeFromUser, 100, false},
      {"kind 1", &kind1, 100, true},
      {"own-command session", &selfCmdSession, 100, true},
      {"own-command conversation", &visible, 999, true},
      {"own-command custom", &selfCmd, 100, true},
      {"other custom", &otherCustom, 100, false},
      {"unreadable custom", &unreadable, 100, false},
      {"plain text", &visible, 100, false},
      {"no message", nullptr, 100, false},
      {"no message, own commands", nullptr, 999, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hideMessageFromApp(c.msg, c.convType), c.hidden);
    // The mapping must honour the same rule and return nothing for a hidden message. 999 is passed
    // on only where the conversation type is the reason for hiding; otherwise 0 lets the message's
    // own session type decide.
    if (c.msg && c.hidden) {
      EXPECT_FALSE(msgStructToVYMessage(c.msg, In(c.convType == 999 ? 999 : 0)).has_value());
    }
  }
}

TEST(MsgToHost, ConversationOfAMessage) {
  auto msg = [](int32_t session, std::string group, std::string send, std::string recv) {
    MsgStruct m;
    m.SessionType = session;
    m.GroupID = std::move(group);
    m.SendID = std::move(send);
    m.RecvID = std::move(recv);
    return m;
  };
  // Session types 200, 202 and 201 give fixed names, and 200 does so even with a group id set. 101
  // gives the group id. Otherwise it is the other party: the receiver if the user sent it, the
  // sender if the user received it. With the user on neither side the receiver is taken, or the
  // sender if there is no receiver.
  const struct {
    const char* name;
    MsgStruct m;
    std::string login;
    const char* conv;
  } cases[] = {
      {"memos", msg(200, "g", "me", "me"), "me", "memos"},
      {"announcement", msg(202, "", "a", "me"), "me", "announce"},
      {"notification", msg(201, "", "a", "me"), "me", "notification"},
      {"group", msg(101, "g1", "u2", "me"), "me", "g1"},
      {"sent by me", msg(100, "", "me", "u2"), "me", "u2"},
      {"sent to me", msg(100, "", "u2", "me"), "me", "u2"},
      {"neither", msg(100, "", "a", "b"), "me", "b"},
      {"no receiver", msg(100, "", "a", ""), "me", "a"},
      {"empty user equals empty sender", msg(100, "", "", "r"), "", "r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(convIdFromMsgStruct(c.m, c.login), c.conv);
  }
}

TEST(MsgToHost, RemindAndGroupName) {
  MsgStruct g = TextFrom("u2", "", "x");
  g.SessionType = 101;
  g.GroupID = "g1";
  // The first value of a snapshot decides reminding: 0 reminds, 1 and 2 do not. The input holds
  // only a pointer, so the snapshots must outlive the calls that use them.
  const ConvRemindSnap named{0, "Team"};
  const ConvRemindSnap muted1{1, "Team"};
  const ConvRemindSnap muted2{2, ""};
  HostMapInput in = In();
  in.remind = &named;
  auto out = msgStructToVYMessage(&g, in);
  EXPECT_TRUE(out->isRemind);
  EXPECT_EQ(out->groupName, "Team");
  in.remind = &muted1;
  EXPECT_FALSE(msgStructToVYMessage(&g, in)->isRemind);
  in.remind = &muted2;
  EXPECT_FALSE(msgStructToVYMessage(&g, in)->isRemind);
  // A single chat gets no group name even when the snapshot carries one.
  MsgStruct single = TextFrom("u2", "me", "x");
  in.remind = &named;
  EXPECT_EQ(msgStructToVYMessage(&single, in)->groupName, "");
  // Without a snapshot the message reminds and carries no group name.
  auto bare = msgStructToVYMessage(&g, In());
  EXPECT_TRUE(bare->isRemind);
  EXPECT_EQ(bare->groupName, "");
}

TEST(MsgToHost, QuotingReachesTheHostOneLevelDeep) {
  // The chain has three levels: the reply quotes m1, which itself quotes m0. After mapping, m1 and
  // its text are still there, but m0 is cut off.
  vymodel::Message inner;
  inner.msgId = "m0";
  vymodel::Message quoted;
  quoted.msgId = " m1 ";
  quoted.textElem = vymodel::TextElem{};
  quoted.textElem->text = "quoted";
  quoted.textElem->refMessage = inner;
  quoted.textElem->refMsgId = "m0";
  MsgStruct m = TextFrom("u2", "me", "reply");
  m.TextElem->RefMessage = quoted;
  m.TextElem->DestLang = " en ";
  m.TextElem->I18nText = "key";
  // The reply sets no RefMsgId of its own, so "m1" comes from the quoted message's id with its
  // blanks trimmed. I18nText is held back from the host.
  auto out = msgStructToVYMessage(&m, In());
  ASSERT_TRUE(out && out->textElem && out->textElem->refMessage);
  EXPECT_EQ(out->textElem->refMsgId, "m1");
  EXPECT_EQ(out->textElem->destLang, "en");
  EXPECT_EQ(out->textElem->i18nText, "");
  EXPECT_FALSE(out->textElem->refMessage->textElem->refMessage.has_value());
  EXPECT_EQ(out->textElem->refMessage->textElem->text, "quoted");
}

TEST(MsgFromHost, AHostTextBecomesTheEngineRecord) {
  // The clock value and the id source are passed in, which makes the generated time 777 and id
  // "fresh" predictable.
  EngineMapInput in;
  in.loginUserId = "me";
  in.hasInstance = true;
  in.routingAccountId = "acc";
  in.nowMs = 777;
  in.newMsgId = [] { return std::string("fresh"); };
  vymodel::Message host;
  // Conversation type 5 is unknown and is sent as a single chat: SessionType 100, with convId as
  // the receiver and no group. Element type 31 becomes content type 101, like plain text.
  host.convType = 5;
  host.convId = "u2";
  host.elemType = 31;
  host.textElem = vymodel::TextElem{};
  host.textElem->text = "hi";
  host.textElem->refMsgId = " r1 ";
  auto m = vyMessageToMsgStruct(&host, in);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->ClientMsgID, "fresh");
  EXPECT_EQ(m->CreateTime, 777);
  EXPECT_EQ(m->SendTime, 777);
  EXPECT_EQ(m->SessionType, 100);
  EXPECT_EQ(m->SendID, "me");
  EXPECT_EQ(m->Status, 1);
  EXPECT_EQ(m->ContentType, 101);
  EXPECT_EQ(m->RecvID, "u2");
  EXPECT_EQ(m->GroupID, "");
  ASSERT_TRUE(m->TextElem);
  EXPECT_EQ(m->TextElem->Text, "hi");
  EXPECT_EQ(m->TextElem->RefMsgId, "r1");

  // An id and a timestamp given by the host take precedence over the generated ones.
  host.msgId = "mine";
  host.timestamp = 5;
  EXPECT_EQ(vyMessageToMsgStruct(&host, in)->ClientMsgID, "mine");
  EXPECT_EQ(vyMessageToMsgStruct(&host, in)->SendTime, 5);
  EXPECT_EQ(vyMessageToMsgStruct(nullptr, in), std::nullopt);
}

TEST(MsgFromHost, Routing) {
  // Types 200, 201 and 202 go to the routing account, but only with an instance; without one, type
  // 200 falls back to convId as the receiver, as in a single chat.
  const struct {
    const char* name;
    bool hasInstance;
    int32_t convType;
    const char* recv;
    const char* group;
  } cases[] = {
      {"group", true, 101, "", "c"},   {"single", true, 100, "c", ""},   {"memos", true, 200, "acc", ""},
      {"notification", true, 201, "acc", ""}, {"announce", true, 202, "acc", ""},
      {"memos without instance", false, 200, "c", ""}, {"unknown", true, 5, "c", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolveRouting(c.hasInstance, "acc", c.convType, "c");
    EXPECT_EQ(r.recvId, c.recv);
    EXPECT_EQ(r.groupId, c.group);
  }
  // Both 6 and 17 become 105, and an element type without a rule, 42, falls back to 101.
  const struct {
    int32_t elemType;
    int32_t contentType;
  } kinds[] = {{1, 101}, {31, 101}, {2, 110}, {3, 102}, {4, 103}, {5, 104}, {6, 105}, {17, 105}, {7, 109}, {42, 101}};
  for (const auto& k : kinds) EXPECT_EQ(contentTypeOfElemType(k.elemType), k.contentType) << k.elemType;
}

TEST(MsgFromHost, MentionList) {
  // Names are trimmed, empty parts dropped and repeats removed, keeping the order of first
  // appearance: "b,a,b" gives b, a and is not sorted.
  const struct {
    const char* list;
    std::vector<std::string> accounts;
  } cases[] = {
      {" a , b,a,,", {"a", "b"}},
      {"", {}},
      {" , ,", {}},
      {"b,a,b", {"b", "a"}},
      {"solo", {"solo"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitAtUserList(c.list), c.accounts) << c.list;
}

}  // namespace
}  // namespace pc::api_impl::msg_map
