// The notice receiver on a signed-in instance (slot n1/acc1) against the development node: the
// envelope's edge cases, the handler chain, and account updates with their order against fetches.
#include <future>

#include "compat/session/logined_list.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/platform_notice/account_update.h"
#include "export/api_impl/core/platform_notice/notice_event.h"
#include "export/api_impl/core/platform_session/me_permissions.h"
#include "export/api_impl/space/joined/snapshot.h"
#include "notice_fixture.h"

namespace pc::api_impl::platform_notice {
namespace {

using nlohmann::json;
using devnode::AccountRoutes;

// Adds readers for the saved state, so that a test can compare what is stored on disk or answered
// to the host with what the instance holds in memory.
class PlatformNotifyTest : public NoticeFixture {
 protected:
  std::vector<std::string> SavedPermissions() {
    return platform_session::loadLocalMePermissionsDiag("n1", "acc1").permissions;
  }
  // Looks at the first entry of the signed-in list only, which suits tests with a single account.
  // A list that cannot be loaded and an empty one both give no value.
  std::optional<session::PersistedAccount> SavedSnapshot() {
    auto entries = session::LoadLoginedList();
    if (!entries || entries->empty()) return std::nullopt;
    return (*entries)[0].Account;
  }
  // Asks through the public core call and waits for its answer, so the test sees the text a host
  // would get rather than the stored codes.
  std::string LocalRolePermissionsAnswer() {
    auto sink = std::make_shared<core::AnswerRecorder>();
    core_->AccountGetLocalRolePermissions("", "t-perm", sink);
    return sink->Wait().data;
  }
};

// Each row sends one notice and checks two things: the line it leaves and the handlers it was
// offered to. Together they show where the notice stopped, for a missing space, a broken envelope
// or an incomplete account update must end before the chain.
TEST_F(PlatformNotifyTest, EdgeCasesOfTheEnvelope) {
  SignIn();
  // Lets the role mark row stop at the fourth handler; without a taker its notice would run
  // through the whole chain.
  Takes("roleMark", "role_mark_list_changed");
  // Names the signed-in account, so where this part is refused the cause is the envelope and not a
  // foreign account.
  const json ownMember = {{"spaceMember", {{"accountId", "acc1"}, {"nickname", "n"}}}};
  struct Case {
    const char* name;
    // A braced list of pairs that start with a text becomes a JSON object and other lists become
    // an array, so the payload written {1} is sent as [1].
    json notice;
    const char* logged;                  // a line the notice leaves ("" none)
    std::vector<std::string> handlers;   // the chain handlers it was offered to, in order
  } cases[] = {
      {"auth without space reaches the trusted devices",
       {{"kind", "auth"}, {"action", "trusted_device_request"}, {"payload", {{"requestId", "r1"}}}},
       "trustedDevice OnTrustDeviceRequested", {}},
      {"auth without space that nobody takes",
       {{"kind", "auth"}, {"action", "other"}}, "accountExtProp WS2006 ignored auth notify tag=accountExtProp "
                                                "phase=ws2006_ignored action=other", {}},
      {"group without space",
       {{"kind", "group"}, {"action", "trusted_device_request"}},
       "accountExtProp WS2006 missing spaceId tag=accountExtProp phase=ws2006_missing_space kind=group "
       "action=trusted_device_request", {}},
      {"space of blanks", {{"kind", "group"}, {"action", "group_kick"}, {"spaceId", "   "}},
       "missing spaceId tag=accountExtProp phase=ws2006_missing_space kind=group action=group_kick", {}},
      {"account update without space", AccountUpdate("", ownMember),
       "missing spaceId tag=accountExtProp phase=ws2006_missing_space kind=account action=account_update", {}},
      {"capital kind is no account update", {{"kind", "Account"}, {"action", "account_update"}, {"spaceId", "s1"}},
       "accountExtProp WS2006 ignored non-account notify tag=accountExtProp phase=ws2006_ignored kind=Account "
       "action=account_update", kAllChainHandlers},
      {"account update without either part", AccountUpdate("s1", json::object()),
       "accountExtProp WS2006 account_update missing account payload tag=accountExtProp phase=ws2006_account_update",
       {}},
      {"account null counts as missing", AccountUpdate("s1", {{"account", nullptr}}), "missing account payload", {}},
      {"role marks of any kind", {{"kind", "space"}, {"action", "role_mark_list_changed"}, {"spaceId", "s1"}}, "",
       {"group", "friend", "conversation", "roleMark"}},
      {"payload not an object", {{"kind", "group"}, {"action", "group_kick"}, {"spaceId", "s1"}, {"payload", {1}}},
       "accountExtProp WS2006 unmarshal failed", {}},
      {"kind not text", {{"kind", 3}, {"action", "group_kick"}, {"spaceId", "s1"}}, "unmarshal failed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the handler list would grow from row to row and the comparison below would
    // fail.
    ClearCalls();
    // The log is kept across rows and several rows match overlapping texts, so each one is
    // measured by its growth and not by its total.
    const size_t before = std::string_view(c.logged).empty() ? 0 : EntriesWith(c.logged).size();
    Notify(c.notice);
    if (!std::string_view(c.logged).empty()) {
      EXPECT_EQ(EntriesWith(c.logged).size(), before + 1);
    }
    EXPECT_EQ(CalledHandlers(), c.handlers);
  }

  // A notice that is not JSON at all.
  handlePlatformNotify(inst_, "\x01\x02raw");
  // The count covers the whole test: the payload that is a list, the kind that is a number, and
  // the raw bytes just sent.
  EXPECT_EQ(EntriesWith("accountExtProp WS2006 unmarshal failed").size(), 3u);
  // A spaceMember part alone ends without the missing-account warning.
  const size_t missing = EntriesWith("missing account payload").size();
  Notify(AccountUpdate("s1", ownMember));
  EXPECT_EQ(EntriesWith("missing account payload").size(), missing);
  // The earlier notice with the same part had no space and was dropped, so this single face comes
  // from the last notice.
  EXPECT_EQ(Faces().size(), 1u);
}

// The state of the engine is tested before anything is read or logged, so even an empty notice
// leaves no trace before signing in.
TEST_F(PlatformNotifyTest, NothingIsHandledUnlessTheEngineIsSignedIn) {
  // The engine exists but has not signed in: the receiver does nothing at all.
  Notify({{"kind", "group"}, {"action", "group_kick"}, {"spaceId", "s1"}});
  handlePlatformNotify(inst_, "");
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(EntriesWith("platform notify received").empty());
  SignIn();
  Notify({{"kind", "group"}, {"action", "group_kick"}, {"spaceId", "s1"}});
  // Three notices were handed over in this test, but only the one after SignIn may be logged as
  // received.
  EXPECT_EQ(EntriesWith("accountExtProp WS2006 platform notify received tag=accountExtProp phase=ws2006_received "
                        "accountId=acc1 payloadBytes=")
                .size(),
            1u);
}

// Two handlers would take the same action, and friend stands before space in the chain. The search
// must stop at friend, so space is not even asked.
TEST_F(PlatformNotifyTest, TheFirstTakerWinsInTheChainsOrder) {
  SignIn();
  Takes("friend", "shared");
  Takes("space", "shared");
  Notify({{"kind", "x"}, {"action", "shared"}, {"spaceId", "s1"}});
  EXPECT_EQ(CalledHandlers(), (std::vector<std::string>{"group", "friend"}));
  // A notice that was taken must not also be reported as ignored.
  EXPECT_TRUE(EntriesWith("ignored non-account notify").empty());

  ClearCalls();
  Notify({{"kind", "x"}, {"action", "nobody"}, {"spaceId", "s1"}, {"groupId", "g1"}});
  // With no taker every handler is asked once, in the order of the list, and only then is the
  // notice reported as ignored.
  EXPECT_EQ(CalledHandlers(), kAllChainHandlers);
  EXPECT_EQ(EntriesWith("ignored non-account notify tag=accountExtProp phase=ws2006_ignored kind=x action=nobody")
                .size(),
            1u);
}

// The bound space is state that belongs to the running task. If it outlived the notice, later work
// in the same task would run against the wrong space.
TEST_F(PlatformNotifyTest, HandlersWorkInTheNoticesSpaceReleasedAfterwardsAlsoAfterAThrow) {
  SignIn();
  Takes("conversation", "conversation_deleted");
  Notify({{"kind", "conversation"}, {"action", "conversation_deleted"}, {"spaceId", "  s7 "}});
  auto calls = Calls();
  // Group and friend decline before conversation takes the notice, which makes three calls.
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& c : calls) {
    EXPECT_EQ(c.spaceArg, "  s7 ") << c.handler;  // as it came
    EXPECT_EQ(c.boundSpace, "s7") << c.handler;   // bound trimmed
  }
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");

  Throws("friend");
  // The exception passes through the receiver to its caller, so the binding has to be undone while
  // the stack unwinds.
  EXPECT_THROW(Notify({{"kind", "friend"}, {"action", "friend_added"}, {"spaceId", "s8"}}), std::runtime_error);
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "");
  // A space the task had bound before is bound again.
  ccontext::NotifySpaceBinding outer("outer");
  Throws("");
  Notify({{"kind", "friend"}, {"action", "friend_added"}, {"spaceId", "s9"}});
  // Nobody takes friend_added here, so the last record is from the end of the chain, where the
  // notice's space must still be in force.
  EXPECT_EQ(Calls().back().boundSpace, "s9");
  // Leaving the notice restores the previous binding instead of clearing it, which nested use
  // depends on.
  EXPECT_EQ(ccontext::NotifySpaceOfG(), "outer");
}

// Three notices follow one another with the same version 9, and only the first is newer than what
// is stored. This separates what depends on the version, such as the account event, from what
// happens regardless, such as the update of the identity in memory.
TEST_F(PlatformNotifyTest, AnOwnAccountUpdateOfANewerVersionReachesCacheSnapshotVersionAndHost) {
  SignIn();
  Notify(AccountUpdate("s1", {{"account", {{"accountId", " acc1 "}, {"accountNo", "no-1"}, {"email", "new@b.c"},
                                           {"nickname", "nick"}, {"version", 9}}},
                              {"accountBan", {{"banReason", "spam"}}}}));
  // The padded " acc1 " is trimmed before it is compared and kept, and the nickname and version
  // are not part of this answer.
  EXPECT_EQ(json::parse(core_->AccountGetInfoSync("", "t")),
            json({{"accountId", "acc1"}, {"accountNo", "no-1"}, {"email", "new@b.c"}}));
  auto snap = SavedSnapshot();
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Email, "new@b.c");
  EXPECT_EQ(snap->Version, 9);
  EXPECT_EQ(StoredVersion("acc1"), 9);
  auto events = AccountEvents();
  // One notice gives two events: the identity alone, then the same identity with the members of
  // the ban merged in.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::parse(events[0].payload), json({{"accountId", "acc1"}, {"accountNo", "no-1"}, {"email", "new@b.c"}}));
  EXPECT_EQ(json::parse(events[1].payload),
            json({{"accountId", "acc1"}, {"accountNo", "no-1"}, {"email", "new@b.c"}, {"banReason", "spam"}}));

  // The same version: the identity held in memory follows, nothing is told; an empty ban is none.
  Notify(AccountUpdate("s1", {{"account", {{"accountId", "acc1"}, {"accountNo", "no-2"}, {"email", "x@b.c"},
                                           {"version", 9}}},
                              {"accountBan", json::object()}}));
  // The email in memory changes although the version does not, while the count of events stays at
  // 2.
  EXPECT_EQ(inst_->getAccountCache()->Info.email, "x@b.c");
  EXPECT_EQ(inst_->getAccountCache()->Info.accountNo, "no-2");
  EXPECT_EQ(AccountEvents().size(), 2u);

  // A ban's face members never reach the host.
  Notify(AccountUpdate("s1", {{"account", {{"accountId", "acc1"}, {"version", 9}}},
                              {"accountBan", {{"nickname", "n"}, {"avatar", "a"}, {"until", 5}}}}));
  events = AccountEvents();
  // The version is again not newer, so the one added event comes from the ban, which is told to
  // the host independently of the account version.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(json::parse(events[2].payload),
            json({{"accountId", "acc1"}, {"accountNo", "acc1"}, {"email", ""}, {"until", 5}}));
}

// Every update here carries version 3, so from the second one on the account itself is no longer
// newer. The empty list at the end still takes effect, which shows that the permissions do not
// wait for a higher version.
TEST_F(PlatformNotifyTest, RolePermissionsAreSavedWhenSentAndShownLocally) {
  SignIn();
  auto update = [this](json extra) {
    json payload = {{"account", {{"accountId", "acc1"}, {"version", 3}}}};
    // Merges the extra members into the top level of the payload, beside account and not inside
    // it.
    payload.update(extra);
    Notify(AccountUpdate("s1", payload));
  };
  // Codes are trimmed, and blank or non-text items are dropped one by one without spoiling the
  // list: four items leave a.b and c.
  update({{"role_permissions", {"a.b", " c ", "", 5}}});
  EXPECT_EQ(LocalRolePermissionsAnswer(), R"({"hasCache":true,"rolePermissions":["a.b","c"]})");
  EXPECT_EQ(EntriesWith("meRoleDiag save source=WS2006.account_update nodeId=n1 accountId=acc1").size(), 1u);

  // Not sent (or not a list): the saved codes stay.
  update(json::object());
  update({{"role_permissions", nullptr}});
  update({{"role_permissions", "a.b"}});
  // Read after three updates without a list, so if a missing key, a null or a bare text were
  // treated as an empty list, the codes would be gone.
  EXPECT_EQ(SavedPermissions(), (std::vector<std::string>{"a.b", "c"}));
  // An empty list is sent: it clears them.
  update({{"role_permissions", json::array()}});
  // hasCache stays true, because a known empty list is different from having saved nothing.
  EXPECT_EQ(LocalRolePermissionsAnswer(), R"({"hasCache":true,"rolePermissions":[]})");
}

// Which record wins is decided by when each began, not by its version: the notice carries 6 and
// the fetch 5, yet the notice must lose because its number was drawn first.
TEST_F(PlatformNotifyTest, ANoticeThatStartedBeforeAnAppliedFetchWritesNothing) {
  SignIn();
  // Drawn before the fetch starts, which makes the notice the older of the two although it is
  // applied later.
  const uint64_t noticeSeq = inst_->beginAccountRecord();
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "fetched@b.c", 5, {"f"}));
  ASSERT_TRUE(Fetch().ok);
  // The applied fetch may have told the host already, so the later check compares with this count
  // and not with zero.
  const size_t events = AccountEvents().size();

  // Called directly and not through Notify, so that the number drawn earlier can be handed in.
  applyAccountNotify(inst_,
                     {{"account", {{"accountId", "acc1"}, {"email", "notice@b.c"}, {"version", 6}}},
                      {"role_permissions", {"n"}}},
                     noticeSeq);
  EXPECT_EQ(inst_->getAccountCache()->Info.email, "fetched@b.c");
  EXPECT_EQ(SavedSnapshot()->Version, 5);
  EXPECT_EQ(StoredVersion("acc1"), 5);
  // The permissions obey the same order as the account; otherwise the codes of the older notice
  // would sit beside the fetched identity.
  EXPECT_EQ(SavedPermissions(), std::vector<std::string>{"f"});
  EXPECT_EQ(AccountEvents().size(), events);
}

// The mirror case: the fetch begins first and its answer arrives last. The record that began later
// has been applied by then, so the fetched data must not overwrite it.
TEST_F(PlatformNotifyTest, AFetchHeldAcrossANewerNoticeIsDroppedWithItsPermissions) {
  SignIn();
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "fetched@b.c", 5, {"f"}));
  // Must be set before the fetch begins, or the answer could pass before it is held.
  routes_->HoldNextSelf();
  // Fetch blocks until its answer comes, so it needs a thread of its own while the test sends the
  // notice.
  auto fetch = std::async(std::launch::async, [this] { return Fetch("{}", "t-held"); });
  // Proves that the request has reached the node before the notice is sent. Without this wait the
  // notice could start first and the fetch would rightly win.
  ASSERT_TRUE(routes_->WaitHeld(1));
  Notify(AccountUpdate("s1", {{"account", {{"accountId", "acc1"}, {"email", "notice@b.c"}, {"version", 6}}},
                              {"role_permissions", {"n"}}}));
  routes_->ReleaseHeld();
  // The caller still gets a successful answer; only the writing of the fetched record is dropped.
  ASSERT_TRUE(fetch.get().ok);

  EXPECT_EQ(inst_->getAccountCache()->Info.email, "notice@b.c");
  EXPECT_EQ(SavedSnapshot()->Version, 6);
  EXPECT_EQ(SavedPermissions(), std::vector<std::string>{"n"});
  // The values above could also come from a save that was overwritten later; the missing line
  // shows that the fetch did not save its permissions at all.
  EXPECT_TRUE(EntriesWith("meRoleDiag save source=node.account.self").empty());
}

// Each part of the payload names the other account, and every place that could take it over is
// looked at: memory, stored version, permissions of both accounts, events, faces and the snapshot.
TEST_F(PlatformNotifyTest, PartsNamingAnotherAccountChangeNothing) {
  SignIn();
  // Gives the other account a snapshot with a matching space, so a wrongly applied patch would
  // have a member to write to and would show below.
  joined_space::saveJoinedSpaceSnapshot(
      "n1", "other", joined_space::Json{{"main", joined_space::defaultJoinedMain()},
                                        {"list", {{{"spaceId", "s1"}, {"spaceMember", {{"accountId", "other"}}}}}}});
  Notify(AccountUpdate("s1", {{"account", {{"accountId", "other"}, {"email", "o@b.c"}, {"version", 4}}},
                              {"role_permissions", {"x"}},
                              {"accountBan", {{"banReason", "spam"}}},
                              {"spaceMember", {{"accountId", "other"}, {"nickname", "taken"}}}}));
  EXPECT_FALSE(inst_->getAccountCache());
  EXPECT_EQ(StoredVersion("other"), 0);
  EXPECT_FALSE(platform_session::loadLocalMePermissionsDiag("n1", "other").found);
  // The permissions carry no account id of their own, so they must fall with the foreign account
  // and not be credited to the signed-in one.
  EXPECT_FALSE(platform_session::loadLocalMePermissionsDiag("n1", "acc1").found);
  EXPECT_TRUE(AccountEvents().empty());
  EXPECT_TRUE(Faces().empty());
  auto snap = joined_space::loadJoinedSpaceSnapshot("n1", "other");
  // The saved member began without a nickname, so the key would exist only if the notice had been
  // written.
  EXPECT_FALSE(snap.list[0]["spaceMember"].contains("nickname"));
  // The account and the space member are refused separately, and each leaves its own line.
  EXPECT_EQ(EntriesWith("accountExtProp WS2006 account of another account dropped accountId=other self=acc1").size(),
            1u);
  EXPECT_EQ(EntriesWith("spaceMember of another account dropped").size(), 1u);
}

// One notice has two effects that must agree: the saved joined-space entry is patched and the
// visible face is applied with the same nickname and avatar.
TEST_F(PlatformNotifyTest, AnOwnSpaceMemberPatchesTheSnapshotAndShowsTheFace) {
  SignIn();
  joined_space::saveJoinedSpaceSnapshot(
      "n1", "acc1", joined_space::Json{{"main", joined_space::defaultJoinedMain()},
                                       {"list", {{{"spaceId", "s1"}, {"spaceMember", {{"accountId", "acc1"},
                                                                                      {"nickname", "old"}}}}}}});
  // The space and nickname are padded and the version is a text, so the checks below also cover
  // trimming and the reading of "7" as 7.
  Notify(AccountUpdate(" s1 ", {{"spaceMember", {{"accountId", "acc1"}, {"nickname", " New "},
                                                 {"avatar", {{"providerId", "p1"}, {"objectKey", "k1"}}},
                                                 {"version", "7"}}},
                                {"translateLangs", {"en", "fr"}}}));
  // Loaded again from the store, so the check covers what was saved and not only what was passed
  // along.
  auto member = joined_space::loadJoinedSpaceSnapshot("n1", "acc1").list[0]["spaceMember"];
  EXPECT_EQ(member["nickname"], "New");
  EXPECT_EQ(member["avatar"], joined_space::Json({{"providerId", "p1"}, {"objectKey", "k1"}}));
  auto faces = Faces();
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0].spaceId, "s1");
  EXPECT_EQ(faces[0].accountId, "acc1");
  EXPECT_EQ(faces[0].nickname, "New");
  EXPECT_EQ(faces[0].avatar.providerId, "p1");
  EXPECT_EQ(faces[0].avatar.objectKey, "k1");
  EXPECT_EQ(faces[0].version, 7);
  EXPECT_TRUE(faces[0].emit);
  // Both language steps must see the two codes, since one sets them for the space and the other
  // patches the saved member.
  EXPECT_EQ(langsSet_["s1"], 2u);
  EXPECT_EQ(langsPatched_["s1"], 2u);

  // Without an account id the part is refused with its line.
  Notify(AccountUpdate("s1", {{"spaceMember", {{"nickname", "x"}}}}));
  EXPECT_EQ(EntriesWith("accountExtProp WS2006 parse spaceMember failed").size(), 1u);
  // Still the one face from the first notice, so the refused part did not get as far as the face
  // step.
  EXPECT_EQ(Faces().size(), 1u);
}

// Decoding keeps the space untrimmed, reads a null groupId as absent and ignores the unknown x.
// Writing back leaves out empty optional members but always writes payload, as null when there was
// none, so a round trip need not give the same text.
TEST(PlatformNotifyEvent, DecodesAndWritesBackTheEnvelope) {
  auto e = decodePlatformNotifyEvent(R"({"kind":"space","action":"a","spaceId":" s1 ","groupId":null,"x":1})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->SpaceId, " s1 ");
  EXPECT_TRUE(e->Payload.is_null());
  EXPECT_EQ(marshalPlatformNotifyEvent(*e), R"({"kind":"space","action":"a","spaceId":" s1 ","payload":null})");
  e = decodePlatformNotifyEvent(R"({"kind":"k","action":"a","operatorAccountId":"o","payload":{"b":1}})");
  ASSERT_TRUE(e);
  EXPECT_EQ(marshalPlatformNotifyEvent(*e), R"({"kind":"k","action":"a","operatorAccountId":"o","payload":{"b":1}})");
  // These rows mix wrong top-level types, wrongly typed members and broken syntax. A top-level
  // null is refused, although a null member inside the envelope is accepted.
  for (const char* bad : {"[]", "null", R"({"payload":"x"})", R"({"spaceId":5})", "{"}) {
    EXPECT_FALSE(decodePlatformNotifyEvent(bad)) << bad;
  }
}

}  // namespace
}  // namespace pc::api_impl::platform_notice
