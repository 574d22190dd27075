// AuthLoginByPassword on the real manager and session store against the development node: a
// successful sign-in committed and promoted, the failures that keep the task, and the
// second-factor demand whose password is wiped once idle.
#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "compat/secure/credential_key.h"
#include "compat/session/keys.h"
#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "compat/session/slot_tokens.h"
#include "compat/systemcfg/systemcfg.h"
#include "signin_fixture.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;
using devnode::LoginAnswer;

// Reads the password of a login task. The start value "<gone>" survives when the callback does not
// run, so a task that is not bound can be told from one whose password was wiped, which gives an
// empty string.
std::string Password(std::string_view taskId) {
  std::string out = "<gone>";
  (void)withLoginTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
    out = c.Password;
    return nullptr;
  });
  return out;
}

class PasswordSignInTest : public SignInFixture {};

TEST_F(PasswordSignInTest, ASuccessfulSignInIsCommittedStoredAndPromotesTheAddNodeCore) {
  auto core = AddNodeCore();
  ASSERT_EQ(core_manager::ActiveSlotKey(), "add-node");
  // The account id arrives with spaces around it. The answer repeats it as received, while the
  // token key, the stored list, the engine and the slot below use "acc1".
  auto login = LoginAnswer::Success({{"accountId", " acc1 "}, {"email", "user@example.com"}, {"version", 7}},
                                    std::vector<std::string>{"perm.a", "perm.b"});
  // Shows up in the answer as restoredFromFrozen, beside action and actionData and not inside
  // actionData.
  login.restored_from_frozen = true;
  node_.auth().ScriptLogin({login});

  const auto a = Login(core, SignInParams("task-1", "  User@Example.COM ", "  pw 1  "), "task-1");
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(a.text(), R"({"action":"LOGIN_SUCCESS","actionData":{"accessToken":"atk-login-1",)"
                    R"("account":{"accountId":" acc1 ","email":"user@example.com","version":7},)"
                    R"("refreshToken":"rtk-login-1","role_permissions":["perm.a","perm.b"]},"restoredFromFrozen":true})");

  // The request: lower-cased trimmed identity, trimmed password, the task as "tid", no token.
  const auto requests = node_.auth().LoginRequests();
  ASSERT_EQ(requests.size(), 1u);
  // Comparing the whole object also fails on a field that should not be sent.
  EXPECT_EQ(nlohmann::json::parse(requests[0].body),
            (nlohmann::json{{"identityType", "email"}, {"identityKey", "user@example.com"}, {"password", "pw 1"}}));
  EXPECT_EQ(requests[0].Header("tid").value_or(""), "task-1");
  EXPECT_FALSE(requests[0].Header("atk").has_value());
  EXPECT_EQ(session::LoadServerNodeVer("n1").value_or(""), devnode::kAuthNodeVer);

  // The session: tokens stored protected, the entry selected, the host told.
  auto tokens = session::LoadSlotTokens("n1", "acc1");
  ASSERT_TRUE(tokens);
  EXPECT_EQ(tokens->AccessToken, "atk-login-1");
  EXPECT_EQ(tokens->RefreshToken, "rtk-login-1");
  // Reads the stored bytes directly, past LoadSlotTokens, since that call hands back the readable
  // tokens and could not show how they are kept.
  const auto raw = kv::GetBytes(kv::kScopeBlank, session::SlotTokenKey("n1", "acc1"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("atk-login-1"), std::string::npos);
  auto list = session::LoadLoginedList();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].NodeId, "n1");
  EXPECT_EQ((*list)[0].AccountId, "acc1");
  EXPECT_TRUE((*list)[0].Selected);
  // At least one notice is required and more are allowed, so the test does not depend on how many
  // steps of the commit notify the host.
  EXPECT_GE(nodesChanged_.load(), 1);
  auto roles = systemcfg::LoadAccountRolePermissionsCache("n1", "acc1");
  ASSERT_TRUE(roles);
  EXPECT_NE(roles->find("perm.b"), std::string::npos);

  // The prefill: the e-mail with the password held protected.
  const auto prefill = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(prefill.size(), 1u);
  EXPECT_EQ(prefill[0].email, "User@Example.COM");
  EXPECT_EQ(prefill[0].password, "pw 1");
  EXPECT_EQ(prefill[0].loginType, 1);
  const auto rawPrefill = kv::GetBytes(kv::kScopeBlank, session::RecentLoginsKey("n1"));
  ASSERT_TRUE(rawPrefill);
  EXPECT_EQ(rawPrefill->find("pw 1"), std::string::npos);

  // The instance: engine signed in with the issued token, promoted under its slot, same core.
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc1"});
  // The engine has to get the access token of this very answer, so the newest engine made is
  // looked at.
  EXPECT_EQ(pc::testing::Script().made.back()->lastToken, "atk-login-1");
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  EXPECT_EQ(core_manager::ActiveSlotKey(), "n1_acc1");
  // The same pointer as before the sign-in: the add-node core moves to its new slot key and is not
  // replaced by another core, so references held by callers stay good.
  EXPECT_EQ(core_manager::GetActiveCore(), core);
  EXPECT_EQ(core_manager::safeFindCoreBySlot("n1", "acc1"), core);
  EXPECT_EQ(core->Inst()->selectAccountId(), "acc1");
  // The finished task is gone and the node's current pair is the issued one.
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  // A token refresh during the commit would have given the node a newer pair than the one stored
  // above.
  EXPECT_EQ(node_.auth().AccessToken(), "atk-login-1");
  const auto names = EventNames(core);
  EXPECT_EQ(std::count(names.begin(), names.end(), "OnAuthTokenInvalid"), 0);
}

// The rows share one core and run in order. A row that reaches the node leaves its own task bound,
// and the next such row replaces it, so each needs its own task id for the bound-task check to
// mean anything.
TEST_F(PasswordSignInTest, FailuresAnswerTheirCodesAndKeepTheTaskBound) {
  auto core = AddNodeCore();
  struct Case {
    const char* name;
    std::optional<LoginAnswer> answer;  // none: no request is expected
    std::string params;
    const char* tId;
    int32_t code;
    const char* strCode;
  };
  // The first five rows have a scripted answer and the last three are refused before any request.
  // An answer with code -7 and no string code is reported with the string "PLATFORM_HTTP_ERROR"
  // and the number kept.
  const Case cases[] = {
      {"wrong password", LoginAnswer::Fail(20001, "PWD_WRONG", "wrong password"),
       SignInParams("t-fail", "a@x.com", "pw"), "", 20001, "PWD_WRONG"},
      {"platform code 0 string", LoginAnswer::Fail(-7, "", "odd"), SignInParams("t-odd", "a@x.com", "pw"), "t-odd", -7,
       "PLATFORM_HTTP_ERROR"},
      {"empty object", LoginAnswer::EmptyObject(), SignInParams("t-empty", "a@x.com", "pw"), "", errcode::kTaskGone,
       "err_task_gone"},
      {"no data", LoginAnswer::NoData(), SignInParams("t-nodata", "a@x.com", "pw"), "", errcode::kCoreUnknown,
       "err_core_unknown"},
      {"unknown action", LoginAnswer::Mfa({{"loginAction", "SOMETHING_ELSE"}}), SignInParams("t-unk", "a@x.com", "pw"),
       "", errcode::kArgs, "err_args"},
      {"e-mail without @", std::nullopt, SignInParams("t-at", "user.example.com", "pw"), "", errcode::kArgs,
       "err_args"},
      {"password of spaces", std::nullopt, SignInParams("t-sp", "a@x.com", "    "), "", errcode::kArgs, "err_args"},
      {"no task id", std::nullopt, R"({"email":"a@x.com","password":"pw"})", "", errcode::kArgs, "err_args"},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, because the node's list keeps growing: the first row expects 0 + 1
    // requests, and the sixth, which has no answer, expects the 5 already there.
    const size_t before = node_.auth().LoginRequests().size();
    if (c.answer) node_.auth().ScriptLogin({*c.answer});
    const auto a = Login(core, c.params, c.tId);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.code, c.code) << c.name;
    EXPECT_EQ(a.strCode, c.strCode) << c.name;
    EXPECT_EQ(node_.auth().LoginRequests().size(), before + (c.answer ? 1 : 0)) << c.name;
    // The last row has no taskId to read from its parameters; as it also has no answer, it never
    // gets to this lookup.
    if (c.answer) {
      // The task stays bound with its password, for a retry or the safe-check send.
      const std::string task = nlohmann::json::parse(c.params)["taskId"];
      EXPECT_EQ(boundLoginTaskIdForTest(), task) << c.name;
      EXPECT_EQ(Password(task), "pw") << c.name;
    }
  }
  EXPECT_TRUE(session::ListRecentLoginedAccounts("n1").empty());
  EXPECT_TRUE(pc::testing::Script().logins.empty());
  EXPECT_EQ(core_manager::ActiveSlotKey(), "add-node");
}

TEST_F(PasswordSignInTest, ADifferingTIdIsRefusedWithoutRebindingTheTask) {
  auto core = AddNodeCore();
  // Bound directly, so there is an older task that a refused call could wrongly replace.
  bindLoginTask("earlier", "e@x.com", "pw-e");
  // The parameters say "t-new" and the context says "t-other". The mismatch has to be found before
  // the new task is bound, or "earlier" and its password would be lost.
  const auto a = Login(core, SignInParams("t-new", "a@x.com", "pw"), "t-other");
  EXPECT_EQ(a.code, errcode::kTaskGone);
  EXPECT_EQ(boundLoginTaskIdForTest(), "earlier");
  EXPECT_EQ(Password("earlier"), "pw-e");
  EXPECT_TRUE(node_.auth().LoginRequests().empty());
  // The same id in the context is accepted.
  node_.auth().ScriptLogin({LoginAnswer::Fail(20001, "PWD_WRONG", "wrong")});
  // With equal ids the call goes through to the node, and its failure there still leaves the new
  // task in place of "earlier".
  EXPECT_EQ(Login(core, SignInParams("t-new", "a@x.com", "pw"), "t-new").code, 20001);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-new");
}

TEST_F(PasswordSignInTest, AFailedCommitReportsItsErrorKeepsTheTaskAndRecordsNoPrefill) {
  auto core = AddNodeCore();
  // The node accepts the sign-in and the engine then refuses it, which makes the commit fail
  // halfway.
  pc::testing::Script().loginResult = [](const std::string&) { return errs::New("engine refused"); };
  node_.auth().ScriptLogin({LoginAnswer::Success({{"accountId", "acc1"}})});
  const auto a = Login(core, SignInParams("t-commit", "a@x.com", "pw"), "");
  EXPECT_FALSE(a.ok);
  // The engine's error is a plain one without a code of its own, and it reaches the host as the
  // general unknown code.
  EXPECT_EQ(a.code, errcode::kCoreUnknown);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-commit");
  EXPECT_EQ(Password("t-commit"), "pw");
  EXPECT_TRUE(session::ListRecentLoginedAccounts("n1").empty());
  // The session was stored before the engine refused, and the host was told.
  auto list = session::LoadLoginedList();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_GE(nodesChanged_.load(), 1);
  EXPECT_FALSE(core->Inst()->isSessionActive("t"));
  // Promotion comes after the engine sign-in, so the core is still under its old key although the
  // session is already in the list.
  EXPECT_EQ(core_manager::ActiveSlotKey(), "add-node");
  EXPECT_FALSE(EntriesWith("AuthLoginByPassword loginOmbrix err=").empty());
}

TEST_F(PasswordSignInTest, ASignInThatCannotBeStoredFailsBeforeTheEngineStarts) {
  auto core = AddNodeCore();
  // Without the credential key the protected token record cannot be written.
  secure::SetKeyProvider(nullptr);
  // The node's answer is a good one, so the failure below comes from storing and not from the
  // sign-in request.
  node_.auth().ScriptLogin({LoginAnswer::Success({{"accountId", "acc1"}})});
  const auto a = Login(core, SignInParams("t-store", "a@x.com", "pw"), "");
  EXPECT_FALSE(a.ok);
  // Storing comes before the engine sign-in, so the engine is not even asked. In the test above it
  // was asked, and the list already held the entry.
  EXPECT_TRUE(pc::testing::Script().logins.empty());
  EXPECT_FALSE(core->Inst()->isSessionActive("t"));
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-store");
  EXPECT_EQ(core_manager::ActiveSlotKey(), "add-node");
}

TEST_F(PasswordSignInTest, ASecondFactorDemandIsAnsweredWithoutTheSessionIdAndItsPasswordIsWipedOnceIdle) {
  auto core = AddNodeCore();
  // The node sends more than the host may see: the ticket, the full backup address and the
  // restored flag are given here, and the exact answer text below holds none of them. Methods
  // without an address, such as totp, carry just their type.
  node_.auth().ScriptLogin({LoginAnswer::Mfa(
      {{"loginAction", "MFA_REQUIRED"},
       {"mfaTicket", " mfa-ticket-1 "},
       {"primaryEmailMasked", "u***@x.com"},
       {"backupEmail", "backup@x.com"},
       {"backupEmailMasked", "b***@x.com"},
       {"restoredFromFrozen", true},
       {"availableFactors", {{"primaryEmail", true}, {"backupEmail", true}, {"totp", true}}}})});
  const auto a = Login(core, SignInParams("t-mfa", "a@x.com", "pw-mfa"), "");
  ASSERT_TRUE(a.ok) << a.code;
  EXPECT_EQ(a.text(), R"({"action":"MFA_REQUIRED","actionData":{"verifyMethod":[{"email":"u***@x.com","type":"primary_email"},)"
                    R"({"email":"b***@x.com","type":"backup_email"},{"type":"totp"}]}})");
  std::string ticket;
  ASSERT_EQ(withLoginTask("t-mfa", [&](LoginTaskContext& c) -> errs::Error {
              ticket = c.MfaTicket;
              return nullptr;
            }),
            nullptr);
  // Kept without the outer spaces the node sent.
  EXPECT_EQ(ticket, "mfa-ticket-1");
  EXPECT_TRUE(pc::testing::Script().logins.empty());

  clock_->Advance(9min);
  EXPECT_EQ(Password("t-mfa"), "pw-mfa");
  // A full ten minutes more, so the password is past its idle life even if the read at nine
  // minutes counted as use.
  clock_->Advance(10min);
  // An empty string and not "<gone>": the task is still bound and just its password was wiped.
  EXPECT_EQ(Password("t-mfa"), "");
  EXPECT_EQ(assertLoginTask("t-mfa"), nullptr);
  // What needs the password finds none: the prefill hand-over stores nothing.
  saveLatestLoginPrefillFromLoginTask(core.get(), "t-mfa");
  EXPECT_TRUE(session::ListRecentLoginedAccounts("n1").empty());
}

}  // namespace
}  // namespace pc::api_impl::signin
