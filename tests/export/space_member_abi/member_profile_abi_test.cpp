// Another member's profile through the loaded library: the request and the decoded answer, and the
// profile pushed into the relation cache, the visible single chat and the group's sender profile.
#include "space_member_host.h"

namespace pc::hostsim {
namespace {

class MemberProfiles : public SpaceMemberHost {
 protected:
  static void SetUpTestSuite() { StartOn("darwin"); }

  static Envelope Profile(const Json& params, const std::string& tId = "t-profile") {
    return Call("SpaceGetMemberProfileInfo", params, tId);
  }
  static size_t MemberEventsOf(const std::string& accountId) {
    size_t n = 0;
    for (const auto& e : host->Events("OnGroupMemberChanged")) n += e.data().find(accountId) != std::string::npos;
    return n;
  }
};

// The body names the group "default" when the host gives none; the answer gets the node, loses the
// role-mark keys and carries the found avatar as `accountAvatar`; a null answer is 50125 and a
// blank account 50110 without a request.
TEST_F(MemberProfiles, TheProfileCallSendsDefaultAndShapesTheAnswer) {
  profiles->SetProfile("peer-p", {{"accountId", "peer-p"},
                                  {"nickname", "Pea"},
                                  {"roleMarkColor", "#fff"},
                                  {"roleMarkShow", true},
                                  {"roleMarkText", "Boss"},
                                  {"avatar", {{"providerId", "pv"}, {"objectKey", "k-pea"}}}});
  const Envelope e = Profile({{"nodeId", "x"}, {"spaceId", "main"}, {"accountId", "peer-p"}, {"applyId", " a-1 "},
                              {"applyType", 2}});
  ASSERT_EQ(e.code(), 0) << e.text;
  ASSERT_EQ(profiles->Count(), 1u);
  EXPECT_EQ(profiles->Bodies().back(), (Json{{"accountId", "peer-p"}, {"groupId", "default"}, {"fromBiz", 0},
                                             {"applyId", "a-1"}, {"applyType", 2}, {"spaceId", "main"}}));
  EXPECT_EQ(Data(e), (Json{{"accountId", "peer-p"},
                           {"nickname", "Pea"},
                           {"groupId", "default"},
                           {"nodeId", "n1"},
                           {"avatar", {{"providerId", "pv"}, {"objectKey", "k-pea"}}},
                           {"accountAvatar", {{"providerId", "pv"}, {"objectKey", "k-pea"}}}}));

  profiles->SetNullData(true);
  EXPECT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-p"}}).code(), 50125);
  profiles->SetNullData(false);
  EXPECT_EQ(Profile({{"spaceId", "main"}, {"accountId", "  "}}).code(), 50110);
  profiles->Refuse(7041);
  EXPECT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-p"}}).code(), 7041);
  profiles->Refuse(0);
  EXPECT_EQ(profiles->Count(), 3u);
}

// With group "default" (any case) the profile reaches the cache and the single chat but no sender
// profile and no member event; an empty remark clears the cached one, an empty nickname and avatar
// keep theirs.
TEST_F(MemberProfiles, ADefaultGroupProfileUpdatesCacheAndChatOnly) {
  PushText(100, "peer-c", "peer-c", "m-c1", "Chat C");
  profiles->SetProfile("peer-c", {{"accountId", " peer-c "},
                                  {"accountNick", "Cee"},
                                  {"remark", " Friend C "},
                                  {"avatar", {{"providerId", "pv"}, {"objectKey", "k-cee"}}}});
  ASSERT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-c"}, {"groupId", "DeFault"}}).code(), 0);
  EXPECT_EQ(RelationRow("peer-c"), (Rows{{"Friend C", "Cee", "k-cee"}}));
  ASSERT_TRUE(SignedInHost::WaitUntil([] {
    const auto chat = ReadStoredConversation(*host, 100, "peer-c");
    return chat && chat->showName == "Friend C" && chat->avatar.find("k-cee") != std::string::npos;
  })) << "the chat shows the remark and the avatar";

  profiles->SetProfile("peer-c", {{"accountId", "peer-c"}, {"nickname", ""}, {"remark", ""}});
  ASSERT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-c"}}).code(), 0);
  EXPECT_EQ(RelationRow("peer-c"), (Rows{{"", "Cee", "k-cee"}}));
  EXPECT_EQ(MemberEventsOf("peer-c"), 0u) << "no group was named";
}

// A group profile stores the sender profile and raises the member event; the group's list item is
// shown again only when the account sent the group's last message and its name changed.
TEST_F(MemberProfiles, AGroupProfileRefreshesTheItemOnlyForTheLastSendersNewName) {
  PushText(101, "grp-a", "peer-g", "m-ga", "Group A", "Old Gee");
  PushText(101, "grp-b", "peer-z", "m-gb", "Group B", "Zed");
  const std::string refreshedA = "notifyConversationDisplayChanged scene=101 convId=grp-a ";
  const std::string refreshedB = "notifyConversationDisplayChanged scene=101 convId=grp-b ";
  const size_t beforeA = LogCount(refreshedA);
  const size_t beforeB = LogCount(refreshedB);

  profiles->SetProfile("peer-g", {{"accountId", "peer-g"}, {"nickname", "Gee"}, {"groupNick", "Gee in group"}});
  ASSERT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-g"}, {"groupId", "grp-b"}}).code(), 0);
  ASSERT_TRUE(host->WaitForEventWhere("OnGroupMemberChanged", [](const Envelope& e) {
    return e.data().find("grp-b") != std::string::npos && e.data().find("peer-g") != std::string::npos;
  })) << "a profile new to the group is stored and told";

  ASSERT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-g"}, {"groupId", "grp-a"}}).code(), 0);
  const auto event = host->WaitForEventWhere("OnGroupMemberChanged", [](const Envelope& e) {
    return e.data().find("grp-a") != std::string::npos && e.data().find("Gee in group") != std::string::npos;
  });
  ASSERT_TRUE(event.has_value());
  ASSERT_TRUE(LogReaches(refreshedA, beforeA + 1)) << "peer-g sent grp-a's last message under another name";
  EXPECT_EQ(LogCount(refreshedB), beforeB) << "peer-z sent grp-b's last message";

  // The same profile again changes nothing: no write, no event, no refresh.
  const size_t events = MemberEventsOf("peer-g");
  ASSERT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-g"}, {"groupId", "grp-a"}}).code(), 0);
  profiles->SetProfile("peer-g", {{"accountId", "peer-g"}, {"groupNick", "Gee renamed"}});
  ASSERT_EQ(Profile({{"spaceId", "main"}, {"accountId", "peer-g"}, {"groupId", "grp-a"}}).code(), 0);
  ASSERT_TRUE(host->WaitForEventWhere("OnGroupMemberChanged", [](const Envelope& e) {
    return e.data().find("Gee renamed") != std::string::npos;
  }));
  EXPECT_EQ(MemberEventsOf("peer-g"), events + 1) << "the unchanged profile raised nothing";
  EXPECT_TRUE(LogReaches(refreshedA, beforeA + 2));
}

}  // namespace
}  // namespace pc::hostsim
