// The own member settings of a space through the loaded library on a "darwin" client: the
// friend-adding view read from the cached setting or the platform, the invite-code switch, the
// notification switch of the client's platform, and received messages that no longer remind once
// the switch is off.
#include <thread>

#include "space_member_host.h"

namespace pc::hostsim {
namespace {

class MemberSettingsOnDarwin : public SpaceMemberHost {
 protected:
  static void SetUpTestSuite() { StartOn(" Darwin "); }
};

// A cached setting answers without a request (a missing friendNeedVerify reads true, a text "1"
// counts); an uncached one is read from the platform once, in the call's space, and cached.
TEST_F(MemberSettingsOnDarwin, ApplyFriendConfigReadsTheCachedSettingElseThePlatformOnce) {
  Joined(Json{{"name", "Home"}}, Json::array({SpaceWithSetting("s-cached", {{"allowAddByInviteCode", "1"}}),
                                              SpaceWithSetting("s-fetch", nullptr),
                                              SpaceWithSetting("s-refused", nullptr)}));
  const Envelope cached = Call("SpaceGetApplyFrdCfg", {{"nodeId", "ignored"}, {"spaceId", " s-cached "}});
  ASSERT_EQ(cached.code(), 0) << cached.text;
  EXPECT_EQ(Data(cached), (Json{{"nodeId", "n1"}, {"config", {{"addByFriendQrCode", true}, {"friendAddVerify", true}}}}));
  EXPECT_EQ(SettingReads(), 0u) << "a cached setting asks nothing";
  EXPECT_TRUE(LogReaches("SpaceGetApplyFrdCfg ok tag=accountExtProp phase=space_setting_read nodeId=n1 "
                         "spaceId=s-cached friendNeedVerify=true allowAddByInviteCode=true"));

  settings->SetSetting({{"friendNeedVerify", "0"}, {"allowAddByInviteCode", 1}, {"notifyWeb", false}});
  const Envelope fetched = Call("SpaceGetApplyFrdCfg", {{"spaceId", "s-fetch"}});
  ASSERT_EQ(fetched.code(), 0) << fetched.text;
  EXPECT_EQ(Data(fetched)["config"], (Json{{"addByFriendQrCode", true}, {"friendAddVerify", false}}));
  ASSERT_EQ(SettingReads(), 1u);
  EXPECT_EQ(LastSettingReadBody(), (Json{{"spaceId", "s-fetch"}}));
  EXPECT_EQ(CachedSetting("s-fetch"), (Json{{"friendNeedVerify", "0"}, {"allowAddByInviteCode", 1}, {"notifyWeb", false}}));
  EXPECT_EQ(Data(Call("SpaceGetApplyFrdCfg", {{"spaceId", "s-fetch"}})), Data(fetched));
  EXPECT_EQ(SettingReads(), 1u) << "the fetched setting was cached";

  settings->RefuseSetting(7031);
  const Envelope refused = Call("SpaceGetApplyFrdCfg", {{"spaceId", "s-refused"}}, "t-refused");
  EXPECT_EQ(refused.code(), 7031) << refused.text;
  EXPECT_TRUE(LogReaches("SpaceGetApplyFrdCfg load setting failed err="));
  EXPECT_TRUE(LogReaches("tId=t-refused nodeId=n1 spaceId=s-refused"));
  EXPECT_TRUE(CachedSetting("s-refused").is_null());
  settings->RefuseSetting(0);

  EXPECT_EQ(Call("SpaceGetApplyFrdCfg", {{"nodeId", "n1"}}).code(), 50110) << "no space";
}

// Only params.addByFriendQrCode is sent (leniently read); a patch without it, or no params, is
// refused before any request; the cached setting changes only after the platform accepted.
TEST_F(MemberSettingsOnDarwin, ModifyApplyFriendConfigSendsOnlyTheInviteCodeSwitch) {
  Joined(Json{{"name", "Home"}}, Json::array({SpaceWithSetting("s1", {{"friendNeedVerify", true}})}));
  struct Refusal {
    Json params;
    const char* why;
  };
  for (const Refusal& r : {Refusal{{{"spaceId", "s1"}, {"params", {{"friendAddVerify", false}}}}, "verify alone"},
                           Refusal{{{"spaceId", "s1"}}, "no params"},
                           Refusal{{{"spaceId", "s1"}, {"params", "addByFriendQrCode"}}, "params not an object"}}) {
    const Envelope e = Call("SpaceModifyApplyFrdCfg", r.params);
    EXPECT_EQ(e.code(), 50110) << r.why << " " << e.text;
  }
  EXPECT_EQ(updates->Count(), 0u);

  const Envelope ok =
      Call("SpaceModifyApplyFrdCfg", {{"spaceId", "s1"}, {"params", {{"addByFriendQrCode", "1"}, {"friendAddVerify", false}}}},
           "t-modify");
  ASSERT_EQ(ok.code(), 0) << ok.text;
  EXPECT_EQ(Data(ok), (Json{{"ok", true}}));
  ASSERT_EQ(updates->Count(), 1u);
  EXPECT_EQ(updates->Bodies().back(), (Json{{"allowAddByInviteCode", true}, {"spaceId", "s1"}}));
  EXPECT_EQ(CachedSetting("s1"), (Json{{"friendNeedVerify", true}, {"allowAddByInviteCode", true}}));
  EXPECT_TRUE(LogReaches("accountExtProp SpaceModifyApplyFrdCfg ok, local setting patched tag=accountExtProp "
                         "phase=setting_write_local_patch tId=t-modify spaceId=s1 patchKeys=1"));

  updates->Refuse(7032);
  const Envelope refused = Call("SpaceModifyApplyFrdCfg", {{"spaceId", "s1"}, {"params", {{"addByFriendQrCode", 0}}}});
  EXPECT_EQ(refused.code(), 7032) << refused.text;
  EXPECT_EQ(CachedSetting("s1")["allowAddByInviteCode"], true) << "a refused change leaves the cache";
  updates->Refuse(0);
}

// On "darwin" the switch is `notifyMacArm64`: `open` wins over `value`; the keys of the decoded
// parameters decide, not where a word appears in their text; a cached field answers without a
// request (only "1"/"true"/true/non-zero count), an uncached one is read, cached, and true when
// the platform's setting lacks it.
TEST_F(MemberSettingsOnDarwin, NoticeSwitchUsesTheMacFieldAndTheDecodedKeys) {
  Joined(Json{{"name", "Home"}}, Json::array({SpaceWithSetting("s1", {{"notifyWeb", true}}),
                                              SpaceWithSetting("s-yes", {{"notifyMacArm64", "yes"}}),
                                              SpaceWithSetting("s-read", nullptr),
                                              SpaceWithSetting("open", nullptr)}));
  const Envelope set = Call("SpaceSetMemberNoticeSwitchOpen", {{"spaceId", "s1"}, {"open", false}, {"value", true}});
  ASSERT_EQ(set.code(), 0) << set.text;
  EXPECT_EQ(Data(set), (Json{{"ok", true}}));
  ASSERT_EQ(updates->Count(), 1u);
  EXPECT_EQ(updates->Bodies().back(), (Json{{"notifyMacArm64", false}, {"spaceId", "s1"}}));
  EXPECT_EQ(CachedSetting("s1"), (Json{{"notifyWeb", true}, {"notifyMacArm64", false}}));

  // A space named "open" with only `value`: the value decides.
  ASSERT_EQ(Call("SpaceSetMemberNoticeSwitchOpen", R"({"spaceId":"open","value":true})").code(), 0);
  EXPECT_EQ(updates->Bodies().back(), (Json{{"notifyMacArm64", true}, {"spaceId", "open"}}));
  EXPECT_EQ(CachedSetting("open"), (Json{{"notifyMacArm64", true}}));

  EXPECT_EQ(Call("SpaceSetMemberNoticeSwitchOpen", {{"spaceId", "s1"}}).code(), 50110) << "neither key";
  EXPECT_EQ(Call("SpaceSetMemberNoticeSwitchOpen", {{"open", true}}).code(), 50110) << "no space";
  EXPECT_NE(Call("SpaceSetMemberNoticeSwitchOpen", {{"spaceId", "s1"}, {"open", "yes"}}).code(), 0) << "not a flag";
  EXPECT_EQ(updates->Count(), 2u);

  struct Read {
    const char* space;
    bool value;
  };
  for (const Read& r : {Read{"s1", false}, Read{"s-yes", false}, Read{"open", true}}) {
    const Envelope e = Call("SpaceGetMemberNoticeSwitchOpen", {{"spaceId", r.space}});
    ASSERT_EQ(e.code(), 0) << r.space << " " << e.text;
    EXPECT_EQ(Data(e), (Json{{"value", r.value}})) << r.space;
  }
  EXPECT_EQ(SettingReads(), 0u) << "cached fields ask nothing";

  settings->SetSetting({{"notifyWindows", false}});
  const Envelope read = Call("SpaceGetMemberNoticeSwitchOpen", {{"spaceId", "s-read"}});
  ASSERT_EQ(read.code(), 0) << read.text;
  EXPECT_EQ(Data(read), (Json{{"value", true}})) << "a field the platform lacks reads true";
  EXPECT_EQ(SettingReads(), 1u);
  EXPECT_EQ(LastSettingReadBody(), (Json{{"spaceId", "s-read"}}));
  EXPECT_EQ(CachedSetting("s-read"), (Json{{"notifyWindows", false}}));
}

// A switch change the platform refuses answers the platform's own code, string code and message
// (not an unknown error), and the cached setting keeps the value the platform still holds.
TEST_F(MemberSettingsOnDarwin, ARefusedNoticeSwitchAnswersThePlatformsCodeAndReason) {
  Joined(Json{{"name", "Home"}}, Json::array({SpaceWithSetting("s-refuse", {{"notifyMacArm64", true}})}));
  const size_t before = updates->Count();
  updates->Refuse(7033);
  const Envelope refused = Call("SpaceSetMemberNoticeSwitchOpen", {{"spaceId", "s-refuse"}, {"open", false}});
  updates->Refuse(0);
  EXPECT_EQ(updates->Count(), before + 1) << "the change reached the platform";
  EXPECT_EQ(refused.code(), 7033) << refused.text;
  EXPECT_EQ(refused.strCode(), "SETTING_REFUSED") << refused.text;
  EXPECT_EQ(refused.message(), "refused") << refused.text;
  EXPECT_EQ(CachedSetting("s-refuse"), (Json{{"notifyMacArm64", true}})) << "a refused change leaves the cache";
}

// Two changes of one space's setting accepted at the same moment both reach the cached setting:
// each patch is one read-modify-write under the record's lock.
TEST_F(MemberSettingsOnDarwin, ChangesAcceptedTogetherKeepEachOthersKeys) {
  Joined(Json{{"name", "Home"}}, Json::array({SpaceWithSetting("s1", {{"friendNeedVerify", true}})}));
  updates->Hold();
  std::thread invite([] {
    EXPECT_EQ(Call("SpaceModifyApplyFrdCfg", {{"spaceId", "s1"}, {"params", {{"addByFriendQrCode", true}}}}, "t-a").code(),
              0);
  });
  std::thread notice([] {
    EXPECT_EQ(Call("SpaceSetMemberNoticeSwitchOpen", {{"spaceId", "s1"}, {"open", false}}, "t-b").code(), 0);
  });
  const bool bothArrived = updates->log().WaitForCount(2);
  updates->Release();
  invite.join();
  notice.join();
  ASSERT_TRUE(bothArrived);
  EXPECT_EQ(CachedSetting("s1"),
            (Json{{"friendNeedVerify", true}, {"allowAddByInviteCode", true}, {"notifyMacArm64", false}}));
}

// The message mapping reads the shown space's cached switch: with `notifyMacArm64` "0" a received
// message of a chat that would remind reaches the host with isRemind false.
TEST_F(MemberSettingsOnDarwin, AClosedSwitchOfTheShownSpaceStopsReceivedMessagesReminding) {
  PushText(100, "peer-remind", "peer-remind", "m-open", "Remind Chat");
  const auto open = Received("m-open");
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ((*open)["isRemind"], true) << "no cached setting: the switch is open";

  Joined(Json{{"name", "Home"}, {"spaceMember", {{"setting", {{"notifyMacArm64", "0"}, {"notifyWeb", true}}}}}},
         Json::array());
  ASSERT_EQ(CachedSetting("main"), (Json{{"notifyMacArm64", "0"}, {"notifyWeb", true}}));
  PushText(100, "peer-remind", "peer-remind", "m-closed", "Remind Chat");
  const auto closed = Received("m-closed");
  ASSERT_TRUE(closed.has_value());
  EXPECT_EQ((*closed)["isRemind"], false);
}

// A client platform without a notification field: both switch calls answer 50110 without a request.
class MemberSettingsOnAnUnknownPlatform : public SpaceMemberHost {
 protected:
  static void SetUpTestSuite() { StartOn("plan9"); }
};

TEST_F(MemberSettingsOnAnUnknownPlatform, SwitchCallsRefuseTheUnknownPlatform) {
  Joined(Json{{"name", "Home"}}, Json::array({SpaceWithSetting("s1", {{"notifyMacArm64", true}})}));
  EXPECT_EQ(Call("SpaceGetMemberNoticeSwitchOpen", {{"spaceId", "s1"}}).code(), 50110);
  EXPECT_EQ(Call("SpaceSetMemberNoticeSwitchOpen", {{"spaceId", "s1"}, {"open", true}}).code(), 50110);
  EXPECT_EQ(SettingReads(), 0u);
  EXPECT_EQ(updates->Count(), 0u);
}

}  // namespace
}  // namespace pc::hostsim
