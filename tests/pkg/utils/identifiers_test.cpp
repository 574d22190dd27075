/*
 * Pins the exact text of conversation IDs and the form of message and operation IDs. A
 * conversation ID is an optional space with a bar, then the participants or a fixed word, then the
 * session type. It is built from a message, from separate conversation fields or from a space and
 * a user.
 */
#include <gtest/gtest.h>

#include <re2/re2.h>

#include "pkg/constant/constant.h"
#include "pkg/utils/ids.h"
#include "pkg/version/version.h"

namespace pc::utils {
namespace {

// The ID builder is a template that reads these members by name, so a plain struct is enough.
struct Msg {
  int32_t SessionType = 0;
  std::string SpaceId, SendID, RecvID, GroupID;
};

TEST(ConversationID, ByMessage) {
  struct Case {
    Msg msg;
    std::string want;
  };
  std::vector<Case> cases = {
      {{100, "s1", "b", "a", ""}, "s1|a_b_100"},
      {{100, "s1", "a", "b", ""}, "s1|a_b_100"},
      {{101, "s1", "u", "", "g9"}, "s1|g9_101"},
      {{101, "", "u", "", "g9"}, "g9_101"},
      {{200, "s7", "u1", "u1", ""}, "main|memos_u1_200"},
      {{200, "", "u1", "", ""}, "main|memos_u1_200"},  // no receiver: the sender
      {{201, "s1", "sys", "u1", ""}, "s1|notification_u1_201"},
      {{202, "", "x", "y", ""}, "announce_202"},
      {{202, "s1", "x", "y", ""}, "s1|announce_202"},
      {{999, "s1", "u1", "", ""}, "s1|self_cmd_sync_u1_999"},
      {{300, "s1", "a", "b", ""}, ""},
  };
  // Type 100 sorts its two users, so both directions of a chat share a_b; type 300 yields an empty
  // ID.
  for (auto& c : cases) EXPECT_EQ(GetConversationIDByMsg(&c.msg), c.want) << c.msg.SessionType;
  EXPECT_EQ(GetConversationIDByMsg<Msg>(nullptr), "");
}

TEST(ConversationID, FromConvTrimsAndSpecialIDs) {
  EXPECT_EQ(ConversationIDFromConv(" s1 ", 100, " b ", "a "), "s1|a_b_100");
  EXPECT_EQ(ConversationIDFromConv("  ", 101, "g1", ""), "g1_101");
  EXPECT_EQ(constant::SharedBroadcastConversationID(""), "announce_202");
  EXPECT_EQ(constant::SpecialConversationID("s", 100, "u"), "");
  EXPECT_EQ(constant::SpecialConversationID("s", 101, "u"), "");
  // The given space is kept here, while building from a message of type 200 puts main in its
  // place.
  EXPECT_EQ(constant::SpecialConversationID("s", 200, " u "), "s|memos_u_200");
  EXPECT_EQ(constant::SpecialConversationID("s", 201, "u"), "s|notification_u_201");
  EXPECT_EQ(constant::SpecialConversationID("s", 999, "z"), "s|self_cmd_sync_z_999");
}

TEST(Identifiers, Forms) {
  EXPECT_TRUE(RE2::FullMatch(GetMsgID("u1"), "[0-9a-f]{32}"));
  EXPECT_NE(GetMsgID("u1"), GetMsgID("u1"));
  EXPECT_EQ(Md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  std::string op = OperationIDGenerator();
  EXPECT_TRUE(RE2::FullMatch(op, "[0-9]{19,30}")) << op;
  EXPECT_NE(op, OperationIDGenerator());
  // The bound is 1.6e18, which a clock counting milliseconds since 1970 would miss by a factor of
  // about a million.
  EXPECT_GT(GetCurrentTimestampByNano(), int64_t{1'600'000'000} * 1'000'000'000);
  EXPECT_EQ(version::Version(), "3.8.0");
}

}  // namespace
}  // namespace pc::utils
