// AuthLoginEmailSend and AuthLoginEmailVerify on the real manager and session store against the
// development node: what the two requests carry, the cool-down, a committed success that leaves
// the prefill alone, a second-factor demand, and the failures that keep the task.
#include "compat/errcode/errcode.h"
#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/auth/signin/email_login.h"
#include "signin_fixture.h"
#include "tools/devnode/email_login_routes.h"

namespace pc::api_impl::signin {
namespace {

using devnode::EmailSendAnswer;
using devnode::EmailVerifyAnswer;
using devnode::LoginAnswer;

class EmailSignInTest : public SignInFixture {
 protected:
  void SetUp() override {
    SignInFixture::SetUp();
    routes_ = std::make_unique<devnode::EmailLoginRoutes>(node_.platform().routes(), node_.auth());
  }

  Answer Send(const core::CorePtr& c, std::string_view taskId, std::string_view email, const std::string& tId = "") {
    auto sink = std::make_shared<AnswerRecorder>();
    c->AuthLoginEmailSend(nlohmann::json{{"taskId", taskId}, {"email", email}}.dump(), tId, sink);
    return sink->Wait();
  }

  Answer Verify(const core::CorePtr& c, std::string_view taskId, std::string_view code, const std::string& tId = "") {
    auto sink = std::make_shared<AnswerRecorder>();
    c->AuthLoginEmailVerify(nlohmann::json{{"taskId", taskId}, {"emailCode", code}}.dump(), tId, sink);
    return sink->Wait();
  }

  static std::string TaskEmail(std::string_view taskId) {
    std::string out = "<gone>";
    (void)withLoginTask(taskId, [&](LoginTaskContext& c) -> errs::Error {
      out = c.Email + "|" + c.Password + "|" + c.MfaTicket;
      return nullptr;
    });
    return out;
  }

  // Destroyed after TearDown has stopped the node.
  std::unique_ptr<devnode::EmailLoginRoutes> routes_;
};

TEST_F(EmailSignInTest, TheSendBindsTheAddressAndAnswersTheCoolDown) {
  auto core = AddNodeCore();
  routes_->ScriptSend({EmailSendAnswer::NoExpire(), EmailSendAnswer::Expire(0), EmailSendAnswer::Expire(45)});
  const struct {
    const char* taskId;
    const char* tId;
    const char* want;
  } cases[] = {{"t-1", "", R"({"action":"PASS","actionData":{"coolDownSeconds":60}})"},
               {"t-2", "t-2", R"({"action":"PASS","actionData":{"coolDownSeconds":60}})"},
               {"t-3", "", R"({"action":"PASS","actionData":{"coolDownSeconds":45}})"}};
  for (const auto& c : cases) {
    const auto a = Send(core, c.taskId, "  Mixed@Case.COM ", c.tId);
    ASSERT_TRUE(a.ok) << a.code << " " << a.text();
    EXPECT_EQ(a.text(), c.want) << c.taskId;
    // The task holds the address and no password.
    EXPECT_EQ(boundLoginTaskIdForTest(), c.taskId);
    EXPECT_EQ(TaskEmail(c.taskId), "Mixed@Case.COM||");
  }
  // Each request: the address trimmed with its case kept, the task as "tid", nothing else.
  const auto requests = routes_->SendRequests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(requests[0].body), (nlohmann::json{{"email", "Mixed@Case.COM"}, {"sendOnly", true}}));
  EXPECT_EQ(requests[2].Header("tid").value_or(""), "t-3");
  EXPECT_FALSE(requests[2].Header("atk").has_value());
  EXPECT_EQ(session::LoadServerNodeVer("n1").value_or(""), devnode::kAuthNodeVer);
  EXPECT_TRUE(routes_->VerifyRequests().empty());
}

TEST_F(EmailSignInTest, ASendWhoseConnectionBreaksIsNotRepeated) {
  auto core = AddNodeCore();
  routes_->ScriptSend({EmailSendAnswer::Drop(), EmailSendAnswer::Expire(45)});
  const auto a = Send(core, "t-drop", "a@x.com");
  EXPECT_FALSE(a.ok);
  // The node read the request: sending it again could mail a second code.
  EXPECT_EQ(routes_->SendRequests().size(), 1u);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-drop");
}

TEST_F(EmailSignInTest, AVerifiedCodeIsCommittedClearsTheTaskAndLeavesThePrefillAlone) {
  auto core = AddNodeCore();
  // An earlier password sign-in left a prefill, then signed out.
  node_.auth().ScriptLogin({LoginAnswer::Success({{"accountId", "acc1"}, {"email", "user@example.com"}})});
  ASSERT_TRUE(Login(core, SignInParams("t-pw", "user@example.com", "pw-prefill"), "").ok);
  ASSERT_TRUE(LogoutOf(core).ok);
  const auto prefillBefore = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(prefillBefore.size(), 1u);
  const int changedBefore = nodesChanged_.load();

  routes_->ScriptVerify(
      {EmailVerifyAnswer::Success({{"accountId", "acc1"}, {"email", "user@example.com"}, {"version", 3}})});
  ASSERT_TRUE(Send(core, "t-mail", "user@example.com").ok);
  const auto a = Verify(core, "t-mail", "  246810 ", "t-mail");
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(a.text(), R"({"action":"LOGIN_SUCCESS","actionData":{"accessToken":"atk-email-1",)"
                    R"("account":{"accountId":"acc1","email":"user@example.com","version":3},)"
                    R"("refreshToken":"rtk-email-1","role_permissions":[]}})");
  const auto verify = routes_->VerifyRequests();
  ASSERT_EQ(verify.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(verify[0].body), (nlohmann::json{{"email", "user@example.com"}, {"code", "246810"}}));
  EXPECT_EQ(verify[0].Header("tid").value_or(""), "t-mail");

  // Committed: the issued session stored, the engine signed in with it, the host told.
  EXPECT_EQ(session::LoadSlotTokens("n1", "acc1")->AccessToken, "atk-email-1");
  EXPECT_EQ(pc::testing::Script().made.back()->lastToken, "atk-email-1");
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  EXPECT_GT(nodesChanged_.load(), changedBefore);
  // The task is finished; the prefill is the password sign-in's, untouched.
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  const auto prefillAfter = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(prefillAfter.size(), 1u);
  EXPECT_EQ(prefillAfter[0].email, prefillBefore[0].email);
  EXPECT_EQ(prefillAfter[0].password, "pw-prefill");
  EXPECT_EQ(prefillAfter[0].loginType, 1);
}

TEST_F(EmailSignInTest, ASecondFactorDemandIsStoredInTheTaskAndAnsweredWithoutItsTicket) {
  auto core = AddNodeCore();
  routes_->ScriptVerify({EmailVerifyAnswer::Mfa({{"loginAction", "MFA_REQUIRED"},
                                                {"mfaTicket", " mfa-mail-1 "},
                                                {"availableFactors", {{"totp", true}, {"trustedDevice", true}}}})});
  ASSERT_TRUE(Send(core, "t-mfa", "a@x.com").ok);
  const auto a = Verify(core, "t-mfa", "111222");
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(a.text(), R"({"action":"MFA_REQUIRED","actionData":{"verifyMethod":[{"type":"trusted_device"},{"type":"totp"}]}})");
  EXPECT_EQ(TaskEmail("t-mfa"), "a@x.com||mfa-mail-1");
  EXPECT_TRUE(pc::testing::Script().logins.empty());
}

TEST_F(EmailSignInTest, FailuresAnswerTheirCodesAndAFailedVerifyKeepsTheTask) {
  auto core = AddNodeCore();
  // No task at all, and a task another sign-in replaced: refused before any request.
  EXPECT_EQ(Verify(core, "t-none", "1").code, errcode::kTaskGone);
  ASSERT_TRUE(Send(core, "t-a", "a@x.com").ok);
  node_.auth().ScriptLogin({LoginAnswer::Fail(20001, "PWD_WRONG", "wrong")});
  EXPECT_EQ(Login(core, SignInParams("t-pw", "a@x.com", "pw"), "").code, 20001);
  EXPECT_EQ(Verify(core, "t-a", "1").code, errcode::kTaskGone);
  // A task bound with a blank address.
  bindLoginTask("t-blank", "  ", "");
  EXPECT_EQ(Verify(core, "t-blank", "1").code, errcode::kTaskGone);
  // Parameters and the trace rule.
  EXPECT_EQ(Verify(core, "t-blank", "  ").code, errcode::kArgs);
  EXPECT_EQ(Send(core, "t-x", " ").code, errcode::kArgs);
  EXPECT_EQ(Send(core, "t-x", "a@x.com", "t-other").code, errcode::kTaskGone);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-blank");  // not rebound
  EXPECT_TRUE(routes_->VerifyRequests().empty());

  // A wrong code: the platform's refusal, the task kept; the right code then signs in.
  routes_->ScriptVerify({EmailVerifyAnswer::WrongCode(), EmailVerifyAnswer::Success({{"accountId", "acc1"}})});
  ASSERT_TRUE(Send(core, "t-b", "b@x.com").ok);
  const auto wrong = Verify(core, "t-b", "000000");
  EXPECT_EQ(wrong.code, devnode::kWrongEmailCode);
  EXPECT_EQ(wrong.strCode, devnode::kWrongEmailCodeStrCode);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-b");
  EXPECT_TRUE(Verify(core, "t-b", "123456").ok);
  EXPECT_EQ(routes_->VerifyRequests().size(), 2u);

  // A commit the engine refuses: its error answered, the task kept for another try.
  pc::testing::Script().loginResult = [](const std::string&) { return errs::New("engine refused"); };
  routes_->ScriptVerify({EmailVerifyAnswer::Success({{"accountId", "acc2"}})});
  ASSERT_TRUE(Send(core, "t-c", "c@x.com").ok);
  EXPECT_EQ(Verify(core, "t-c", "1").code, errcode::kCoreUnknown);
  EXPECT_EQ(boundLoginTaskIdForTest(), "t-c");
}

TEST_F(EmailSignInTest, ACoreWithoutAnInstanceIsNotReady) {
  auto bare = std::make_shared<core::Core>(nullptr);
  // Refused before anything else: no task bound, none looked for.
  EXPECT_EQ(Send(bare, "t", "a@x.com").code, errcode::kCoreNotReady);
  EXPECT_EQ(boundLoginTaskIdForTest(), "");
  EXPECT_EQ(Verify(bare, "t-unbound", "1").code, errcode::kCoreNotReady);
  EXPECT_TRUE(routes_->SendRequests().empty());
}

}  // namespace
}  // namespace pc::api_impl::signin
