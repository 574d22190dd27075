/*
 * Checks how a conversation received from the server becomes a local row. Most tests start from
 * the small group made by Group, change the fields under test and convert it with ConvVOToLocalV2.
 * Several columns are not plain copies: space, status, avatar, latest message and extended
 * properties follow rules that depend on the conversation type or on sequence positions. The last
 * test applies the same hiding of the latest message to a column map and to an existing row.
 */
#include "pkg/converter/conversation.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pc::converter {
namespace {

using model_struct::LocalConversation;
using vymodel::ConvVO;

// The blanks around the space id let the first test prove the trimming. Tests of other
// conversation types overwrite convType.
ConvVO Group() {
  ConvVO vo;
  vo.spaceId = " sp1 ";
  vo.convType = 101;
  vo.convId = "g1";
  return vo;
}

TEST(ConvVOToLocalV2, CopiesFieldsAndRenamesTheFewThatDiffer) {
  ConvVO vo = Group();
  vo.convType = 100;
  vo.showName = "Show";
  vo.nickname = "Orig";
  vo.remark = "not carried";
  vo.hashShare = "hs";
  vo.maxUiSeq = 20;
  vo.delUiSeq = 1;
  vo.lastMsgId = "m20";
  vo.lastMsgSendTime = 77;
  vo.lastMessage = R"({"clientMsgID":"m20"})";
  // This is 2^53 + 1, which a double cannot represent. If the value passed through one on its way,
  // it would come out as 9007199254740992.
  vo.maxTSeq = 9007199254740993;
  vo.readUiSeq = 15;
  vo.isPinned = 1;
  vo.hideTime = 5;
  vo.recvOpt = 2;
  vo.screenshot = 1;
  vo.atSeq = 11;
  vo.atAllSeq = 12;
  vo.markUnread = true;
  vo.baselineVersion = 3;
  vo.orderVersion = 4;
  vo.status = 1;
  vo.avatar = {"oid", "prov", "key"};
  const LocalConversation row = ConvVOToLocalV2(vo);
  EXPECT_EQ(row.SpaceId, "sp1");
  EXPECT_EQ(row.ConvId, "g1");
  EXPECT_EQ(row.ConvType, 100);
  EXPECT_EQ(row.ShowName, "Show");
  EXPECT_EQ(row.OriginName, "Orig");
  EXPECT_EQ(row.HashShare, "hs");
  EXPECT_EQ(row.LastMessage, vo.lastMessage);
  EXPECT_EQ(row.LastMsgId, "m20");
  EXPECT_EQ(row.LastMsgSendTime, 77);
  EXPECT_EQ(row.MaxTSeq, 9007199254740993);
  EXPECT_EQ(row.ReadUiSeq, 15);
  EXPECT_EQ(row.AtUserSeq, 11);
  EXPECT_EQ(row.AtAllSeq, 12);
  EXPECT_TRUE(row.MarkUnread);
  EXPECT_EQ(row.Status, 1);  // a single chat keeps status 1
  // Both sides are parsed before they are compared, so the order of the keys in the stored text
  // does not matter.
  EXPECT_EQ(nlohmann::json::parse(row.Avatar),
            nlohmann::json::parse(R"({"objectId":"oid","providerId":"prov","objectKey":"key"})"));
  EXPECT_TRUE(row.ExtProp.empty());
  EXPECT_TRUE(row.LocalDraftText.empty() && row.LocalEx.empty() && row.LocalJoinTime == 0);
  // The cast selects the pointer overload, which returns an empty result for null.
  EXPECT_FALSE(ConvVOToLocalV2(static_cast<const ConvVO*>(nullptr)));
}

TEST(ConvVOToLocalV2, SpaceStatusAndAvatarRules) {
  ConvVO memo = Group();
  memo.convType = 200;
  memo.spaceId = "other";
  // For this type the space the server sent is ignored, so "other" becomes "main".
  EXPECT_EQ(ConvVOToLocalV2(memo).SpaceId, "main");

  ConvVO group = Group();
  group.status = 1;
  // In a group, status 1 is stored as 2 while 3 passes through unchanged. The previous test shows
  // that a single chat keeps its 1.
  EXPECT_EQ(ConvVOToLocalV2(group).Status, 2);
  group.status = 3;
  EXPECT_EQ(ConvVOToLocalV2(group).Status, 3);

  // Without an object id, a blank provider or a blank key is enough to leave the avatar column
  // empty; blanks count as missing.
  group.avatar = {"", "prov", "  "};
  EXPECT_EQ(ConvVOToLocalV2(group).Avatar, "");
  group.avatar = {"", " ", "key"};
  EXPECT_EQ(ConvVOToLocalV2(group).Avatar, "");
}

TEST(ConvVOToLocalV2, PersonalWatermarkHidesTheLatestMessage) {
  struct Case {
    const char* name;
    int64_t maxUiSeq, joinUiSeq, sysClear, selfClear, del;
    bool kept;
  };
  // Each of the four positions can hide the latest message by itself once it reaches maxUiSeq.
  // Joining at 10 of 10 hides it, joining at 9 does not, and a clear at 11 lies beyond it. With
  // maxUiSeq at 0 nothing is hidden, even though all four positions are 50.
  const Case cases[] = {
      {"join at max", 10, 10, 0, 0, 0, false},
      {"join below max", 10, 9, 0, 0, 0, true},
      {"no messages", 0, 50, 50, 50, 50, true},
      {"own clear beyond max", 10, 0, 0, 11, 0, false},
      {"system clear at max", 10, 0, 10, 0, 0, false},
      {"deletion at max", 10, 0, 0, 0, 10, false},
  };
  for (const auto& c : cases) {
    ConvVO vo = Group();
    vo.maxUiSeq = c.maxUiSeq;
    vo.joinUiSeq = c.joinUiSeq;
    vo.sysClearUiSeq = c.sysClear;
    vo.selfClearUiSeq = c.selfClear;
    vo.delUiSeq = c.del;
    vo.lastMessage = "{}";
    vo.lastMsgId = "m";
    vo.lastMsgSendTime = 5;
    const auto row = ConvVOToLocalV2(vo);
    // Text, id and send time are blanked together, so a row never names a message whose content
    // was withheld.
    EXPECT_EQ(row.LastMessage, c.kept ? "{}" : "") << c.name;
    EXPECT_EQ(row.LastMsgId, c.kept ? "m" : "") << c.name;
    EXPECT_EQ(row.LastMsgSendTime, c.kept ? 5 : 0) << c.name;
  }
}

TEST(ConvVOToLocalV2, ExtPropKeepsServerEntriesAndTheGroupRelation) {
  ConvVO owner = Group();
  owner.ownerAccountId = " u1 ";
  const auto ext = nlohmann::json::parse(ConvVOToLocalV2(owner).ExtProp);
  // The relation is stored as a string that itself contains JSON, not as a nested object, so a
  // reader has to parse it a second time.
  ASSERT_TRUE(ext["groupRelation"].is_string());
  EXPECT_EQ(ext["groupRelation"].get<std::string>(), R"({"owner":"u1"})");

  ConvVO full = Group();
  // The entry with a blank key is dropped. The server's "groupRelation" is replaced here, because
  // the group has relation data of its own to put there.
  full.extProp = {{" ", "dropped"}, {"keep", "v"}, {"groupRelation", "server"}};
  full.adminAccountIds = {"a1", "a2"};
  full.setting = {{"mute", 9007199254740993}, {"name", "x"}};
  full.groupNickname = "Nick";
  // Comparing the exact text fixes the key order, the escaping of the inner JSON and the large
  // integer, which must keep its last digit.
  EXPECT_EQ(encodeLocalConvExtProp(full),
            R"({"groupRelation":"{\"admins\":[\"a1\",\"a2\"],\"groupNickname\":\"Nick\",)"
            R"(\"setting\":{\"mute\":9007199254740993,\"name\":\"x\"}}","keep":"v"})");

  // Without relation data the server's own "groupRelation" entry is kept.
  ConvVO plain = Group();
  plain.extProp = {{"groupRelation", "server"}};
  // A nickname of blanks does not count as relation data, so nothing is built that could replace
  // the server's entry.
  plain.groupNickname = "  ";
  EXPECT_EQ(convVOGroupRelationJSON(plain), "");
  EXPECT_EQ(encodeLocalConvExtProp(plain), R"({"groupRelation":"server"})");

  // Only groups carry a relation.
  ConvVO single = Group();
  single.convType = 100;
  single.ownerAccountId = "u1";
  EXPECT_EQ(convVOGroupRelationJSON(single), "");
  // With nothing to store the result is an empty string, not an empty JSON object.
  EXPECT_EQ(encodeLocalConvExtProp(single), "");
}

TEST(PersonalWatermarkColumns, BlanksLatestMessageColumnsOnlyWhenHidden) {
  LocalConversation row;
  row.MaxUiSeq = 10;
  row.JoinUiSeq = 10;
  // The unrelated column shows that only the latest-message columns are written to.
  ColumnMap cols{{"unread", 3}};
  applyPersonalWatermarkLastMsgCols(&cols, &row);
  EXPECT_EQ(cols["last_message"], "");
  EXPECT_EQ(cols["last_msg_id"], "");
  EXPECT_EQ(cols["last_msg_send_time"], 0);
  EXPECT_EQ(cols["unread"], 3);

  // At 9 of 10 the message is visible. The map then stays empty, so an update made from it would
  // leave the stored values alone.
  row.JoinUiSeq = 9;
  ColumnMap visible;
  applyPersonalWatermarkLastMsgCols(&visible, &row);
  EXPECT_TRUE(visible.empty());
  applyPersonalWatermarkLastMsgCols(nullptr, &row);
  applyPersonalWatermarkLastMsgCols(&visible, nullptr);

  // Back at 10 of 10 the row qualifies for hiding again. This time the row itself is changed in
  // place, and a null row is ignored.
  row.JoinUiSeq = 10;
  row.LastMessage = "{}";
  row.LastMsgId = "m";
  row.LastMsgSendTime = 3;
  stripServerLastMsgAtJoin(&row);
  EXPECT_TRUE(row.LastMessage.empty() && row.LastMsgId.empty() && row.LastMsgSendTime == 0);
  stripServerLastMsgAtJoin(nullptr);
}

}  // namespace
}  // namespace pc::converter
