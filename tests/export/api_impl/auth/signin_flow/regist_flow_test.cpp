// The registration calls on the real manager, cores, session store and task slots against the
// development node: a registration carried over from a forgotten-password task, a finished call
// that leaves a task bound meanwhile alone, a second-factor demand at submit, the node's version,
// and an instance without a platform address.
#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "export/api_impl/auth/signin/forget_pwd_task.h"
#include "export/api_impl/auth/signin/regist_task.h"
#include "signin_fixture.h"
#include "tools/devnode/regist_routes.h"

namespace pc::api_impl::signin {
namespace {

using devnode::RegistAnswer;
using RegistCoreCall = void (core::Core::*)(const std::string&, const std::string&, api_intf::RltCallbackPtr);

// Drives the registration calls through Begin and Run, with the node's answers scripted in
// routes_. The task slots live outside the fixture, so they are emptied both before and after each
// test.
class RegistFlowTest : public SignInFixture {
 protected:
  // The base goes first because the routes are registered on the node it sets up.
  void SetUp() override {
    SignInFixture::SetUp();
    resetRegistTaskForTest();
    resetForgetPwdTaskForTest();
    routes_ = std::make_unique<devnode::RegistRoutes>(node_.platform().routes(), node_.auth());
  }
  void TearDown() override {
    // A failed ASSERT can end a test while an answer is still held, so held answers are let go
    // before the base stops the node.
    routes_->ReleaseHeld();
    SignInFixture::TearDown();
    resetRegistTaskForTest();
    resetForgetPwdTaskForTest();
  }

  // Starts a call and returns without waiting, so a test can do something else while the node
  // holds the answer back. The recorder is shared with the call and takes the answer whenever it
  // comes.
  static std::shared_ptr<AnswerRecorder> Begin(const core::CorePtr& c, RegistCoreCall call,
                                               const nlohmann::json& params, const std::string& tId = "") {
    auto sink = std::make_shared<AnswerRecorder>();
    ((*c).*call)(params.dump(), tId, sink);
    return sink;
  }
  static Answer Run(const core::CorePtr& c, RegistCoreCall call, const nlohmann::json& params,
                    const std::string& tId = "") {
    return Begin(c, call, params, tId)->Wait();
  }
  // Returns a copy of the task's fields. For a task that is not bound the callback has nothing to
  // copy and the result is a default context, so an empty field alone does not prove that the task
  // exists.
  static RegistTaskContext RegistTask(std::string_view taskId) {
    RegistTaskContext out;
    (void)withRegistTask(taskId, [&](const RegistTaskContext& c) -> errs::Error {
      out = c;
      return nullptr;
    });
    return out;
  }

  // Destroyed after TearDown has stopped the node.
  std::unique_ptr<devnode::RegistRoutes> routes_;
};

TEST_F(RegistFlowTest, TheFullRoadStoresThePrefillProtectedAndEmptiesTheTask) {
  auto core = AddNodeCore();
  const nlohmann::json task{{"taskId", "r-1"}};
  // The address goes in with spaces and in mixed case. The prefill below shows that the spaces go
  // and the letter case stays.
  ASSERT_TRUE(Run(core, &core::Core::RegisterPreCheck, {{"taskId", "r-1"}, {"email", " New@Example.com "}}).ok);
  ASSERT_TRUE(Run(core, &core::Core::RegisterSendOtp, task).ok);
  ASSERT_TRUE(Run(core, &core::Core::RegisterEmailVerify, {{"taskId", "r-1"}, {"emailCode", "123"}}).ok);
  auto a = Run(core, &core::Core::AuthRegister, {{"taskId", "r-1"}, {"password", " Pw-road-1 "}});
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();

  // The slot is emptied by the successful submit, so a later call can not go on with this task.
  EXPECT_EQ(boundRegistTaskIdForTest(), "");
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-reg"});
  const auto prefill = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(prefill.size(), 1u);
  EXPECT_EQ(prefill[0].email, "New@Example.com");
  EXPECT_EQ(prefill[0].password, "Pw-road-1");
  // A registration is recorded as 3, where a password sign-in is recorded as 1.
  EXPECT_EQ(prefill[0].loginType, 3);
  // The readable list above would look the same with or without protection, so the stored bytes
  // are searched for the password.
  const auto raw = kv::GetBytes(kv::kScopeBlank, session::RecentLoginsKey("n1"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("Pw-road-1"), std::string::npos);
}

TEST_F(RegistFlowTest, ALinkedRegistrationNeedsNoEarlierCallAndEmptiesBothSlots) {
  auto core = AddNodeCore();
  // The forgotten-password task is put together by direct calls, with an address and a first
  // proof. No registration call has run yet, so what the submit sends later can come from this
  // task alone.
  bindForgetPwdTask("f-1");
  ASSERT_EQ(saveForgetPwdEmail("f-1", "Lost@Example.com"), nullptr);
  ASSERT_EQ(saveForgetPwdFirstVerify("f-1", "primary_email", "Proof-code-1"), nullptr);

  // The mark is what allows the import. Task ids are trimmed, so " f-1 " finds "f-1".
  auto mark = Run(core, &core::Core::ForgetPwdMarkNeedRegist, {{"forgetPwdTaskId", " f-1 "}});
  ASSERT_TRUE(mark.ok) << mark.code << " " << mark.text();
  EXPECT_EQ(mark.data, R"({"ok":true})");

  // The proof was made for the task's address: prepared for another address it is refused and
  // nothing is imported.
  auto other = Run(core, &core::Core::RegisterPrepareFromForgetPwd,
                   {{"registTaskId", " r-prep "}, {"forgetPwdTaskId", "f-1"}, {"email", " other@example.com "}});
  EXPECT_EQ(other.code, errcode::kArgs) << other.text();
  EXPECT_EQ(boundRegistTaskIdForTest(), "");

  // The same address in other letter case: that address as given, the carried proof, verified; the
  // forgotten-password task stays bound and marked.
  auto prep = Run(core, &core::Core::RegisterPrepareFromForgetPwd,
                  {{"registTaskId", " r-prep "}, {"forgetPwdTaskId", "f-1"}, {"email", " lost@EXAMPLE.com "}});
  ASSERT_TRUE(prep.ok) << prep.code << " " << prep.text();
  EXPECT_EQ(prep.data, R"({"ok":true})");
  // Looked up under the trimmed id, although the call was given " r-prep ".
  const RegistTaskContext prepared = RegistTask("r-prep");
  EXPECT_EQ(prepared.Email, "lost@EXAMPLE.com");
  EXPECT_EQ(prepared.SessionId, "Proof-code-1");
  EXPECT_TRUE(prepared.Verified);
  // Preparing does not use up the mark, which the linked submit below still needs.
  EXPECT_TRUE(peekForgetPwdNeedRegistImport("f-1"));

  // The submit names the forgotten-password task: its address and proof, under a new task id.
  auto a = Run(core, &core::Core::AuthRegister,
               {{"taskId", "r-link"}, {"linkForgetPwdTaskId", "f-1"}, {"password", " Pw-link-1 "}}, "r-link");
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  const auto requests = routes_->AllRequests();
  // The single request is the submit: marking and preparing worked on local tasks without asking
  // the node through these routes.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, devnode::kRegistSubmitRoutePath);
  const auto body = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(body["sessionId"], "Proof-code-1");
  EXPECT_EQ(body["identityKey"], "Lost@Example.com");
  EXPECT_EQ(body["password"], "Pw-link-1");

  EXPECT_EQ(boundRegistTaskIdForTest(), "");
  // A successful linked submit ends both tasks, so the same proof can not be linked a second time.
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "");
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-reg"});
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  const auto prefill = session::ListRecentLoginedAccounts("n1");
  ASSERT_EQ(prefill.size(), 1u);
  EXPECT_EQ(prefill[0].email, "Lost@Example.com");
  EXPECT_EQ(prefill[0].password, "Pw-link-1");
  EXPECT_EQ(prefill[0].loginType, 3);
  const auto raw = kv::GetBytes(kv::kScopeBlank, session::RecentLoginsKey("n1"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("Pw-link-1"), std::string::npos);
}

TEST_F(RegistFlowTest, ALinkedRegistrationRefusesAProofMadeForAnotherAddressThanTheTasks) {
  auto core = AddNodeCore();
  bindForgetPwdTask("f-2");
  // The task first belongs to one address, and the reset session and the proof are made for it.
  // The later save changes the address but leaves a proof that was made for the earlier one.
  ASSERT_EQ(saveForgetPwdEmail("f-2", "alice@a.example"), nullptr);
  ASSERT_EQ(saveForgetPwdResetSessionId("f-2", "rs-alice", "alice@a.example"), nullptr);
  ASSERT_EQ(saveForgetPwdVerifyProof("f-2", "primary_email", "Proof-alice"), nullptr);
  ASSERT_EQ(saveForgetPwdEmail("f-2", "mallory@b.example"), nullptr);  // submitted again for the same task
  // Marking succeeds in spite of the mismatch, so the check that refuses it has to be in the
  // submit.
  ASSERT_TRUE(Run(core, &core::Core::ForgetPwdMarkNeedRegist, {{"forgetPwdTaskId", "f-2"}}).ok);

  auto a = Run(core, &core::Core::AuthRegister,
               {{"taskId", "r-link"}, {"linkForgetPwdTaskId", "f-2"}, {"password", "Pw-link-2"}}, "r-link");
  // Answered as a missing task, where the prepare call answers a differing address as a bad
  // argument.
  EXPECT_EQ(a.code, errcode::kTaskGone) << a.text();
  // The refusal comes before any request, so the proof does not leave the device.
  EXPECT_TRUE(routes_->AllRequests().empty());
  EXPECT_EQ(boundRegistTaskIdForTest(), "");
  EXPECT_EQ(boundForgetPwdTaskIdForTest(), "f-2") << "the forgotten-password task is left as it was";
  EXPECT_TRUE(pc::testing::Script().logins.empty());
}

TEST_F(RegistFlowTest, AFinishedCallLeavesATaskBoundDuringItsRequestAlone) {
  auto core = AddNodeCore();
  // A verify whose answer comes after another task was bound: the code verified a task that is
  // gone, so nothing is signed in.
  bindRegistTask("A", "a@x.com");
  // The verify needs a session id in its task. Saving one directly stands in for the send step.
  ASSERT_EQ(saveRegistSessionId("A", "s-a"), nullptr);
  routes_->Script(devnode::kRegistEmailVerifyRoutePath,
                  {RegistAnswer::Success({{"accountId", "acc-a"}, {"email", "a@x.com"}}).Held()});
  // Begin and not Run: waiting here would block for good, since the answer is held until
  // ReleaseHeld below.
  auto verify = Begin(core, &core::Core::RegisterEmailVerify, {{"taskId", "A"}, {"emailCode", "1"}});
  // Makes sure the request for "A" has reached the node before "B" is bound. Without this wait "B"
  // could be bound first, and the call would fail for a different reason.
  ASSERT_TRUE(routes_->WaitHeld(1));
  ASSERT_TRUE(Run(core, &core::Core::RegisterPreCheck, {{"taskId", "B"}, {"email", "b@x.com"}}).ok);
  routes_->ReleaseHeld();
  // The task is looked up again once the answer is in, and "A" is no longer the bound one.
  EXPECT_EQ(verify->Wait().code, errcode::kTaskGone);
  EXPECT_TRUE(pc::testing::Script().logins.empty());
  EXPECT_EQ(boundRegistTaskIdForTest(), "B");

  // A submit whose answer comes after another task was bound: signed in, and the newer task kept.
  importNeedRegistToRegistTask("A", "a@x.com", "s-a");
  routes_->Script(devnode::kRegistSubmitRoutePath,
                  {RegistAnswer::Success({{"accountId", "acc-a"}, {"email", "a@x.com"}}).Held()});
  auto submit = Begin(core, &core::Core::AuthRegister, {{"taskId", "A"}, {"password", "pw"}});
  // The count runs on over the whole test: the verify was the first held answer and this submit is
  // the second.
  ASSERT_TRUE(routes_->WaitHeld(2));
  ASSERT_TRUE(Run(core, &core::Core::RegisterPreCheck, {{"taskId", "C"}, {"email", "c@x.com"}}).ok);
  routes_->ReleaseHeld();
  const auto done = submit->Wait();
  EXPECT_TRUE(done.ok) << done.code << " " << done.text();
  // One entry, from the submit. The verify's answer named the same account and added none.
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-a"});
  EXPECT_EQ(boundRegistTaskIdForTest(), "C");
  // The finishing submit clears a task by its own id, so the fields of "C" are untouched as well
  // as its binding.
  EXPECT_EQ(RegistTask("C").Email, "c@x.com");
}

TEST_F(RegistFlowTest, ASecondFactorDemandAtVerifyOrSubmitKeepsItsTicket) {
  auto core = AddNodeCore();
  // At the code verify: the ticket and methods kept, the address not verified.
  bindRegistTask("V", "v@x.com");
  ASSERT_EQ(saveRegistSessionId("V", "s-v"), nullptr);
  // A demand may come flat, with loginAction and availableFactors, or as an action with
  // actionData, as at the submit below. Both lead to the same stored form: {"totp": true} becomes
  // [{"type":"totp"}].
  routes_->Script(devnode::kRegistEmailVerifyRoutePath,
                  {RegistAnswer::Data({{"loginAction", "MFA_REQUIRED"},
                                       {"mfaTicket", "Mfa-verify-1"},
                                       {"availableFactors", {{"totp", true}}}})});
  ASSERT_TRUE(Run(core, &core::Core::RegisterEmailVerify, {{"taskId", "V"}, {"emailCode", "1"}}).ok);
  EXPECT_EQ(RegistTask("V").MfaTicket, "Mfa-verify-1");
  EXPECT_EQ(RegistTask("V").VerifyMethodsJSON, R"([{"type":"totp"}])");
  // The code may have been right, but the address does not count as verified while the second
  // factor is open.
  EXPECT_FALSE(RegistTask("V").Verified);

  // At the submit.
  importNeedRegistToRegistTask("A", "a@x.com", "s-a");
  // The ticket has outer spaces to show the difference: the host gets the action unchanged, and
  // the task keeps "Mfa-submit-1".
  const nlohmann::json demand{{"action", "MFA_REQUIRED"},
                              {"actionData", {{"mfaSessionId", " Mfa-submit-1 "}, {"verifyMethod", {{{"type", "totp"}}}}}}};
  // Two answers in a queue, one for each submit below. The second has no ticket and a null method
  // list.
  routes_->Script(devnode::kRegistSubmitRoutePath,
                  {RegistAnswer::Data(demand), RegistAnswer::Action("MFA_REQUIRED", {{"verifyMethod", nullptr}})});

  // The whole action as received, and the ticket in the task for the confirmations.
  auto a = Run(core, &core::Core::AuthRegister, {{"taskId", "A"}, {"password", "pw"}});
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(nlohmann::json::parse(a.data), demand);
  RegistTaskContext task = RegistTask("A");
  EXPECT_EQ(task.MfaTicket, "Mfa-submit-1");
  EXPECT_EQ(task.VerifyMethodsJSON, R"([{"type":"totp"}])");
  // The import had set this before the submit, and the demand does not take it back.
  EXPECT_TRUE(task.Verified);

  // A demand without a ticket is answered all the same; the failure to keep it is logged.
  auto b = Run(core, &core::Core::AuthRegister, {{"taskId", "A"}, {"password", "pw"}});
  ASSERT_TRUE(b.ok) << b.code << " " << b.text();
  EXPECT_FALSE(EntriesWith("AuthRegister save mfa state failed").empty());
  // The failed save leaves the earlier ticket in place and does not blank it.
  EXPECT_EQ(RegistTask("A").MfaTicket, "Mfa-submit-1");
  EXPECT_TRUE(pc::testing::Script().logins.empty());
}

TEST_F(RegistFlowTest, AVerifiedTaskWithoutAddressSubmitsNoIdentityAndKeepsAnEncryptedRefresh) {
  auto core = AddNodeCore();
  // An import with a proof and an empty address gives a verified task that has no identity to
  // send.
  importNeedRegistToRegistTask("A", "", "s-a");
  // With share set, the answer carries an encrypted refresh value, for which a platform sign-in
  // would normally follow to get a usable one.
  routes_->Script(devnode::kRegistSubmitRoutePath,
                  {RegistAnswer::Success({{"accountId", "acc-a"}, {"email", "a@x.com"}}, /*share=*/true)});
  auto a = Run(core, &core::Core::AuthRegister, {{"taskId", "A"}, {"password", "pw"}, {"nickname", "N"}});
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  // The body has no identityKey at all, which differs from sending an empty one; comparing the
  // whole object shows it.
  EXPECT_EQ(nlohmann::json::parse(routes_->Requests(devnode::kRegistSubmitRoutePath).at(0).body),
            (nlohmann::json{{"sessionId", "s-a"}, {"password", "pw"}, {"nickname", "N"}}));
  // No address to sign in with: the registration's own action, committed without a refresh token.
  EXPECT_TRUE(node_.auth().LoginRequests().empty());
  EXPECT_FALSE(EntriesWith("register encrypted RT skip platform login missing email or password").empty());
  // The registration's own answer is passed on, so the encrypted value is still in it.
  EXPECT_EQ(nlohmann::json::parse(a.data)["actionData"]["share"], "enc-rtk-reg-1");
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-a"});
  EXPECT_EQ(boundRegistTaskIdForTest(), "");
}

TEST_F(RegistFlowTest, TheNodeVersionIsRecordedAndAnInstanceWithoutAddressIsRefused) {
  auto core = AddNodeCore();
  ASSERT_TRUE(Run(core, &core::Core::RegisterPreCheck, {{"taskId", "A"}, {"email", "a@x.com"}}).ok);
  EXPECT_EQ(session::LoadServerNodeVer("n1").value_or(""), devnode::kAuthNodeVer);

  // Takes the platform address away after one good call, so the recorded version and the single
  // request both stem from that call.
  core->Inst()->setEndpoints("", "", "");
  // One call with the parameters it needs, and an arrange step that brings the task to the state
  // the call expects.
  struct Case {
    const char* what;
    RegistCoreCall call;
    nlohmann::json params;
    std::function<void()> arrange;
  };
  // The order of the rows matters: verify just saves a session id and relies on the task "A" that
  // the send row bound. Without this preparation a call could be refused for its task and the row
  // would not test the address.
  const Case cases[] = {
      {"pre-check", &core::Core::RegisterPreCheck, {{"taskId", "A"}, {"email", "a@x.com"}}, [] {}},
      {"send", &core::Core::RegisterSendOtp, {{"taskId", "A"}}, [] { bindRegistTask("A", "a@x.com"); }},
      {"verify", &core::Core::RegisterEmailVerify, {{"taskId", "A"}, {"emailCode", "1"}},
       [] { ASSERT_EQ(saveRegistSessionId("A", "s-a"), nullptr); }},
      {"submit", &core::Core::AuthRegister, {{"taskId", "A"}, {"password", "pw"}},
       [] { importNeedRegistToRegistTask("A", "a@x.com", "s-a"); }},
  };
  for (const auto& c : cases) {
    // Runs right before its own call, since an earlier row may have changed the task.
    c.arrange();
    EXPECT_EQ(Run(core, c.call, c.params).code, errcode::kArgs) << c.what;
  }
  // The one request is the pre-check made while the address was still set; the four calls after it
  // sent nothing.
  EXPECT_EQ(routes_->AllRequests().size(), 1u);
}

}  // namespace
}  // namespace pc::api_impl::signin
