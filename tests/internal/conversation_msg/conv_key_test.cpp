/*
 * Checks the rules that turn a type and id, or a message, into the key naming its conversation,
 * and the recorder of the highest sequence per conversation. Tables of cases run through the key
 * functions, and each message case goes through both message records, which must agree on the key.
 */
#include <gtest/gtest.h>

#include "internal/conversation_msg/conv_key.h"
#include "internal/conversation_msg/max_seq_recorder.h"
#include "protocol/sdkws/sdkws.h"
#include "sdk_struct/msg_struct.h"

namespace pc::conversation_msg {
namespace {

// The id is trimmed first and then compared with the fixed ones. A match replaces the given type,
// so (100, "  memos \t") becomes (200, "memos").
TEST(MsgConvKeyOf, TrimsAndGivesFixedIdentifiersTheirOwnType) {
  struct Case {
    int32_t type;
    std::string id;
    msgConvKey want;
  };
  const Case cases[] = {
      {100, "  memos \t", {200, "memos"}},
      {101, " g-1 ", {101, "g-1"}},
      {100, "notification", {201, "notification"}},
      {0, "announce", {202, "announce"}},
      {101, "self_cmd_sync", {999, "self_cmd_sync"}},
      {100, "memos-not", {100, "memos-not"}},  // only the exact identifier
      {-5, "u2", {-5, "u2"}},                  // the type is not checked
      {100, "   ", {100, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(msgConvKeyOf(c.type, c.id), c.want) << c.type << " '" << c.id << "'";
  }
}

// The key functions can return keys that are not valid, such as (100, ""), so validity is a
// separate question: type above zero and id not empty.
TEST(MsgConvKeyOf, ValidOnlyWithPositiveTypeAndIdentifier) {
  EXPECT_TRUE((msgConvKey{100, "u2"}.Valid()));
  EXPECT_FALSE((msgConvKey{0, "u2"}.Valid()));
  EXPECT_FALSE((msgConvKey{101, ""}.Valid()));
  EXPECT_FALSE(msgConvKey{}.Valid());
}

// Builds a message with just the fields the key is taken from.
protocol::sdkws::MsgData Wire(int32_t session, std::string send, std::string recv, std::string group = {}) {
  protocol::sdkws::MsgData m;
  m.SessionType = session;
  m.SendID = std::move(send);
  m.RecvID = std::move(recv);
  m.GroupID = std::move(group);
  return m;
}

// A single chat is named by the other side: the receiver when the sender is the own id, otherwise
// the sender. With no own id the sender is taken, even for a message the user sent.
TEST(MsgConvKeyFromMessage, PeerGroupOrFixedIdentifierForBothRecords) {
  struct Case {
    const char* what;
    protocol::sdkws::MsgData msg;
    std::string own;
    msgConvKey want;
  };
  const Case cases[] = {
      {"own single chat: the receiver", Wire(100, "u1", "u2"), "u1", {100, "u2"}},
      {"received single chat: the sender", Wire(100, "u2", "u1"), "u1", {100, "u2"}},
      {"no own identifier: the sender", Wire(100, "u1", "u2"), "", {100, "u1"}},
      {"group: the group", Wire(101, "u2", "", " g-1 "), "u1", {101, "g-1"}},
      {"memos", Wire(200, "u1", "u1"), "u1", {200, "memos"}},
      {"notification", Wire(201, "sys", "u1"), "u1", {201, "notification"}},
      {"announcement", Wire(202, "sys", ""), "u1", {202, "announce"}},
      {"own commands", Wire(999, "u1", "u1"), "u1", {999, "self_cmd_sync"}},
      {"other type: the empty key", Wire(102, "u2", "u1", "g-1"), "u1", {}},
      {"single chat without peer", Wire(100, "", "u1"), "u1", {100, ""}},
      {"no sender and no own identifier", Wire(100, "", "u1"), "", {100, ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(msgConvKeyFromMsgData(&c.msg, c.own), c.want) << c.what;
    // The same four fields are copied into the other record, so a difference in the result can
    // only come from the second function.
    sdk_struct::MsgStruct s;
    s.SessionType = c.msg.SessionType;
    s.SendID = c.msg.SendID;
    s.RecvID = c.msg.RecvID;
    s.GroupID = c.msg.GroupID;
    EXPECT_EQ(msgConvKeyFromMsgStruct(&s, c.own), c.want) << c.what;
  }
  // A null message gives the empty key.
  EXPECT_EQ(msgConvKeyFromMsgData(nullptr, "u1"), msgConvKey{});
  EXPECT_EQ(msgConvKeyFromMsgStruct(nullptr, "u1"), msgConvKey{});
}

TEST(MsgConvKeyFromMsgList, TakesTheFirstValidKey) {
  // The first entry has an unsupported type and the second has no peer, so both are passed over.
  // The third wins, and the valid fourth is not reached.
  std::vector<protocol::sdkws::MsgData> list{Wire(102, "u2", "u1"), Wire(100, "", "u1"), Wire(101, "u2", "", "g-7"),
                                             Wire(100, "u3", "u1")};
  EXPECT_EQ(msgConvKeyFromMsgList(list, "u1"), (msgConvKey{101, "g-7"}));
  EXPECT_EQ(msgConvKeyFromMsgList({Wire(102, "u2", "u1")}, "u1"), msgConvKey{});
  EXPECT_EQ(msgConvKeyFromMsgList({}, "u1"), msgConvKey{});
}

TEST(MaxSeqRecorder, UnknownConversationReadsZeroAndCountsUp) {
  MaxSeqRecorder r;
  EXPECT_EQ(r.Get("c"), 0);
  EXPECT_TRUE(r.IsNewMsg("c", 1));
  EXPECT_FALSE(r.IsNewMsg("c", 0));
  // Incr adds to the stored value instead of replacing it: 1 and then 2 give 3. A sequence is new
  // only when it is greater than that, so 3 is not new and 4 is.
  r.Incr("c", 1);
  r.Incr("c", 2);
  EXPECT_EQ(r.Get("c"), 3);
  EXPECT_FALSE(r.IsNewMsg("c", 3));
  EXPECT_TRUE(r.IsNewMsg("c", 4));
  EXPECT_EQ(r.Get("other"), 0);
}

}  // namespace
}  // namespace pc::conversation_msg
