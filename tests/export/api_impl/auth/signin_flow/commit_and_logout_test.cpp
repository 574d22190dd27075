// The login commit's no-op and reading rules, and sign-out with the two session checks, on the
// real manager and session store against the development node.
#include "compat/errcode/errcode.h"
#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/auth/signin/login_commit.h"
#include "export/api_impl/auth/signin/platform_login.h"
#include "signin_fixture.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;
using devnode::LoginAnswer;
using OJ = nlohmann::ordered_json;

class CommitTest : public SignInFixture {};

// The answer data is complete in each case, so the action alone decides whether anything is
// committed.
TEST_F(CommitTest, OnlyALoginSuccessInAnyCaseIsCommitted) {
  auto core = AddNodeCore();
  const OJ data = OJ::parse(R"({"accessToken":"a1","refreshToken":"r1","account":{"accountId":"acc1"}})");
  for (const char* action : {"PASS", "MFA_REQUIRED", "", "NEED_LOGIN"}) {
    AuthActionResp a{action, data, false};
    EXPECT_EQ(applyLoginSuccessIfNeeded(core, &a, "t"), nullptr) << action;
  }
  // Without an answer the call returns before it needs the core, so even a null core is accepted.
  EXPECT_EQ(applyLoginSuccessIfNeeded(core, nullptr, "t"), nullptr);
  EXPECT_EQ(applyLoginSuccessIfNeeded(nullptr, nullptr, "t"), nullptr);
  EXPECT_FALSE(session::LoadSlotTokens("n1", "acc1"));
  // The engine's record of sign-ins must be empty as well, since the missing tokens alone would
  // not rule out an engine sign-in.
  EXPECT_TRUE(pc::testing::Script().logins.empty());

  AuthActionResp lower{"login_success", data, false};
  ASSERT_EQ(applyLoginSuccessIfNeeded(core, &lower, "t-lower"), nullptr);
  // Exactly one sign-in, for the account named in the answer, also confirms that the calls above
  // added none.
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc1"});
  EXPECT_EQ(session::LoadSlotTokens("n1", "acc1")->AccessToken, "a1");
}

TEST_F(CommitTest, AnEncryptedRefreshCredentialCommitsAnEmptyRefreshToken) {
  auto core = AddNodeCore();
  // The answer has "share" and no refreshToken. That is enough for a commit, but the value of
  // "share" is not stored as the refresh token.
  AuthActionResp a{"LOGIN_SUCCESS", OJ::parse(R"({"accessToken":"a1","share":"enc","account":{"accountId":"acc1"}})"),
                   false};
  ASSERT_EQ(applyLoginSuccessIfNeeded(core, &a, "t-share"), nullptr);
  auto tokens = session::LoadSlotTokens("n1", "acc1");
  // The tokens must exist before they are read; an empty refresh token is a different result from
  // no stored tokens.
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->AccessToken, "a1");
  EXPECT_EQ(tokens->RefreshToken, "");
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
}

TEST_F(CommitTest, AnAnswerWithoutAnAccountIdChangesNothing) {
  auto core = AddNodeCore();
  // The three answers lack the account id in different ways: an account without one, no account at
  // all, and an id of blanks. The last also carries "share", which does not excuse the missing id.
  for (const char* data : {R"({"accessToken":"a1","refreshToken":"r1","account":{"email":"x@y"}})",
                           R"({"accessToken":"a1","refreshToken":"r1"})",
                           R"({"accessToken":"a1","share":"enc","account":{"accountId":"  "}})"}) {
    AuthActionResp a{"LOGIN_SUCCESS", OJ::parse(data), false};
    const auto err = applyLoginSuccessIfNeeded(core, &a, "t");
    EXPECT_EQ(errcode::CallbackError(err).code, errcode::kLoginToken) << data;
  }
  // The list may be absent or empty; both mean that no sign-in was recorded.
  auto list = session::LoadLoginedList();
  EXPECT_TRUE(!list || list->empty());
  // The host must not be told of a change, since the refusal came before anything was stored.
  EXPECT_EQ(nodesChanged_.load(), 0);
  EXPECT_TRUE(pc::testing::Script().logins.empty());
}

TEST_F(CommitTest, TheSameAccountOnAnotherCoreOfTheNodeIsSignedOutBeforeTheNewSignIn) {
  // A saved sign-in restored at the cold start, then the host adds a node core and signs in to
  // the same account there.
  pc::testing::SaveSignIn("n1", "acc1", true, "atk-old", "rtk-old");
  auto first = core_manager::InitCoreFromInitJSON(R"({"loadType":0})");
  ASSERT_NE(first, nullptr);
  // The restored engine session has to be live here, or there would be nothing to sign out later.
  ASSERT_TRUE(first->Inst()->isSessionActive("t"));
  auto added = core_manager::InitCoreFromInitJSON(R"({"loadType":3,"selectNodeId":"n1"})");
  ASSERT_NE(added, nullptr);
  ASSERT_NE(added, first);
  PointAtNode(added);
  // The value 99 remains if no sign-out happens, and the comparison below then fails.
  size_t loginsAtSignOut = 99;
  // The hook notes how many sign-ins the engine had seen at the moment of the sign-out, which
  // turns the order of the two into a number.
  pc::testing::Script().onLogout = [&] { loginsAtSignOut = pc::testing::Script().logins.size(); };
  // The count is taken after the restore, so sign-ins made during the cold start do not matter.
  const size_t loginsBefore = pc::testing::Script().logins.size();

  AuthActionResp a{"LOGIN_SUCCESS", OJ::parse(R"({"accessToken":"a2","refreshToken":"r2","account":{"accountId":"acc1"}})"),
                   false};
  ASSERT_EQ(applyLoginSuccessIfNeeded(added, &a, "t-dedup"), nullptr);
  // Had the new sign-in come first, the hook would have seen one more than loginsBefore.
  EXPECT_EQ(loginsAtSignOut, loginsBefore);  // the other engine went first
  EXPECT_FALSE(first->Inst()->isSessionActive("t"));
  EXPECT_TRUE(added->Inst()->isSessionActive("t"));
  // The slot of the account now leads to the new core, though the old one had held it since the
  // cold start.
  EXPECT_EQ(core_manager::safeFindCoreBySlot("n1", "acc1"), added);
  EXPECT_EQ(core_manager::ActiveSlotKey(), "n1_acc1");
}

TEST_F(CommitTest, ACoreThatStoppedBeingActiveIsSignedInButNotRegistered) {
  auto added = AddNodeCore();
  // The second account needs a saved sign-in, because the switch below selects its slot.
  pc::testing::SaveSignIn("n1", "acc2", true);
  // The host switched to the saved slot while the sign-in was under way.
  auto other = core_manager::InitCoreFromInitJSON(R"({"loadType":2,"selectNodeId":"n1","selectAccountId":"acc2"})");
  ASSERT_NE(other, added);
  AuthActionResp a{"LOGIN_SUCCESS", OJ::parse(R"({"accessToken":"a1","refreshToken":"r1","account":{"accountId":"acc1"}})"),
                   false};
  // The commit reports success although the core is no longer the active one.
  ASSERT_EQ(applyLoginSuccessIfNeeded(added, &a, "t-stale"), nullptr);
  EXPECT_TRUE(added->Inst()->isSessionActive("t"));
  // Registering the core would take the active slot away from the account the host has just
  // chosen, so "acc1" is not found by slot and the key stays "n1_acc2".
  EXPECT_EQ(core_manager::safeFindCoreBySlot("n1", "acc1"), nullptr);
  EXPECT_EQ(core_manager::ActiveSlotKey(), "n1_acc2");
}

class LogoutTest : public SignInFixture {
 protected:
  // A sign-in through the call, as the host makes it.
  core::CorePtr SignedIn() {
    auto core = AddNodeCore();
    node_.auth().ScriptLogin({LoginAnswer::Success({{"accountId", "acc1"}})});
    const auto a = Login(core, SignInParams("t-in", "a@x.com", "pw"), "");
    EXPECT_TRUE(a.ok) << a.code;
    return core;
  }
};

TEST_F(LogoutTest, ASignedInCoreTellsThePlatformStopsTheEngineAndForgetsTheSession) {
  auto core = SignedIn();
  ASSERT_EQ(core->AccountIsLoginSync("", "t"), "true");
  // Both counts are taken after the sign-in, which changes them as well; only the difference made
  // by the sign-out is of interest.
  const int changedBefore = nodesChanged_.load();
  const size_t signOutsBefore = pc::testing::Script().logouts.size();
  const auto a = LogoutOf(core, "t-out");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.text(), R"({"ok":true})");
  const auto requests = node_.auth().LogoutRequests();
  ASSERT_EQ(requests.size(), 1u);
  // The request carries the access token of the sign-in, so the token has to be read before the
  // stored session is deleted.
  EXPECT_EQ(requests[0].Header("atk").value_or(""), "atk-login-1");
  EXPECT_EQ(requests[0].Header("tid").value_or(""), "t-out");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(pc::testing::Script().logouts.size(), signOutsBefore + 1);
  EXPECT_EQ(core->AccountIsLoginSync("", "t"), "false");
  EXPECT_FALSE(session::LoadSlotTokens("n1", "acc1"));
  auto list = session::LoadLoginedList();
  EXPECT_TRUE(!list || list->empty());
  EXPECT_GT(nodesChanged_.load(), changedBefore);
  const auto names = EventNames(core);
  // A sign-out that the host asked for must not reach it as a token that became invalid.
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnAuthTokenInvalid"), 0);
}

TEST_F(LogoutTest, APlatformThatDoesNotAnswerIsGivenUpAfterItsDeadline) {
  auto core = SignedIn();
  // The node would answer long after any limit of this test; its stop cuts the wait short.
  node_.auth().SetLogoutDelay(std::chrono::hours(1));
  // The answer arrives through the sink later, which lets the test move the clock while the
  // sign-out is still waiting.
  auto sink = std::make_shared<AnswerRecorder>();
  core->Logout("", "t-late", sink);
  // The order of these waits matters: the request must have arrived and the deadline timer must be
  // set before the clock moves. A timer set after the advance would count from the new time and
  // never fire.
  ASSERT_TRUE(node_.auth().WaitLogoutRequests(1));
  ASSERT_TRUE(clock_->WaitForTimerDueIn(kPlatformLogoutTimeout));
  clock_->Advance(kPlatformLogoutTimeout);
  ASSERT_TRUE(sink->WaitAnswered());
  const auto a = sink->Wait();
  // The platform's silence does not fail the sign-out: the host gets the normal answer, the local
  // session ends, and the failure shows only in the log.
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text(), R"({"ok":true})");
  EXPECT_FALSE(core->Inst()->isSessionActive("t"));
  EXPECT_FALSE(session::LoadSlotTokens("n1", "acc1"));
  EXPECT_FALSE(EntriesWith("Logout notifyPlatformLogout failed").empty());
}

TEST_F(LogoutTest, AStoredSessionWithoutAccessTokenSkipsThePlatformButStillEnds) {
  auto core = SignedIn();
  // Only the tokens are deleted; the engine stays signed in, so the sign-out still has a session
  // to end.
  ASSERT_EQ(session::DeleteSlotTokens("n1", "acc1"), nullptr);
  const size_t signOutsBefore = pc::testing::Script().logouts.size();
  EXPECT_TRUE(LogoutOf(core).ok);
  // Without an access token no request is sent, and the log entry is the sign that the step was
  // skipped on purpose.
  EXPECT_TRUE(node_.auth().LogoutRequests().empty());
  EXPECT_FALSE(EntriesWith("notifyPlatformLogout skip missing accessToken").empty());
  EXPECT_EQ(pc::testing::Script().logouts.size(), signOutsBefore + 1);
  auto list = session::LoadLoginedList();
  EXPECT_TRUE(!list || list->empty());
}

TEST_F(LogoutTest, ACoreThatIsNotSignedInOnlyRemovesTheStoredSessionOfItsSlot) {
  pc::testing::SaveSignIn("n1", "acc2", false);
  pc::testing::SaveSignIn("n1", "acc3", false);
  struct Case {
    const char* account;  // the core's configured account
    bool acc2Kept;
  };
  // The core without an account comes first because the second case deletes what the first must
  // leave alone. With an empty account there is no slot to clear, so "acc2" survives; with "acc2"
  // configured its tokens go.
  for (const Case& c : {Case{"", true}, Case{"acc2", false}}) {
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = c.account;
    // The core is created directly and never signs in, so the sign-out finds no engine session to
    // end.
    auto core = core::NewCore(cfg);
    PointAtNode(core);
    const auto a = LogoutOf(core);
    EXPECT_TRUE(a.ok) << c.account;
    EXPECT_EQ(a.text(), R"({"ok":true})");
    EXPECT_TRUE(node_.auth().LogoutRequests().empty()) << c.account;
    EXPECT_EQ(session::LoadSlotTokens("n1", "acc2").has_value(), c.acc2Kept) << c.account;
  }
  // "acc3" lies on the same node but was never configured, so its tokens must outlast both
  // sign-outs.
  EXPECT_TRUE(session::LoadSlotTokens("n1", "acc3"));
}

TEST_F(LogoutTest, DisconnectEndsTheEngineSessionButKeepsTheStoredOne) {
  auto core = SignedIn();
  EXPECT_EQ(core->AccountIsLoginSync("", "t"), "true");
  // Disconnecting is local: the engine session ends, but the tokens stay stored and the platform
  // hears nothing, which sets it apart from a sign-out.
  EXPECT_EQ(core->DisConnectSync("", "t"), "true");
  EXPECT_EQ(core->AccountIsLoginSync("", "t"), "false");
  EXPECT_TRUE(session::LoadSlotTokens("n1", "acc1"));
  EXPECT_TRUE(node_.auth().LogoutRequests().empty());
  // Without an instance.
  core::Core bare(nullptr);
  EXPECT_EQ(bare.AccountIsLoginSync("", "t"), "false");
  EXPECT_EQ(bare.DisConnectSync("", "t"), "true");
}

}  // namespace
}  // namespace pc::api_impl::signin
