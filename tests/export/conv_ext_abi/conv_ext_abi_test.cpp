// The conversation settings calls through the library's exports: the record's answers, what
// reaches the node's platform routes, the per-conversation lock, the avatar's mention option and
// the newest active chat.
#include <future>

#include "conv_ops_host.h"
#include "node_group.h"

namespace pc::hostsim {
namespace {

using devnode::ConversationRoutes;

// Each test makes calls through the library and checks them from two sides: the answer, or a later
// read of the record, and the bodies the node's platform routes received. Tests use conversation
// ids of their own, so a count or filter by id is not disturbed by another conversation's
// requests.
class ConvSettingsThroughTheLibrary : public ConvOpsHost<ConvSettingsThroughTheLibrary> {
 public:
  static constexpr const char* kAccount = "acc-ext";

 protected:
  // Takes the parameters by value and returns the changed copy, so it can wrap a Key(...)
  // directly; a field already there is overwritten.
  static json With(json params, const char* name, json value) {
    params[name] = std::move(value);
    return params;
  }
  // Every platform conversation route's bodies naming `convId` (the group route names "groupId").
  static size_t PlatformRequests(const std::string& convId) {
    size_t n = 0;
    for (const auto& path : ConversationRoutes::Paths()) {
      for (const auto& b : host->node().conversations().Bodies(path)) {
        // A body that carries both names still counts once. The id must not be empty: a body
        // without one of the names reads as "" and would match.
        n += b.value("convId", "") == convId || b.value("groupId", "") == convId ? 1 : 0;
      }
    }
    return n;
  }
};

TEST_F(ConvSettingsThroughTheLibrary, AutoDeleteSettingsOfAChatStayOnThisDeviceAndKeepEachOther) {
  const Envelope fresh = Call("ConvGetConvAutoDelMsgConfig", Key(100, "peer-del"));
  ASSERT_EQ(fresh.code(), 0) << fresh.text;
  // Nothing has been set for this chat yet, so these are the defaults: 0 days and the banner
  // shown.
  EXPECT_EQ(Data(fresh), (json{{"nodeId", "n1"}, {"convId", "peer-del"}, {"convType", 100}, {"maintainDay", 0},
                               {"showBanner", true}}));

  ASSERT_EQ(Call("ConvSetConvAutoDelMsg", With(Key(100, "peer-del"), "maintainDay", 7)).code(), 0);
  ASSERT_EQ(Call("ConvSetConvAutoDelMsgBanner", With(Key(100, "peer-del"), "showBanner", false)).code(), 0);
  const Envelope both = Call("ConvGetConvAutoDelMsgConfig", Key(100, "peer-del"));
  // The fallbacks, -1 here and true below, are values the checks reject, so a missing field fails
  // as well.
  EXPECT_EQ(Data(both).value("maintainDay", -1), 7);
  EXPECT_EQ(Data(both).value("showBanner", true), false);
  // A later marker request of another conversation: the legacy sync, not awaited, would be in by now.
  ASSERT_EQ(Call("ConvSetScreenshotSwitch", With(Key(100, "peer-marker"), "screenshot", true)).code(), 0);
  // Sums all platform routes, so a change sent by an unexpected one shows too. A group's days do
  // go to the node, as a later test checks; a single chat's must not.
  EXPECT_EQ(PlatformRequests("peer-del"), 0u);
}

TEST_F(ConvSettingsThroughTheLibrary, RefusedCallsAnswerTheirCodesBeforeAnyRequest) {
  struct Case {
    const char* op;
    json params;
    // A positive value is the exact code expected. -1 accepts any failure except 50101, for the
    // row that passes text where maintainDay takes a number.
    int64_t code;
  };
  // A blank or empty convId answers 50120. A conversation of the wrong kind, an empty space or a
  // blank targetAccountId answers 50110.
  const Case cases[] = {
      {"ConvMarkAsUnread", Key(200, "memos"), 50110},
      {"ConvMarkAsUnread", Key(100, "memos"), 50110},  // the id makes it memos
      {"ConvMarkAsUnread", Key(100, "peer-nospace", ""), 50110},
      {"ConvSetScreenshotSwitch", With(Key(101, "g-shot"), "screenshot", true), 50110},
      {"ConvSetScreenshotSwitch", With(Key(100, " "), "screenshot", true), 50120},
      {"ConvSetConvAutoDelMsg", With(Key(100, ""), "maintainDay", 3), 50120},
      {"ConvGetAccountAvatarMoreOptInfo", With(Key(101, "g-any"), "targetAccountId", " "), 50110},
      {"ConvSetConvAutoDelMsg", json{{"convType", 100}, {"convId", "p"}, {"spaceId", "main"}, {"maintainDay", "x"}}, -1},
  };
  for (const auto& c : cases) {
    const Envelope e = Call(c.op, c.params);
    if (c.code > 0) {
      EXPECT_EQ(e.code(), c.code) << c.op << " " << c.params.dump() << " " << e.text;
    } else {
      EXPECT_NE(e.code(), 0) << c.op << " " << e.text;
      EXPECT_NE(e.code(), 50101) << c.op;
    }
  }
  EXPECT_TRUE(host->node().conversations().Bodies(ConversationRoutes::kExtConfigSetPath).empty());
}

TEST_F(ConvSettingsThroughTheLibrary, ExtensionAndGroupSettingsPostTheirBodiesAndAnswerTheirErrors) {
  ASSERT_EQ(Call("ConvMarkAsUnread", Key(100, "peer-body")).code(), 0);
  ASSERT_EQ(Call("ConvSetScreenshotSwitch", With(Key(100, "peer-body"), "screenshot", true)).code(), 0);
  const auto ext = PlatformBodies(ConversationRoutes::kExtConfigSetPath, "peer-body");
  ASSERT_EQ(ext.size(), 2u);
  EXPECT_EQ(ext[0], (json{{"spaceId", "main"}, {"convId", "peer-body"}, {"convType", 100},
                          {"params", {{"markUnread", true}}}}));
  // Each body carries only the setting its call changed: the markUnread set just before is not
  // sent again with the screenshot switch.
  EXPECT_EQ(ext[1]["params"], (json{{"screenshot", true}}));
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kSetPath, "peer-body").empty());

  // The extension sync's failure is answered with the platform's code.
  host->node().conversations().Fail(ConversationRoutes::kExtConfigSetPath, 7301);
  EXPECT_EQ(Call("ConvMarkAsUnread", Key(100, "peer-body")).code(), 7301);
  // Code 0 ends the failure set above, so it does not reach later calls on this route.
  host->node().conversations().Fail(ConversationRoutes::kExtConfigSetPath, 0);

  // A group's auto-delete goes to the group's settings, and a refusal there is answered.
  ASSERT_EQ(Call("ConvSetConvAutoDelMsg", With(Key(101, "g-days"), "maintainDay", 5)).code(), 0);
  // A copy taken before the failing calls below, so it holds just the one body of the 5-day
  // change.
  const auto groupBodies = host->node().conversations().Bodies(ConversationRoutes::kGroupUpdateInfoPath);
  ASSERT_EQ(groupBodies.size(), 1u);
  // The platform client stamps the call's space on every body.
  EXPECT_EQ(groupBodies[0], (json{{"groupId", "g-days"}, {"setting", {{"maintainDay", 5}}}, {"spaceId", "main"}}));
  host->node().conversations().Fail(ConversationRoutes::kGroupUpdateInfoPath, 7401);
  // The three calls send different days, 5, 9 and 11, so the final read tells which one was kept.
  // It is 11, from the call that met HTTP 500: a failed sync does not undo the value in the
  // record.
  EXPECT_EQ(Call("ConvSetConvAutoDelMsg", With(Key(101, "g-days"), "maintainDay", 9)).code(), 7401);
  host->node().conversations().FailHttp(ConversationRoutes::kGroupUpdateInfoPath, 500);
  const Envelope http = Call("ConvSetConvAutoDelMsg", With(Key(101, "g-days"), "maintainDay", 11));
  // Only the fact of a failure is fixed here, not its code.
  EXPECT_NE(http.code(), 0) << http.text;
  host->node().conversations().Fail(ConversationRoutes::kGroupUpdateInfoPath, 0);
  // The record keeps the newest value, as the extension settings do after a failed sync.
  EXPECT_EQ(Data(Call("ConvGetConvAutoDelMsgConfig", Key(101, "g-days"))).value("maintainDay", 0), 11);
  EXPECT_TRUE(PlatformBodies(ConversationRoutes::kSetPath, "g-days").empty());
}

TEST_F(ConvSettingsThroughTheLibrary, ChangesOfOneConversationFollowEachOtherOthersDoNotWait) {
  auto& routes = host->node().conversations();
  // Requests on this route now stay unanswered until Release, which keeps the first change in
  // progress for as long as the test needs.
  routes.Hold(ConversationRoutes::kExtConfigSetPath);
  // Needs a thread of its own, since the call does not return while its request is held. A
  // deferred task would not start before get(), and WaitHeld would find no request.
  auto first = std::async(std::launch::async, [] { return Call("ConvMarkAsUnread", Key(100, "peer-lock")).code(); });
  // Makes sure the first change is under way before the second starts; otherwise the second could
  // run first and finish, and the timeout check below would fail.
  ASSERT_TRUE(routes.WaitHeld(ConversationRoutes::kExtConfigSetPath, 1));
  auto second = std::async(std::launch::async, [] {
    return Call("ConvSetConvAutoDelMsgBanner", With(Key(100, "peer-lock"), "showBanner", false)).code();
  });
  // Another conversation's change completes while the first sync is held.
  EXPECT_EQ(Call("ConvSetConvAutoDelMsgBanner", With(Key(100, "peer-free"), "showBanner", false)).code(), 0);
  // A single chat's banner change sends no platform request, so the held route cannot be what
  // stops it; it waits for the first change of the same conversation.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  // Must come before first.get(), which would otherwise wait for an answer that is still held.
  routes.Release(ConversationRoutes::kExtConfigSetPath);
  EXPECT_EQ(first.get(), 0);
  EXPECT_EQ(second.get(), 0);
  const json config = Data(Call("ConvGetConvAutoDelMsgConfig", Key(100, "peer-lock")));
  // The change that had to wait is applied afterwards, not dropped.
  EXPECT_EQ(config.value("showBanner", true), false);
}

TEST_F(ConvSettingsThroughTheLibrary, TheAvatarsMentionOptionFollowsTheGroupsState) {
  const Envelope single = Call("ConvGetAccountAvatarMoreOptInfo", With(Key(100, "peer-av"), "targetAccountId", "x"));
  ASSERT_EQ(single.code(), 0) << single.text;
  // A single chat is no error here: the call succeeds with an empty object.
  EXPECT_EQ(Data(single), json::object());

  SetNodeGroup(*host, "g-removed-av", "owner-1", {}, {}, "", 2);
  SetNodeGroup(*host, "g-muted-av", "owner-1", {"adm-1"}, {{"muteType", "admin"}});
  SetNodeGroup(*host, "g-open-av", "owner-1", {});
  // Brings the three groups into the library before their option is asked for. g-unknown-av gets
  // neither a group on the node nor this call, and must answer like the removed group.
  for (const char* g : {"g-removed-av", "g-muted-av", "g-open-av"}) {
    ASSERT_EQ(Call("ConvGetInfo", Key(101, g)).code(), 0) << g;
  }
  struct Case {
    const char* group;
    int32_t status;
    // Whether showAtReason must hold text. Only the muted group, status 1, gives a reason; status
    // 0 (removed or unknown) and status 2 (open) leave it empty.
    bool reason;
  } cases[] = {{"g-removed-av", 0, false}, {"g-muted-av", 1, true}, {"g-open-av", 2, false}, {"g-unknown-av", 0, false}};
  for (const auto& c : cases) {
    const Envelope e = Call("ConvGetAccountAvatarMoreOptInfo", With(Key(101, c.group), "targetAccountId", "member-9"));
    ASSERT_EQ(e.code(), 0) << c.group << " " << e.text;
    const json option = Data(e);
    EXPECT_EQ(option.value("showAtStatus", -1), c.status) << c.group;
    EXPECT_EQ(!option.value("showAtReason", "").empty(), c.reason) << c.group << " " << option.dump();
  }
  // The table only tells whether there is a reason, so its exact wording is checked here.
  EXPECT_EQ(Data(Call("ConvGetAccountAvatarMoreOptInfo",
                      With(Key(101, "g-muted-av"), "targetAccountId", "member-9")))["showAtReason"],
            "Only admins can send messages");
}

TEST_F(ConvSettingsThroughTheLibrary, TheNewestActiveChatAnswersOnTheSelectedNode) {
  // Nothing stored yet but what the sign-in brought: no chat, empty data.
  const auto none = host->lib().CallAsync("ConvGetRecentActive", R"({"nodeId":"n1"})", host->Ctx("t-recent").c_str());
  ASSERT_EQ(none.only().code(), 0) << none.only().text;
  // Compared as plain text, because the data is an empty string and not an empty JSON object.
  EXPECT_EQ(none.only().data(), "");

  StoredChat("peer-older");
  // The order of the two lines matters: the chat stored last is the one expected as the newest.
  StoredChat("peer-newer");
  const auto recent = host->lib().CallAsync("ConvGetRecentActive", R"({"nodeId":"elsewhere"})", host->Ctx("t-recent").c_str());
  ASSERT_EQ(recent.only().code(), 0) << recent.only().text;
  const json model = Data(recent.only());
  EXPECT_EQ(model.value("convId", ""), "peer-newer") << model.dump();
  // The call named the node "elsewhere", yet the chat comes from the selected n1: the nodeId
  // parameter does not choose the node.
  EXPECT_EQ(model.value("nodeId", ""), "n1");
}

}  // namespace
}  // namespace pc::hostsim
