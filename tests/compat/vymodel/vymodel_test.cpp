#include "compat/vymodel/vymodel.h"

#include <gtest/gtest.h>

#include "pkg/i18n/i18n.h"

namespace pc::vymodel {
namespace {

TEST(VymodelGolden, IdentitiesAndNodes) {
  ConvUniqueModel u{"n1", "", 101, "g7"};
  EXPECT_EQ(jsonx::Write(u), R"({"nodeId":"n1","convType":101,"convId":"g7"})");
  EXPECT_EQ(jsonx::Write(AvatarRef{}), R"({"providerId":"","objectKey":""})");

  LoginedNode ln;
  ln.node.emplace();
  ln.node->nodeId = "n1";
  ln.node->status = 1;
  ln.node->netInfo.emplace().platform = {PodNode{"a:1"}};
  ln.user.emplace();
  ln.user->accountId = "u1";
  ln.user->accountNo = "no1";
  ln.selected = true;
  EXPECT_EQ(jsonx::Write(ln),
            R"({"nodeId":"n1","status":1,"netInfo":{"platform":[{"adr":"a:1"}]},)"
            R"("accountId":"u1","accountNo":"no1","avatar":{"providerId":"","objectKey":""},)"
            R"("selected":true,"unreadCount":0})");
  LoginedNode back;
  ASSERT_FALSE(jsonx::Read(jsonx::Write(ln), back));
  EXPECT_EQ(jsonx::Write(back), jsonx::Write(ln));
}

TEST(VymodelGolden, ConversationsAndResults) {
  Conversation c;
  c.nodeId = "n";
  c.convType = 100;
  c.convId = "c";
  c.extProp = {{"k", "v"}};
  EXPECT_EQ(jsonx::Write(c),
            R"({"nodeId":"n","convType":100,"convId":"c","avatar":{"providerId":"","objectKey":""},)"
            R"("isPinned":false,"recvOpt":0,"blockInput":false,"isWaitDelete":false,"isWaitDisband":false,)"
            R"("extProp":{"k":"v"}})");
  SetConversationsReq req;
  req.convId = "c";
  req.isPinned = 0;
  EXPECT_EQ(jsonx::Write(req), R"({"convId":"c","convType":0,"isPinned":0})");
  // Absent non-optional lists and records are null.
  EXPECT_EQ(jsonx::Write(SetConversationsResp{}), R"({"conversation":null})");
  EXPECT_EQ(jsonx::Write(UIOrderOldNewMsgListResult{}), R"({"msgs":[],"hasMore":false,"curSeq":0})");
  EXPECT_EQ(jsonx::Write(GroupRelation{"o", {}}), R"({"owner":"o","admins":null})");
  BlackListResult bl;
  bl.resultData.emplace().push_back({});
  EXPECT_EQ(jsonx::Write(bl),
            R"({"hasMore":false,"resultData":[{"nodeId":"","groupId":"","accountNo":"","accountId":"",)"
            R"("userAvatar":{"providerId":"","objectKey":""},"userName":"","nickname":"","createTime":0}],)"
            R"("totalCounts":0})");
}

TEST(VymodelGolden, MessageForms) {
  Message m;
  m.msgId = "m1";
  m.textElem.emplace();
  m.textElem->text = "hi";
  m.textElem->refMessage.emplace().msgId = "m0";
  m.customElem = CustomElem{"c1", "", jsonx::Raw{R"({"a" : 1.50})"}};
  EXPECT_EQ(jsonx::Write(m),
            R"({"msgId":"m1","nodeId":"","convId":"","convType":0,"timestamp":0,"sender":"","tSeq":0,"uiSeq":0,)"
            R"("status":0,"isSelf":false,"isRemind":false,"elemType":0,"textElem":{"text":"hi","refMessage":)"
            R"({"msgId":"m0","nodeId":"","convId":"","convType":0,"timestamp":0,"sender":"","tSeq":0,"uiSeq":0,)"
            R"("status":0,"isSelf":false,"isRemind":false,"elemType":0,"senderAvatar":{"providerId":"",)"
            R"("objectKey":""}}},"customElem":{"customId":"c1","summary":"","customData":{"a" : 1.50}},)"
            R"("senderAvatar":{"providerId":"","objectKey":""}})");
  Message back;
  ASSERT_FALSE(jsonx::Read(jsonx::Write(m), back));
  EXPECT_EQ(jsonx::Write(back), jsonx::Write(m));
}

TEST(VymodelHelpers, AvatarKeysAndValidity) {
  EXPECT_TRUE((AvatarRef{"o1", "", ""}.IsEmpty()));
  EXPECT_FALSE((AvatarRef{"", "p", "k"}.IsEmpty()));
  EXPECT_EQ((ConvIdentity{" s1 ", "g7", 101}.Key()), "s1|101|g7");
  ConvVO vo;
  vo.convType = 100;
  vo.convId = "c";
  EXPECT_EQ(vo.Key(), "|100|c");
  EXPECT_TRUE((LatestLoginInfo{"n", "e@x", "pw", 2, false}.IsValid()));
  EXPECT_FALSE((LatestLoginInfo{"n", "e@x", "pw", 4, false}.IsValid()));
  EXPECT_FALSE((LatestLoginInfo{"n", " ", "pw", 1, false}.IsValid()));
}

TEST(VymodelHelpers, CustomSummary) {
  i18n::SetCurrentLanguage("en-US");
  const std::string fallback = i18n::T("msg_new_fallback");
  EXPECT_EQ(ResolveCustomSummary(nullptr), fallback);
  CustomElem e{"c", "  ", jsonx::Raw{R"({"summary":5,"title":"  Hi  ","desc":"d"})"}};
  EXPECT_EQ(ResolveCustomSummary(&e), "Hi");
  e.customData.text = "[1]";
  EXPECT_EQ(ResolveCustomSummary(&e), fallback);
  e.summary = std::string(30, 'a') + "\xF0\x9F\x98\x80";  // 31 code points
  EXPECT_EQ(ResolveCustomSummary(&e), std::string(30, 'a'));
  e.summary = std::string(29, 'a') + "\xF0\x9F\x98\x80" + "b";
  EXPECT_EQ(ResolveCustomSummary(&e), std::string(29, 'a') + "\xF0\x9F\x98\x80");
}

TEST(VymodelHelpers, GroupRoles) {
  const std::string ext = R"({"groupRelation":"{\"owner\":\" u1 \",\"admins\":[\" u2 \"]}","x":"y"})";
  EXPECT_EQ(RoleFromConvExt("u2", ext), kRoleAdmin);
  EXPECT_EQ(RoleFromConvExt("u1", ext), kRoleOwner);
  EXPECT_EQ(RoleFromConvExt("u3", ext), kRoleMember);
  EXPECT_EQ(RoleFromConvExt(" ", ext), kRoleMember);
  EXPECT_EQ(RoleFromConvExt("u1", "not json"), kRoleMember);
  EXPECT_FALSE(ParseGroupRelationRaw(R"({"owner":" ","admins":[]})").found);
  EXPECT_TRUE(ParseGroupRelationRaw(R"({"admins":["a"]})").found);
}

TEST(VymodelActions, TolerantDecodingAndSanitising) {
  struct Case {
    const char* actions;
    const char* want;  // the TextElem written back
  } cases[] = {
      {R"({"a":1})", R"({"text":"t"})"},
      {R"("text")", R"({"text":"t"})"},
      {"null", R"({"text":"t"})"},
      {R"([{"start":3,"end":3}])", R"({"text":"t"})"},
      {R"([{"start":"x","end":3}])", R"({"text":"t"})"},
      {R"([{"start":0,"end":2,"type":5}])", R"({"text":"t","actions":[{"start":0,"end":2,"type":0}]})"},
      {R"([{"start":0,"end":2,"type":2,"content":{"url":" "}},{"start":1,"end":4,"type":2,"content":{"url":"u"}}])",
       R"({"text":"t","actions":[{"start":0,"end":2,"type":0,"content":{"url":" "}},)"
       R"({"start":1,"end":4,"type":2,"content":{"url":"u"}}]})"},
  };
  for (const auto& c : cases) {
    TextElem t;
    auto err = jsonx::Read(std::string(R"({"text":"t","actions":)") + c.actions + ",\"trans\":false}", t);
    EXPECT_FALSE(err) << c.actions;
    EXPECT_EQ(jsonx::Write(t), c.want) << c.actions;
  }
}

TEST(VymodelActions, ClampCountsUtf16Units) {
  ActionList in{{TextAction{-2, 10, 2, {}}, TextAction{5, 9, 0, {}}}};
  ActionList out = ClampActions("\xF0\x9F\x98\x80", in);  // one emoji outside the basic plane
  ASSERT_EQ(out.items.size(), 1u);
  EXPECT_EQ(out.items[0].start, 0);
  EXPECT_EQ(out.items[0].end, 2);
  EXPECT_EQ(out.items[0].type, 2);
  EXPECT_TRUE(ClampActions("", in).empty());
}

}  // namespace
}  // namespace pc::vymodel
