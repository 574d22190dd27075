// The friend request and friendship calls through the loaded library: what reaches the platform,
// what the host is answered, and the local steps after a success (the friend list refresh, the
// wiped single chat, the chat shown again).
#include <sstream>

#include "friends_host.h"
#include "tools/devnode/member_setting_routes.h"

namespace pc::hostsim {
namespace {

using json = nlohmann::json;

class FriendCallsThroughTheLibrary : public FriendsThroughTheLibrary {
 protected:
  static void SetUpTestSuite() {
    FriendsThroughTheLibrary::SetUpTestSuite();
    if (host && host->setupError().empty()) {
      settingUpdates = new devnode::MemberSettingUpdateRoutes(host->node().platform().routes(), host->node().auth());
    }
  }
  static void TearDownTestSuite() {
    FriendsThroughTheLibrary::TearDownTestSuite();  // stops the node first
    delete settingUpdates;
    settingUpdates = nullptr;
  }

  // The call in the friends' space; the answer's data decoded (discarded when it is no JSON).
  static json CallOk(const std::string& name, json params, const std::string& tId = "t-frd") {
    params["spaceId"] = kFrdSpace;
    const Envelope e = Call(name, params, tId);
    EXPECT_EQ(e.code(), 0) << name << ": " << e.text;
    return json::parse(e.data(), nullptr, false);
  }
  static json LastBody(const std::string& route) {
    const auto bodies = frdCalls->Bodies(route);
    return bodies.empty() ? json() : bodies.back();
  }
  // The friend list request bodies after the first `from`.
  static std::vector<json> FriendListBodiesFrom(size_t from) {
    const auto all = friends->Bodies();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }
  static bool AnIncrementArrivedAfter(size_t from) {
    for (const auto& b : FriendListBodiesFrom(from)) {
      if (b.value("baseline", int64_t{0}) > 0) return true;
    }
    return false;
  }
  // The friends' space shows 25 friends at baseline 1000; the memory holds the first page of 20.
  static void LoadTwentyOfTwentyFive() {
    friends->SetFriends(kFrdSpace, Rows("f", 25), 1000);
    Load();
    ASSERT_TRUE(WaitFrd(Op("reset")));
  }
  // A chat of the friends' space with one message from the peer.
  static void ChatWithOneMessage(const std::string& peer) {
    Detail(peer, "Chat " + peer);
    Notice("friend_added", {{"accountIds", json::array({kFrdAccount, peer})}});
    ASSERT_TRUE(WaitChat(peer, [](const StoredConversation&) { return true; })) << peer;
    PushFrdPeerText(peer, "m-" + peer);
    ASSERT_TRUE(SignedInHost::WaitUntil([&] { return FrdStoredMessages(peer) == 1; })) << peer;
  }
  // The joined-space record holds the friends' space with this own member setting.
  static void JoinedWithSetting(const json& setting) {
    const json list = json::array({{{"spaceId", kFrdSpace}, {"name", "Friends"},
                                    {"spaceMember", {{"nickname", ""}, {"setting", setting}}}}});
    host->node().platform().routes().Script(
        "POST", "/platform/node/joinedSpaceList",
        {.body = json{{"code", 0}, {"data", {{"main", {{"name", "Home"}}}, {"list", list}}}}.dump()});
    const Envelope e = Call("NodeJoinedSpaceList", json::object(), "t-joined");
    ASSERT_EQ(e.code(), 0) << e.text;
  }
  // The own member setting of the friends' space in the joined-space record.
  static json CachedSetting() {
    const json cache =
        json::parse(host->lib().CallSync("GetJoinedSpaceCache", "{}", host->Ctx("t-cache").c_str()), nullptr, false);
    for (const auto& item : cache.value("list", json::array())) {
      if (item.value("spaceId", "") == kFrdSpace) return item.value("spaceMember", json::object()).value("setting", json());
    }
    return nullptr;
  }

  static inline devnode::MemberSettingUpdateRoutes* settingUpdates = nullptr;
};

// Bad arguments are refused with 50110 before anything is sent; undecodable parameters are
// reported as an error and send nothing either.
TEST_F(FriendCallsThroughTheLibrary, RefusedCallsSendNothing) {
  const struct {
    const char* name;
    const char* call;
    json params;
    int64_t code;
  } cases[] = {
      {"a request to oneself", "FrdApply", {{"spaceId", kFrdSpace}, {"accountFriendId", kFrdAccount}}, 50110},
      {"a request to nobody", "FrdApply", {{"spaceId", kFrdSpace}, {"msg", "hi"}}, 50110},
      {"a request without a space", "FrdApply", {{"accountFriendId", "p-1"}}, 50110},
      {"agreeing to nobody", "FrdAgreeApply", {{"spaceId", kFrdSpace}, {"remark", "r"}}, 50110},
      {"rejecting nobody", "FrdRejectApply", {{"spaceId", kFrdSpace}}, 50110},
      {"ending no friendship", "FrdRemoveRelation", {{"spaceId", kFrdSpace}, {"joinBlackList", true}}, 50110},
      {"a remark for nobody", "FrdUpdateRemark", {{"spaceId", kFrdSpace}, {"remark", "r"}}, 50110},
      {"a request page without a space", "FrdGetApplyResult", {{"pageSize", 5}}, 50110},
      {"a type that is no number", "FrdApply", {{"spaceId", kFrdSpace}, {"accountFriendId", "p-1"}, {"type", "x"}},
       50999},
      {"a page size that is no number", "FrdGetApplyResult", {{"spaceId", kFrdSpace}, {"pageSize", "many"}}, 50999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Envelope e = Call(c.call, c.params, "t-refused");
    EXPECT_EQ(e.code(), c.code) << e.text;
    if (c.code == 50110) {
      EXPECT_EQ(e.strCode(), "err_args") << e.text;
    }
  }
  EXPECT_EQ(frdCalls->Count(), 0u);
}

// A request sends the trimmed text and remark, or the greeting with the own account's name when the
// text is blank; it answers whether the two are friends at once, false for any answer that does not
// say so.
TEST_F(FriendCallsThroughTheLibrary, ARequestSendsItsTextOrTheGreetingAndAnswersWhetherFriendsAtOnce) {
  EXPECT_EQ(CallOk("FrdApply", {{"nodeId", "ignored"}, {"accountFriendId", "p-1"}, {"msg", "  hello there "},
                                {"remark", " Bob "}, {"type", 3}, {"sourceData", {{"from", "qr"}}}}),
            json(false))
      << "no data";
  EXPECT_EQ(LastBody("apply"),
            (json{{"toAccountId", "p-1"}, {"reqMsg", "hello there"}, {"remark", "Bob"}, {"spaceId", kFrdSpace}}));

  CallOk("FrdApply", {{"accountFriendId", "p-2"}, {"msg", " \t "}});
  EXPECT_EQ(LastBody("apply").value("reqMsg", ""), std::string("Hi, I'm ") + kFrdAccount);
  EXPECT_EQ(LastBody("apply").value("remark", "?"), "");

  const struct {
    const char* name;
    std::optional<json> data;
    bool became;
  } answers[] = {
      {"becameFriend true", json{{"becameFriend", true}}, true},
      {"becameFriend false", json{{"becameFriend", false}}, false},
      {"null data", json(nullptr), false},
      {"a text flag", json{{"becameFriend", "true"}}, false},
      {"a list", json::array({true}), false},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    frdCalls->SetData("apply", a.data);
    EXPECT_EQ(CallOk("FrdApply", {{"accountFriendId", "p-3"}, {"msg", "hi"}}), json(a.became));
  }
}

// A platform refusal reaches the host with the server's code and string code, and no local step runs:
// the chat of a friendship the platform did not end keeps its messages.
TEST_F(FriendCallsThroughTheLibrary, APlatformRefusalIsAnsweredAndLeavesTheChat) {
  ChatWithOneMessage("p-kept");
  host->node().platform().routes().Script(
      "POST", devnode::FriendCallRoutes::Path("delete"),
      {.body = R"({"code":30012,"strCode":"FRIEND_NOT_FOUND","message":"no such friend"})"});
  const Envelope e = Call("FrdRemoveRelation",
                          {{"spaceId", kFrdSpace}, {"accountFriendId", "p-kept"}, {"joinBlackList", true}}, "t-refusal");
  EXPECT_EQ(e.code(), 30012) << e.text;
  EXPECT_EQ(e.strCode(), "FRIEND_NOT_FOUND") << e.text;
  EXPECT_EQ(FrdStoredMessages("p-kept"), 1u) << "the wipe runs before the answer, so it would show by now";
}

// Ending a friendship with the blacklist flag sends addToBlack true and wipes the single chat: its
// messages go and it leaves the folder pages.
TEST_F(FriendCallsThroughTheLibrary, EndingAFriendshipWipesTheChat) {
  ChatWithOneMessage("p-gone");
  EXPECT_EQ(CallOk("FrdRemoveRelation", {{"accountFriendId", "p-gone"}, {"joinBlackList", true}}),
            (json{{"ok", true}}));
  EXPECT_EQ(LastBody("delete"), (json{{"friendAccountId", "p-gone"}, {"addToBlack", true}, {"spaceId", kFrdSpace}}));
  EXPECT_EQ(FrdStoredMessages("p-gone"), 0u);
  EXPECT_TRUE(FrdChatLeftThePages("p-gone"));

  CallOk("FrdRemoveRelation", {{"accountFriendId", "p-other"}});
  EXPECT_EQ(LastBody("delete").value("addToBlack", true), false);
}

// A new remark goes as typed, and the friend's chat is shown again with it.
TEST_F(FriendCallsThroughTheLibrary, ARemarkGoesAsTypedAndTheChatIsShownAgain) {
  ChatWithOneMessage("p-rem");
  EXPECT_EQ(CallOk("FrdUpdateRemark", {{"accountFriendId", "p-rem"}, {"remark", " Best friend "}}, "t-remark"),
            (json{{"ok", true}}));
  EXPECT_EQ(LastBody("remarkUpdate"),
            (json{{"friendAccountId", "p-rem"}, {"remark", " Best friend "}, {"spaceId", kFrdSpace}}));
  // The chat is shown again by this call (its task id), not only by the notice that made it.
  EXPECT_TRUE(SignedInHost::WaitUntil([] {
    std::istringstream lines(host->LogText());
    for (std::string line; std::getline(lines, line);) {
      if (line.find("notifyConversationDisplayChanged scene=100 convId=p-rem") != std::string::npos &&
          line.find(R"("tid":"t-remark")") != std::string::npos) {
        return true;
      }
    }
    return false;
  }));
}

// Agreeing sends the remark untouched and refreshes the friend list from its baseline.
TEST_F(FriendCallsThroughTheLibrary, AgreeingRefreshesTheFriendList) {
  LoadTwentyOfTwentyFive();
  const size_t before = friends->Count();
  // A refresh starts only when no pull of the space runs; the first page's pull ends just after
  // its event, so the call is repeated until an increment arrives.
  EXPECT_TRUE(SignedInHost::WaitUntil([&] {
    CallOk("FrdAgreeApply", {{"accountFriendId", "p-req"}, {"groupId", "g-unused"}, {"remark", " Pal "}});
    return AnIncrementArrivedAfter(before);
  }));
  EXPECT_EQ(LastBody("respond"),
            (json{{"fromAccountId", "p-req"}, {"agree", true}, {"remark", " Pal "}, {"spaceId", kFrdSpace}}));
  for (const auto& b : FriendListBodiesFrom(before)) EXPECT_EQ(b.value("baseline", int64_t{0}), 1000) << b;
}

// Rejecting starts no friend list pull: with the node holding friend list answers, a pull started
// by the rejection would stay in flight and no "show more" could start after it.
TEST_F(FriendCallsThroughTheLibrary, RejectingLeavesTheFriendListAlone) {
  LoadTwentyOfTwentyFive();
  const size_t before = friends->Count();
  friends->Hold();
  EXPECT_EQ(CallOk("FrdRejectApply", {{"accountFriendId", "p-req"}, {"remark", " no "}}), (json{{"ok", true}}));
  EXPECT_EQ(LastBody("respond"),
            (json{{"fromAccountId", "p-req"}, {"agree", false}, {"remark", " no "}, {"spaceId", kFrdSpace}}));
  // Waits out the first page's pull, whose end follows its event.
  EXPECT_TRUE(SignedInHost::WaitUntil([] { return ScrollOlder(Id("f", 19)); }));
  friends->Release();
  EXPECT_FALSE(AnIncrementArrivedAfter(before));
}

// Deleting a request record sends only the ids it is given: none gives a body of only the space.
TEST_F(FriendCallsThroughTheLibrary, DeletingARequestRecordSendsOnlyTheIdsItHas) {
  EXPECT_EQ(CallOk("FrdDeleteApplyInfo", {{"applyId", "a-1"}, {"applyType", 0}}), (json{{"ok", true}}));
  EXPECT_EQ(LastBody("applyDelete"), (json{{"spaceId", kFrdSpace}}));
  CallOk("FrdDeleteApplyInfo", {{"fromAccountId", "p-from"}, {"toAccountId", "p-to"}});
  EXPECT_EQ(LastBody("applyDelete"),
            (json{{"fromAccountId", "p-from"}, {"toAccountId", "p-to"}, {"spaceId", kFrdSpace}}));
  CallOk("FrdDeleteApplyInfo", {{"toAccountId", "p-to"}});
  EXPECT_EQ(LastBody("applyDelete"), (json{{"toAccountId", "p-to"}, {"spaceId", kFrdSpace}}));
}

// The request page: the cursor and direction as given, 20 rows when the host asks for none, the rows
// in answer order in the host's form (a row without a friend id left out), whichever of the two
// places the platform puts them in.
TEST_F(FriendCallsThroughTheLibrary, TheRequestPageMapsTheRowsInEitherPlace) {
  const json rows = json::array({
      {{"applyId", "a-1"},
       {"accountFriendId", "p-full"},
       {"accountFriendName", "Full Name"},
       {"nickname", "nick"},
       {"msg", "let's talk"},
       {"handleResult", 1},
       {"avatar", {{"providerId", "pv"}, {"objectKey", "k-full"}}},
       {"sentByMe", true},
       {"canRespond", "1"},
       {"updatedAt", 1700},
       {"createTime", 5}},
      {{"accountFriendName", "No Id"}, {"msg", "dropped"}},
      {{"accountFriendID", "p-old"}, {"nickname", "Old Nick"}, {"reqMsg", "old text"}, {"HandleResult", "2"},
       {"updatedAt", 0}, {"createTime", 1234}},
  });
  frdCalls->SetApplyList(rows, /*topLevel=*/false, /*hasMore=*/true, "c-next");
  const json page = CallOk("FrdGetApplyResult", {{"nodeId", "ignored"}, {"pageSize", 0}, {"cursor", "c-1"},
                                                 {"direction", "older"}});
  EXPECT_EQ(LastBody("apply_list"),
            (json{{"lastCursor", "c-1"}, {"limit", 20}, {"direction", "older"}, {"spaceId", kFrdSpace}}));
  const json want{
      {"listInNodeId", "n1"},
      {"resultData",
       {{{"applyId", "a-1"},
         {"applyType", 0},
         {"nodeId", "n1"},
         {"msg", "let's talk"},
         {"handleResult", 1},
         {"accountFriendId", "p-full"},
         {"accountFriendName", "Full Name"},
         {"accountFriendAvatar", {{"providerId", "pv"}, {"objectKey", "k-full"}}},
         {"sentByMe", true},
         {"canRespond", true},
         {"updatedAt", 1700}},
        {{"applyId", "p-old"},
         {"applyType", 0},
         {"nodeId", "n1"},
         {"msg", "old text"},
         {"handleResult", 2},
         {"accountFriendId", "p-old"},
         {"accountFriendName", "Old Nick"},
         {"accountFriendAvatar", nullptr},
         {"sentByMe", false},
         {"canRespond", false},
         {"updatedAt", 1234}}}},
      {"hasMore", true},
      {"cursor", "c-next"},
      {"convUnique", {{"nodeId", "n1"}, {"convType", 201}, {"convId", ""}}},
  };
  EXPECT_EQ(page, want);

  frdCalls->SetApplyList(json::array({{{"accountFriendId", "p-top"}}}), /*topLevel=*/true);
  const json top = CallOk("FrdGetApplyResult", {{"pageSize", 5}});
  EXPECT_EQ(LastBody("apply_list").value("limit", 0), 5);
  ASSERT_EQ(top["resultData"].size(), 1u) << top;
  EXPECT_EQ(top["resultData"][0]["accountFriendId"], "p-top");
  EXPECT_EQ(top["resultData"][0]["accountFriendName"], "p-top") << "the friend id when no name is given";
  EXPECT_EQ(top["hasMore"], false);
}

// Switching the approval sends the flag as the platform's friendNeedVerify and, once the platform
// took it, patches the cached own setting of the space, keeping its other keys; a refusal leaves
// the cached setting as it was.
TEST_F(FriendCallsThroughTheLibrary, TheApprovalSwitchPatchesTheCachedSettingOnceThePlatformTookIt) {
  JoinedWithSetting({{"friendNeedVerify", true}, {"allowAddByInviteCode", "1"}});
  ASSERT_EQ(CachedSetting(), (json{{"friendNeedVerify", true}, {"allowAddByInviteCode", "1"}}));

  EXPECT_EQ(CallOk("FrdSetAddVerify", {{"nodeId", "ignored"}, {"friendAddVerify", false}}, "t-verify"),
            (json{{"ok", true}}));
  ASSERT_EQ(settingUpdates->Bodies().size(), 1u);
  EXPECT_EQ(settingUpdates->Bodies().back(), (json{{"friendNeedVerify", false}, {"spaceId", kFrdSpace}}));
  EXPECT_EQ(CachedSetting(), (json{{"friendNeedVerify", false}, {"allowAddByInviteCode", "1"}}));
  EXPECT_TRUE(SignedInHost::WaitUntil([] {
    return host->LogText().find("accountExtProp FrdSetAddVerify ok, local setting patched tag=accountExtProp "
                                "phase=setting_write_local_patch tId=t-verify spaceId=" +
                                std::string(kFrdSpace) + " friendAddVerify=false") != std::string::npos;
  }));

  settingUpdates->Refuse(30031);
  const Envelope e = Call("FrdSetAddVerify", {{"spaceId", kFrdSpace}, {"friendAddVerify", true}}, "t-refused");
  EXPECT_EQ(e.code(), 30031) << e.text;
  EXPECT_EQ(e.strCode(), "SETTING_REFUSED") << e.text;
  EXPECT_EQ(settingUpdates->Bodies().size(), 2u);
  EXPECT_EQ(CachedSetting(), (json{{"friendNeedVerify", false}, {"allowAddByInviteCode", "1"}}));
}

}  // namespace
}  // namespace pc::hostsim
