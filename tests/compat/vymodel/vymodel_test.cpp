/*
 * Pins the JSON form of the view models and the behaviour of the helpers around them. The golden
 * tests compare exact text, so field order, omitted fields and nulls all matter, and some read the
 * text back and write it again. The helper and action tests cover keys, validity, summaries, group
 * roles and the repair of text ranges. The tree tests compare jsonx::ToTree with parsing what
 * jsonx::Write gives, so that the two ways out of a model cannot drift apart.
 */
#include "compat/vymodel/vymodel.h"

#include <gtest/gtest.h>

#include "pkg/i18n/i18n.h"
#include "tools/jsonx/tree.h"

namespace pc::vymodel {
namespace {

TEST(VymodelGolden, IdentitiesAndNodes) {
  ConvUniqueModel u{"n1", "", 101, "g7"};
  EXPECT_EQ(jsonx::Write(u), R"({"nodeId":"n1","convType":101,"convId":"g7"})");
  // An AvatarRef has three strings but shows two here: the first is left out when empty, the
  // others are written regardless.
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
  // The node and user records are flattened into the parent object, so neither has a key of its
  // own.
  EXPECT_EQ(jsonx::Write(ln),
            R"({"nodeId":"n1","status":1,"netInfo":{"platform":[{"adr":"a:1"}]},)"
            R"("accountId":"u1","accountNo":"no1","avatar":{"providerId":"","objectKey":""},)"
            R"("selected":true,"unreadCount":0})");
  LoginedNode back;
  // Read returns an error value, so false means success. Equal text after a second write shows
  // that the flattened keys found their way back into both records.
  ASSERT_FALSE(jsonx::Read(jsonx::Write(ln), back));
  EXPECT_EQ(jsonx::Write(back), jsonx::Write(ln));
}

TEST(VymodelGolden, ConversationsAndResults) {
  Conversation c;
  c.nodeId = "n";
  c.convType = 100;
  c.convId = "c";
  c.extProp = {{"k", "v"}};
  // Flags such as isPinned are written even when false, while unset fields such as showName and
  // groupRole are left out.
  EXPECT_EQ(jsonx::Write(c),
            R"({"nodeId":"n","convType":100,"convId":"c","avatar":{"providerId":"","objectKey":""},)"
            R"("isPinned":false,"recvOpt":0,"blockInput":false,"isWaitDelete":false,"isWaitDisband":false,)"
            R"("extProp":{"k":"v"}})");
  SetConversationsReq req;
  req.convId = "c";
  // Zero is a value here, not an absent field, so it has to appear in the text.
  req.isPinned = 0;
  EXPECT_EQ(jsonx::Write(req), R"({"convId":"c","convType":0,"isPinned":0})");
  // Absent non-optional lists and records are null.
  EXPECT_EQ(jsonx::Write(SetConversationsResp{}), R"({"conversation":null})");
  // The msgs list differs from the lists that write null: when empty it is still an array.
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
  // Raw JSON is copied as it stands. The space before the colon and the digits 1.50 would be lost
  // if it were parsed and written again.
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
  // The first string alone leaves the avatar empty, and the other two make it non-empty without
  // the first.
  EXPECT_TRUE((AvatarRef{"o1", "", ""}.IsEmpty()));
  EXPECT_FALSE((AvatarRef{"", "p", "k"}.IsEmpty()));
  // The key is the trimmed space, the type and the id, in that order, although the initialiser
  // lists the id before the type.
  EXPECT_EQ((ConvIdentity{" s1 ", "g7", 101}.Key()), "s1|101|g7");
  ConvVO vo;
  vo.convType = 100;
  vo.convId = "c";
  // An empty space keeps its bar, so the parts stay in the same positions.
  EXPECT_EQ(vo.Key(), "|100|c");
  EXPECT_TRUE((LatestLoginInfo{"n", "e@x", "pw", 2, false}.IsValid()));
  EXPECT_FALSE((LatestLoginInfo{"n", "e@x", "pw", 4, false}.IsValid()));
  EXPECT_FALSE((LatestLoginInfo{"n", " ", "pw", 1, false}.IsValid()));
}

TEST(VymodelHelpers, CustomSummary) {
  // The fallback depends on the current language, so the language is set first and the text looked
  // up.
  i18n::SetCurrentLanguage("en-US");
  const std::string fallback = i18n::T("msg_new_fallback");
  EXPECT_EQ(ResolveCustomSummary(nullptr), fallback);
  // The blank summary is skipped, then the one in customData because it is a number. The title
  // comes next, before desc, and is trimmed.
  CustomElem e{"c", "  ", jsonx::Raw{R"({"summary":5,"title":"  Hi  ","desc":"d"})"}};
  EXPECT_EQ(ResolveCustomSummary(&e), "Hi");
  e.customData.text = "[1]";
  // An array has no fields to look in, so the fallback is used.
  EXPECT_EQ(ResolveCustomSummary(&e), fallback);
  e.summary = std::string(30, 'a') + "\xF0\x9F\x98\x80";  // 31 code points
  EXPECT_EQ(ResolveCustomSummary(&e), std::string(30, 'a'));
  // The limit is 30 code points, not bytes. These 29 letters, one emoji and b make 31 points in 34
  // bytes; the cut drops b and keeps the four bytes of the emoji whole.
  e.summary = std::string(29, 'a') + "\xF0\x9F\x98\x80" + "b";
  EXPECT_EQ(ResolveCustomSummary(&e), std::string(29, 'a') + "\xF0\x9F\x98\x80");
}

TEST(VymodelHelpers, GroupRoles) {
  // The relation is JSON text inside a JSON string, so it is decoded twice, and the ids in it are
  // trimmed before comparing.
  const std::string ext = R"({"groupRelation":"{\"owner\":\" u1 \",\"admins\":[\" u2 \"]}","x":"y"})";
  EXPECT_EQ(RoleFromConvExt("u2", ext), kRoleAdmin);
  EXPECT_EQ(RoleFromConvExt("u1", ext), kRoleOwner);
  EXPECT_EQ(RoleFromConvExt("u3", ext), kRoleMember);
  // A blank account and unreadable text give the member role, the same answer as for an account
  // that is not listed.
  EXPECT_EQ(RoleFromConvExt(" ", ext), kRoleMember);
  EXPECT_EQ(RoleFromConvExt("u1", "not json"), kRoleMember);
  // A relation counts as found when it has an owner that is not blank or at least one admin.
  EXPECT_FALSE(ParseGroupRelationRaw(R"({"owner":" ","admins":[]})").found);
  EXPECT_TRUE(ParseGroupRelationRaw(R"({"admins":["a"]})").found);
}

TEST(VymodelActions, TolerantDecodingAndSanitising) {
  // A value that is not a list, an empty range and a start that is not a number leave no action.
  // Type 5 becomes 0, and so does type 2 with a blank url, though its content stays. Overlapping
  // ranges such as 0 to 2 and 1 to 4 are both kept.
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
    // The trans field comes after the odd value, so reading has to carry on past it. Being false,
    // it is not written back.
    auto err = jsonx::Read(std::string(R"({"text":"t","actions":)") + c.actions + ",\"trans\":false}", t);
    EXPECT_FALSE(err) << c.actions;
    EXPECT_EQ(jsonx::Write(t), c.want) << c.actions;
  }
}

TEST(VymodelActions, ClampCountsUtf16Units) {
  // The emoji is one code point and four bytes but two UTF-16 units. The range -2 to 10 therefore
  // becomes 0 to 2, and 5 to 9 lies past the end and is dropped.
  ActionList in{{TextAction{-2, 10, 2, {}}, TextAction{5, 9, 0, {}}}};
  ActionList out = ClampActions("\xF0\x9F\x98\x80", in);  // one emoji outside the basic plane
  ASSERT_EQ(out.items.size(), 1u);
  EXPECT_EQ(out.items[0].start, 0);
  EXPECT_EQ(out.items[0].end, 2);
  // Clamping leaves the type at 2 although there is no url; that rule belongs to reading.
  EXPECT_EQ(out.items[0].type, 2);
  EXPECT_TRUE(ClampActions("", in).empty());
}


// A result page builds each message's tree straight from the message: for every kind of message
// the tree, and the answer text written from it, are what decoding the message's text gives.
TEST(VymodelTrees, EveryMessageKindBuildsItsDecodedTree) {
  // Fills the common fields with values that are not defaults. The sender ends in a byte that is
  // not valid UTF-8: Write must repair it or the parse would fail, and ToTree must repair it in
  // the same way.
  auto base = [](int16_t elemType) {
    Message m;
    m.msgId = "m-" + std::to_string(elemType);
    m.nodeId = "n1";
    m.spaceId = "s1";
    m.convId = "c1";
    m.convType = 2;
    m.timestamp = 1700000000123;
    m.sender = "u\xff";
    m.tSeq = 42;
    m.uiSeq = 7;
    m.status = 2;
    m.isSelf = true;
    m.elemType = elemType;
    m.senderAvatar = {"o", "p", "k"};
    m.clientTime = -1;
    return m;
  };
  ActionList actions{{TextAction{0, 3, 2, {{"url", "https://a.example/?x=<1>"}, {"n", 5}}}}};
  std::vector<std::pair<const char*, Message>> kinds;
  {
    auto m = base(101);
    m.textElem = TextElem{};
    m.textElem->text = "hello \u2028 <b>";
    m.textElem->actions = actions;
    m.textElem->origin = TextOrigin{"orig", actions, "[]"};
    m.textElem->i18nActions = {I18nAction{"n", "t", "", "u"}};
    m.textElem->refMessage = base(102);
    m.atUserList = "u2";
    kinds.emplace_back("text", std::move(m));
  }
  {
    auto m = base(1501);
    m.tipsElem = TipsElem{"tip", actions, "src", 99};
    kinds.emplace_back("tips", std::move(m));
  }
  {
    auto m = base(1400);
    m.noticeElem = NoticeElem{"notice", true};
    kinds.emplace_back("notice", std::move(m));
  }
  {
    auto m = base(110);
    // The raw text has to be decoded into the tree, with its keys out of order, its exponent
    // number and its null, and not stored as a string.
    m.customElem = CustomElem{"id", "sum", jsonx::Raw{R"({"b":[1,2.5e3,null],"a":"x"})"}};
    kinds.emplace_back("custom", std::move(m));
  }
  {
    auto m = base(105);
    m.fileElem = FileElem{"f.pdf", 12, "o", "p", "md5", "", "/tmp/f"};
    kinds.emplace_back("file", std::move(m));
  }
  {
    auto m = base(17);
    m.folderElem = FolderElem{"dir", 0, "o", "p", "", "path", ""};
    kinds.emplace_back("folder", std::move(m));
  }
  {
    auto m = base(102);
    m.imageElem = ImageElem{};
    m.imageElem->thumbImage = Image{"o", "p", "k", "md5", 1, 10, 20, 30, "", "url", "jpg", "fk"};
    // An image that is present but empty, beside a full one, checks that both paths leave out the
    // same fields.
    m.imageElem->originImage = Image{};
    kinds.emplace_back("picture", std::move(m));
  }
  {
    auto m = base(103);
    m.soundElem = SoundElem{"p", "o", "pr", "md5", 3, 400, "u"};
    kinds.emplace_back("sound", std::move(m));
  }
  {
    auto m = base(104);
    m.videoElem = VideoElem{"vp", "sp", 1, 2, 3, 4, 5, "mp4", "vo", "co", "vpr", "cpr", "ck", "vm", "cm"};
    kinds.emplace_back("video", std::move(m));
  }
  {
    auto m = base(109);
    // The tree takes the doubles directly while the other side goes through text, so the written
    // digits must read back as exactly the same doubles.
    m.locationElem = LocationElem{"t", "d", 116.397128, -39.916527};
    kinds.emplace_back("location", std::move(m));
  }
  {
    auto m = base(114);
    m.refElem = RefElem{};
    m.refElem->text = "re";
    m.refElem->refMessage = base(101);
    m.translateItem = TranslateItem{1, "t", "o", "", "en", "en", "zh", "e", -5};
    m.prompt = Prompt{"p", "key", actions};
    m.groupRole = 2;
    m.peerRead = 1;
    kinds.emplace_back("reply, translated, with a prompt", std::move(m));
  }
  for (const auto& [what, m] : kinds) {
    const nlohmann::json decoded = nlohmann::json::parse(jsonx::Write(m));
    const nlohmann::json built = jsonx::ToTree(m);
    EXPECT_EQ(built, decoded) << what;
    // nlohmann's comparison treats the integer 2 and the floating 2.0 as equal, so the texts are
    // compared as well.
    EXPECT_EQ(jsonx::Dump(built), jsonx::Dump(decoded)) << what;
  }
}

// A name result builds its conversation's tree the same way: bare, full, and with texts that need
// repair, the tree and its text are what decoding the conversation's text gives.
TEST(VymodelTrees, AConversationBuildsItsDecodedTree) {
  std::vector<std::pair<const char*, Conversation>> cases;
  {
    Conversation c;
    c.nodeId = "n1";
    c.convType = 100;
    c.convId = "c1";
    cases.emplace_back("bare", std::move(c));
  }
  {
    Conversation c;
    c.nodeId = "n1";
    c.spaceId = "s1";
    c.convType = 101;
    c.convId = "g1";
    c.showName = "Team \u2028 <b>";
    c.originName = "origin";
    c.avatar = {"o", "p", "k"};
    c.draftTextMsg = "draft";
    c.isPinned = true;
    c.recvOpt = 2;
    c.blockInput = true;
    c.blockInputMsg = "muted";
    c.isWaitDelete = true;
    c.isWaitDisband = true;
    c.groupRole = -3;
    c.isManager = true;
    c.groupNickname = "nick";
    // Keys out of order and an empty key check that both paths treat the map alike.
    c.extProp = {{"b", "2"}, {"a", "1"}, {"", ""}};
    cases.emplace_back("every field", std::move(c));
  }
  {
    Conversation c;
    // The bad bytes cover three cases: one that can't occur in UTF-8, a lead byte with nothing
    // after it, and a three-byte character cut after two. The map below has them in a key as well
    // as in a value.
    c.nodeId = "n\xff";
    c.convId = "c\xc3";
    c.showName = "bad \xe2\x82";
    c.avatar = {"", "p", ""};
    c.extProp = {{"k\xff", "v\xff"}};
    cases.emplace_back("invalid UTF-8", std::move(c));
  }
  for (const auto& [what, c] : cases) {
    const nlohmann::json decoded = nlohmann::json::parse(jsonx::Write(c));
    const nlohmann::json built = jsonx::ToTree(c);
    EXPECT_EQ(built, decoded) << what;
    EXPECT_EQ(jsonx::Dump(built), jsonx::Dump(decoded)) << what;
  }
}

}  // namespace
}  // namespace pc::vymodel
