// The own-account fetch, its host calls and the watermark road on a real instance against the
// development node.
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "account_fixture.h"
#include "compat/errcode/errcode.h"
#include "compat/session/logined_list.h"
#include "export/api_impl/core/instance/account/account_fetch.h"
#include "export/api_impl/core/instance/account/role_permissions.h"
#include "export/api_impl/core/instance/account_json.h"
#include "export/api_impl/core/platform_session/me_permissions.h"
#include "tools/devnode/platform_auth_routes.h"

namespace pc::api_impl::core {
namespace {

using nlohmann::json;
using devnode::AccountRoutes;

// Adds nothing to the fixture but a suite name; SetUp still gives each test its own node, core,
// listener and version map.
class AccountFetchTest : public AccountFixture {};

TEST_F(AccountFetchTest, FetchSendsAnEmptyBodyWithTheTokenAndNoSpaceThenAnswersSavesAndTellsTheHost) {
  SignIn();
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "a@b.c", 7, {"admin.access", "x"}));
  const Answer a = Fetch(R"({"spaceId":"s9"})", "t-1");
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  // Comparing whole parsed objects ignores key order and also shows that the version and the
  // permission codes stay out of the host's answer.
  EXPECT_EQ(json::parse(a.data), json({{"accountId", "acc1"}, {"accountNo", "acc1"}, {"email", "a@b.c"}}));

  auto reqs = routes_->SelfRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, "{}");  // no space stamped, although the call named one
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[0].Header("Atk").value_or(""), "atk-1");
  EXPECT_EQ(reqs[0].Header("Tid").value_or(""), "t-1");

  // The permission codes are not in the answer, so they are read back from the local store under
  // node n1 and account acc1. The version comes from the fixture's map, which the fetch reaches
  // through the seam installed in SetUp.
  auto perms = platform_session::loadLocalMePermissionsDiag("n1", "acc1");
  EXPECT_TRUE(perms.found);
  EXPECT_EQ(perms.permissions, (std::vector<std::string>{"admin.access", "x"}));
  EXPECT_EQ(StoredVersion("acc1"), 7);
  EXPECT_EQ(inst_->getAccountCache()->Info.email, "a@b.c");

  // AccountEvents drains the instance's listener queue before it filters, so the count cannot miss
  // an event that is still queued.
  auto events = AccountEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0].payload), json({{"accountId", "acc1"}, {"accountNo", "acc1"}, {"email", "a@b.c"}}));

  // The same version again changes no snapshot: no second event.
  ASSERT_TRUE(Fetch().ok);
  EXPECT_EQ(AccountEvents().size(), 1u);
  // A new version does.
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "n@b.c", 8, {}));
  ASSERT_TRUE(Fetch().ok);
  events = AccountEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(json::parse(events[1].payload)["email"], "n@b.c");
  // The version 8 record carries an empty code list, and that list replaces the two saved codes
  // instead of leaving them in place.
  EXPECT_TRUE(platform_session::loadLocalMePermissionsDiag("n1", "acc1").permissions.empty());
}

TEST_F(AccountFetchTest, RefusalsAndFailuresReachTheHost) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool useNoInstance;
    int32_t code;
  } cases[] = {
      {"not signed in", [] {}, false, 50102},
      {"no instance", [] {}, true, 50103},
      {"answer without account id",
       [this] {
         SignIn();
         // The account number is no substitute for a missing id: the answer is refused although
         // number and e-mail are present.
         routes_->SetSelfData({{"accountNo", "n1"}, {"email", "a@b.c"}});
       },
       false, 50125},
  };
  // The rows share one instance and run in order. The row that calls SignIn has to come last,
  // because nothing signs the slot out again and the first row needs it signed out.
  for (auto& c : cases) {
    c.arrange();
    auto sink = std::make_shared<AnswerRecorder>();
    // A core built from nullptr has no instance to work on. It is made in each round but used by
    // the one row that sets useNoInstance.
    Core bare(nullptr);
    (c.useNoInstance ? static_cast<Core&>(bare) : *core_).AccountFetchServerInfo("{}", "t", sink);
    const Answer a = sink->Wait();
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.code, c.code) << c.name;
  }
  // The last row was signed in, so this also shows that a refused record leaves neither a cache
  // entry nor an event behind.
  EXPECT_FALSE(inst_->getAccountCache());
  EXPECT_TRUE(AccountEvents().empty());
}

TEST_F(AccountFetchTest, AnExpiredTokenIsRefreshedOnceAndTheFetchSucceeds) {
  SignIn();
  routes_->ExpireNextSelf();
  const Answer a = Fetch();
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  // One expired answer costs one refresh and one repeated request. The repeat is checked against
  // the token the node holds afterwards, so sending the stale token again would not pass
  // unnoticed.
  EXPECT_EQ(node_.auth().Count("POST", devnode::kRefreshRoutePath), 1u);
  auto reqs = routes_->SelfRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].Header("Atk").value_or(""), node_.auth().AccessToken());
}

TEST_F(AccountFetchTest, ARecordReadEarlierIsDroppedWhenALaterOneWasApplied) {
  SignIn();
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "old@b.c", 3, {}));
  // The first request is held at the node with the version 3 record already taken, which is why
  // changing the node's record below does not alter its answer.
  routes_->HoldNextSelf();
  auto early = std::async(std::launch::async, [this] { return Fetch("{}", "t-early"); });
  // Without this wait the later fetch could be the one that is held, and the test would block on
  // it, or the early fetch could pick up the version 4 record.
  ASSERT_TRUE(routes_->WaitHeld(1));

  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "new@b.c", 4, {}));
  ASSERT_TRUE(Fetch("{}", "t-late").ok);
  EXPECT_EQ(inst_->getAccountCache()->Info.email, "new@b.c");

  routes_->ReleaseHeld();
  const Answer a = early.get();
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json::parse(a.data)["email"], "old@b.c");  // the host still gets what it fetched
  // The version 3 answer arrives last but must not roll anything back: cache and sign-in list keep
  // version 4, and the host hears of one change, not two.
  EXPECT_EQ(inst_->getAccountCache()->Info.email, "new@b.c");
  auto entries = session::LoadLoginedList();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  ASSERT_TRUE((*entries)[0].Account);
  EXPECT_EQ((*entries)[0].Account->Email, "new@b.c");
  EXPECT_EQ((*entries)[0].Account->Version, 4);
  auto events = AccountEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(json::parse(events[0].payload)["email"], "new@b.c");
}

TEST_F(AccountFetchTest, RecordsOfASignedOutAccountAreNotBroughtBack) {
  SignIn();
  // The number is taken before the sign-out, as a fetch does that is still under way. Clearing the
  // account outdates it, so applying the record returns false; otherwise a late answer would put
  // the signed-out account back.
  const uint64_t seq = inst_->beginAccountRecord();
  inst_->clearAccountInfo();
  EXPECT_FALSE(applyFetchedAccount(inst_, accountCacheFromLoginAccountJSON(R"({"accountId":"acc1"})"), seq));
  EXPECT_FALSE(inst_->getAccountCache());
}

TEST_F(AccountFetchTest, WatermarkFetchesOnlyWhenTheVersionMoves) {
  SignIn();
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "a@b.c", 7, {}));
  // A watermark of 0 sends no request, even for a signed-in slot with no stored version.
  syncAccountFromWatermark(inst_, 0);
  EXPECT_TRUE(routes_->SelfRequests().empty());

  // Nothing stored: 5 fetches and stores the fetched record's positive version.
  syncAccountFromWatermark(inst_, 5);
  // The count can be read straight away because the call that fetches returns after its request
  // has been answered.
  EXPECT_EQ(routes_->SelfRequests().size(), 1u);
  EXPECT_EQ(StoredVersion("acc1"), 7);
  // Equal to the stored version: nothing.
  syncAccountFromWatermark(inst_, 7);
  EXPECT_EQ(routes_->SelfRequests().size(), 1u);
  // A version below the stored one is fetched once, not on every frame.
  syncAccountFromWatermark(inst_, 5);
  syncAccountFromWatermark(inst_, 5);
  // Watermark 5 was already fetched when nothing was stored, so both calls are skipped and the
  // count stays at 1. Watermark 3 is new: its first call fetches, its second does not, which gives
  // 2.
  EXPECT_EQ(routes_->SelfRequests().size(), 1u);
  syncAccountFromWatermark(inst_, 3);
  syncAccountFromWatermark(inst_, 3);
  EXPECT_EQ(routes_->SelfRequests().size(), 2u);

  // A failed fetch is tried again at the next frame.
  routes_->SetSelfData({{"email", "x"}});
  // This record has no account id, so the fetch fails. A failed watermark is not remembered as
  // done: both calls send a request, 2 + 2 = 4, and the stored version stays 7.
  syncAccountFromWatermark(inst_, 9);
  syncAccountFromWatermark(inst_, 9);
  EXPECT_EQ(routes_->SelfRequests().size(), 4u);
  EXPECT_EQ(StoredVersion("acc1"), 7);
}

TEST_F(AccountFetchTest, WatermarkWithoutATokenOnlyLogs) {
  {
    // Setting the id by hand, without SignIn, gives an account that is known but has no access
    // token. The frame is then skipped with a log line instead of a request that could not
    // succeed.
    std::unique_lock lk(inst_->mu);
    inst_->accountID = "acc1";
  }
  syncAccountFromWatermark(inst_, 5);
  EXPECT_TRUE(routes_->SelfRequests().empty());
  EXPECT_FALSE(EntriesWith("selfAccountVer fetch skipped accountId=acc1 reason=missingAccessToken").empty());
}

TEST_F(AccountFetchTest, FramesDuringAWatermarkFetchLeadToOneMoreFetch) {
  SignIn();
  routes_->SetSelfData(AccountRoutes::PaddedSelfRecord("acc1", "a@b.c", 12, {}));
  routes_->HoldNextSelf();
  auto first = std::async(std::launch::async, [this] { syncAccountFromWatermark(inst_, 10); });
  // The first fetch must be in flight before the next frames come in, or they would start fetches
  // of their own.
  ASSERT_TRUE(routes_->WaitHeld(1));
  // The first fetch stores version 12 from the record. The newest frame, 13, still differs from
  // it, so one more fetch follows. That one brings 12 again and the work ends there instead of
  // looping until 13 appears, so the total is 2.
  for (int64_t v : {11, 12, 13}) syncAccountFromWatermark(inst_, v);  // return at once: a fetch runs
  EXPECT_EQ(routes_->SelfRequests().size(), 1u);
  routes_->ReleaseHeld();
  first.get();
  // One more fetch, for the newest frame.
  EXPECT_EQ(routes_->SelfRequests().size(), 2u);
  EXPECT_EQ(StoredVersion("acc1"), 12);
}

TEST_F(AccountFetchTest, InfoSyncAnswersTheCacheElseTheSignedInIdElseAnError) {
  EXPECT_EQ(json::parse(core_->AccountGetInfoSync("", "t"))["error"], errcode::New(errcode::kNotLoggedIn)->Msg);
  {
    std::unique_lock lk(inst_->mu);
    // Signed in, but with neither a cache nor an account id: this reaches the last fallback, whose
    // error text differs from the one for a signed-out slot.
    inst_->loggedIn = true;
  }
  EXPECT_EQ(core_->AccountGetInfoSync("", "t"), R"({"error":"account info not available"})");
  SignIn();
  // SignIn sets the id without filling the cache, so the id also stands in for the number and the
  // e-mail is empty. Once a cache is set, its own number and e-mail win.
  EXPECT_EQ(json::parse(core_->AccountGetInfoSync("", "t")),
            json({{"accountId", "acc1"}, {"accountNo", "acc1"}, {"email", ""}}));
  inst_->setAccountCache(accountCache{{"acc1", "no-1", "a@b.c"}, true, 0});
  EXPECT_EQ(json::parse(core_->AccountGetInfoSync("", "t")),
            json({{"accountId", "acc1"}, {"accountNo", "no-1"}, {"email", "a@b.c"}}));
}

TEST_F(AccountFetchTest, LocalRolePermissionsBeforeAndAfterASignInWithoutCodes) {
  auto ask = [this] {
    auto sink = std::make_shared<AnswerRecorder>();
    core_->AccountGetLocalRolePermissions("", "", sink);
    return sink->Wait();
  };
  SignIn();
  Answer a = ask();
  ASSERT_TRUE(a.ok);
  // hasCache separates "never saved" from "saved with no codes"; the list is empty in both cases.
  // Sign-in data without any codes still saves an entry, so the flag turns true below.
  EXPECT_EQ(a.data, R"({"hasCache":false,"rolePermissions":[]})");

  persistMeRoleFromAuthData(inst_.get(), "acc1", R"({"accessToken":"a","account":{"accountId":"acc1"}})");
  a = ask();
  EXPECT_EQ(a.data, R"({"hasCache":true,"rolePermissions":[]})");
  EXPECT_FALSE(EntriesWith("meRoleDiag WARN role_permissions empty after save source=login_or_register").empty());

  persistMeRoleFromAuthData(inst_.get(), "acc1", R"({"role_permissions":["a.b","c"]})");
  EXPECT_EQ(ask().data, R"({"hasCache":true,"rolePermissions":["a.b","c"]})");
  EXPECT_FALSE(EntriesWith("meRoleDiag save source=login_or_register nodeId=n1 accountId=acc1 prevHasCache=true "
                           "prevRawBytes=23 prevCount=0 prevCodes=[] newCount=2 newCodes=a.b,c err=<nil>")
                   .empty());
  // An absent list counts as empty here. Replacing saved codes with nothing is logged as a warning
  // that names the codes being lost.
  persistAccountRolePermissions(inst_.get(), "acc1", std::nullopt, kRoleSourceAccountSelf);
  EXPECT_FALSE(EntriesWith("meRoleDiag WARN overwrite non-empty role cache with empty source=node.account.self "
                           "accountId=acc1 prevCodes=a.b,c")
                   .empty());
}

TEST_F(AccountFetchTest, MemberSettingsOfTheNode) {
  SignIn();
  routes_->SetSetting({{"friendNeedVerify", 0}, {"allowAddByInviteCode", "1"}, {"accountId", "acc1"}});
  auto got = fetchAccountSettingMap(ccontext::Context::Background(), inst_, "t-set");
  // Two layers are checked: the outer one says whether the call failed, the inner one whether the
  // node had settings at all.
  ASSERT_TRUE(got) << got.error()->Text();
  ASSERT_TRUE(*got);
  // The flags arrive in mixed types, and number 0 reads as false while text "1" reads as true.
  auto view = accountSettingFromExtProp(&**got);
  EXPECT_FALSE(view.FriendNeedVerify);
  EXPECT_TRUE(view.AllowAddByInviteCode);
  EXPECT_EQ(view.AccountID, "acc1");
  EXPECT_EQ(routes_->SettingRequests().size(), 1u);
}

}  // namespace
}  // namespace pc::api_impl::core
