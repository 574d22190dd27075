// The second-factor calls beyond the sign-in roads: the forgotten-password and the task-less
// forms, the failures each call answers, racing confirmations, a pending proof at the end of its
// life, ids without a random source, and the edge cases of each call's forms.
#include <regex>

#include "mfa_fixture.h"

namespace pc::api_impl::signin {
namespace {

using namespace std::chrono_literals;
using devnode::MfaAnswer;

// The pattern must match the whole string, so just 32 lowercase hex digits pass; a blank, an
// uppercase letter or one digit too few fails. The string check comes first because
// get<std::string>() throws on any other JSON type, and a missing sessionId should fail the
// expectation rather than end the test with an exception.
bool IsPendingId(const nlohmann::json& v) {
  return v.is_string() && std::regex_match(v.get<std::string>(), std::regex("[0-9a-f]{32}"));
}

class MfaEdgesTest : public MfaFixture {
 protected:
  // Copies the context out inside the callback, so a test can compare its fields after the call
  // has returned. The check is EXPECT and not ASSERT because ASSERT cannot be used in a function
  // that returns a value; if the task is gone, the test is marked failed and a default-built
  // context comes back.
  ForgetPwdTaskContext ForgetPwdTask(std::string_view taskId) {
    ForgetPwdTaskContext out;
    EXPECT_EQ(withForgetPwdTask(taskId, [&](const ForgetPwdTaskContext& c) -> errs::Error {
                out = c;
                return nullptr;
              }),
              nullptr);
    return out;
  }
  // The task has to be bound first, since the save finds it by its id. A failed ASSERT here leaves
  // this helper but not the calling test, which then runs on without a reset session.
  void BindForgetPwd(const std::string& taskId, const std::string& resetSession) {
    bindForgetPwdTask(taskId);
    ASSERT_EQ(saveForgetPwdResetSessionId(taskId, resetSession, "lost@example.com"), nullptr);
  }
};

// The steps build on one task: each proof replaces the one filed before it, and each send replaces
// the reset session. Reordering them changes what the later expectations see.
TEST_F(MfaEdgesTest, AForgottenPasswordTaskFilesItsProofsAndMasksTheAddressItMailed) {
  auto core = AddNodeCore();
  BindForgetPwd("lost", "reset-0");

  // The e-mail code is filed as it was typed, without any request.
  const auto email = Run(core, &core::Core::AuthMfaEmailVerify, {{"taskId", "lost"}, {"emailCode", " 7777 "}});
  ASSERT_TRUE(email.ok) << email.code << " " << email.text();
  EXPECT_EQ(email.data, R"({"action":"PASS"})");
  EXPECT_TRUE(mfa_->AllRequests().empty());
  EXPECT_EQ(ForgetPwdTask("lost").FirstVerifyType, "primary_email");
  // For an e-mail proof this field holds the code itself, with the blanks of " 7777 " trimmed. The
  // authenticator step below files a pending id in the same field, so FirstVerifyType is what
  // tells the two apart.
  EXPECT_EQ(ForgetPwdTask("lost").FirstVerifySessionId, "7777");

  // The authenticator code becomes a pending proof for the reset session; its id is filed.
  const auto totp = Run(core, &core::Core::AuthMfaTotpVerify, {{"totpCode", "1234"}}, "lost");
  // The params name no task; it was found through the operation id "lost", the last argument of
  // Run.
  ASSERT_TRUE(totp.ok) << totp.code << " " << totp.text();
  EXPECT_EQ(totp.data, R"({"action":"PASS"})");
  EXPECT_TRUE(mfa_->AllRequests().empty());
  const auto filed = ForgetPwdTask("lost");
  EXPECT_EQ(filed.FirstVerifyType, "totp");
  ASSERT_TRUE(IsPendingId(filed.FirstVerifySessionId)) << filed.FirstVerifySessionId;
  auto proof = takeMFAPendingProof(filed.FirstVerifySessionId);
  ASSERT_TRUE(proof);
  // The proof carries the reset session from BindForgetPwd in the place where a sign-in task's
  // proof carries its ticket.
  EXPECT_EQ(proof->MFATicket, "reset-0");
  EXPECT_EQ(proof->Code, "1234");

  // The send records the address, stores the new reset session and shows the address masked.
  struct Case {
    const char* name;
    nlohmann::json expire;  // null: no member
    int64_t coolDown;
  };
  // A pause that is zero, negative, not a number or missing falls back to 60 seconds. A fraction
  // is cut and not rounded: 90.7 gives 90, not 91. The nullptr entry becomes a JSON null, which
  // the loop reads as "leave the member out".
  const Case cases[] = {
      {"zero", 0, 60}, {"negative", -5, 60}, {"text", "90", 60}, {"absent", nullptr, 60}, {"fraction", 90.7, 90},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives every case its own session id, reset-1 to reset-5, so an id left over from
    // the case before cannot satisfy the check on ResetSessionId.
    nlohmann::json data{{"sessionId", "reset-" + std::to_string(++n)}};
    if (!c.expire.is_null()) data["expireTimeSeconds"] = c.expire;
    mfa_->Script(devnode::kResetPasswordStartRoutePath, {MfaAnswer::Data(data)});
    const auto a = Run(core, &core::Core::AuthMfaEmailSend, {{"taskId", "lost"}, {"email", " Lost@Example.com "}});
    ASSERT_TRUE(a.ok) << c.name << ": " << a.code << " " << a.text();
    EXPECT_EQ(Json(a), (nlohmann::json{{"action", "PASS"},
                                       {"actionData", {{"coolDownSeconds", c.coolDown}, {"emailMasked", "L***@Example.com"}}}}))
        << c.name;
    EXPECT_EQ(ForgetPwdTask("lost").ResetSessionId, "reset-" + std::to_string(n)) << c.name;
    EXPECT_EQ(ForgetPwdTask("lost").ResetSessionEmail, "Lost@Example.com") << c.name;
  }
  EXPECT_EQ(ForgetPwdTask("lost").Email, "Lost@Example.com");
  // Without an address the recorded one is mailed.
  ASSERT_TRUE(Run(core, &core::Core::AuthMfaEmailSend, {{"taskId", "lost"}}).ok);
  EXPECT_EQ(Bodies(devnode::kResetPasswordStartRoutePath).back(), (nlohmann::json{{"email", "Lost@Example.com"}}));
}

TEST_F(MfaEdgesTest, WithoutATaskAnAuthenticatorProofIsHandedToTheHostAndConfirmsOnce) {
  auto core = AddNodeCore();
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-free";
  mfa_->AddTicket(plan);
  // No task has this id, so the ticket is taken from bizSessionId. Its blanks are trimmed, as the
  // confirm request below shows by carrying "tk-free".
  const auto v = Run(core, &core::Core::AuthMfaTotpVerify,
                     {{"taskId", "no-such-task"}, {"bizSessionId", " tk-free "}, {"totpCode", "135790"}});
  ASSERT_TRUE(v.ok) << v.code << " " << v.text();
  const auto pending = Json(v)["actionData"]["sessionId"];
  ASSERT_TRUE(IsPendingId(pending)) << v.data;
  // The code has not been checked by the node yet. It waits in the pending proof and travels with
  // the ticket in the confirmation.
  EXPECT_TRUE(mfa_->AllRequests().empty());

  const nlohmann::json confirm{{"sessionId", pending}, {"mfaType", "totp"}};
  const auto a = Run(core, &core::Core::AuthMfaLoginConfirm, confirm);
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(Json(a)["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(Bodies(devnode::kMfaLoginConfirmRoutePath).at(0),
            (nlohmann::json{{"mfaTicket", "tk-free"}, {"factor", "totp"}, {"code", "135790"}}));
  EXPECT_EQ(pc::testing::Script().logins, std::vector<std::string>{"acc-mfa"});
  // Once the session is live the confirmation goes authenticated; the proof is gone by then.
  EXPECT_EQ(Run(core, &core::Core::AuthMfaLoginConfirm, confirm).code, errcode::kTaskGone);
  // Still one request: the second confirmation failed while looking for its proof, before anything
  // was sent.
  EXPECT_EQ(mfa_->Requests(devnode::kMfaLoginConfirmRoutePath).size(), 1u);
}

// Begin returns without waiting for the answer, so both confirmations can be under way with the
// same session id before either result is read.
TEST_F(MfaEdgesTest, OfTwoRacingConfirmationsExactlyOneTakesTheProof) {
  auto core = AddNodeCore();
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-race";
  mfa_->AddTicket(plan);
  const auto v = Run(core, &core::Core::AuthMfaTotpVerify, {{"taskId", "x"}, {"bizSessionId", "tk-race"}, {"totpCode", "135790"}});
  ASSERT_TRUE(v.ok);
  const nlohmann::json confirm{{"sessionId", Json(v)["actionData"]["sessionId"]}};
  auto first = Begin(core, &core::Core::AuthMfaLoginConfirm, confirm);
  auto second = Begin(core, &core::Core::AuthMfaLoginConfirm, confirm);
  const Answer answers[] = {first->Wait(), second->Wait()};
  // Either call may win, so outcomes are counted instead of being tied to the order of the calls.
  // Asking for one success and one kTaskGone also rules out a loser that fails for some other
  // reason.
  int ok = 0, gone = 0;
  for (const auto& a : answers) {
    ok += a.ok;
    gone += a.code == errcode::kTaskGone;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(gone, 1);
  // A single request means that the loser was turned away before sending. If the proof were taken
  // only after the answer, the same ticket and code could go out twice.
  EXPECT_EQ(mfa_->Requests(devnode::kMfaLoginConfirmRoutePath).size(), 1u);
}

// The limit is inclusive: a proof whose age equals kMfaPendingProofLife passes, and one
// millisecond more is too old. The fixture's clock is moved by hand, so the test hits both sides
// exactly without sleeping.
TEST_F(MfaEdgesTest, APendingProofIsAcceptedUntilItsLastSecondAndThenGone) {
  auto core = AddNodeCore();
  StartSecondFactor(core, "age", "tk-age");
  const nlohmann::json verify{{"taskId", "age"}, {"totpCode", "135790"}};

  // A moment past its life: refused without a request and removed; the task stays.
  ASSERT_TRUE(Run(core, &core::Core::AuthMfaTotpVerify, verify).ok);
  clock_->Advance(kMfaPendingProofLife + 1ms);
  EXPECT_EQ(Run(core, &core::Core::AuthMfaLoginConfirm, {{"taskId", "age"}}).code, errcode::kTaskGone);
  EXPECT_EQ(mfaPendingProofCountForTest(), 0u);
  EXPECT_TRUE(mfa_->Requests(devnode::kMfaLoginConfirmRoutePath).empty());
  EXPECT_EQ(boundLoginTaskIdForTest(), "age");

  // Exactly at the end of its life: still accepted.
  ASSERT_TRUE(Run(core, &core::Core::AuthMfaTotpVerify, verify).ok);
  // The age counts from the second check, which made a new proof, so the earlier advance does not
  // shorten its life. That second check was possible because the expired confirmation left the
  // task and its ticket in place.
  clock_->Advance(kMfaPendingProofLife);
  const auto a = Run(core, &core::Core::AuthMfaLoginConfirm, {{"taskId", "age"}});
  ASSERT_TRUE(a.ok) << a.code << " " << a.text();
  EXPECT_EQ(Json(a)["action"], "LOGIN_SUCCESS");
}

TEST_F(MfaEdgesTest, WithoutRandomBytesNoProofIsMadeAndTheCheckFails) {
  auto core = AddNodeCore();
  // The replacement source reports failure and fills no bytes, so no unpredictable id can be made.
  // The check must then fail rather than file a proof under an id built from an unfilled buffer.
  resetMFAPendingProofsForTest(nullptr, [](unsigned char*, size_t) { return false; });
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-rand";
  mfa_->AddTicket(plan);
  StartSecondFactor(core, "rand", "tk-rand");
  for (const auto& [call, params] : std::vector<std::pair<MfaCoreCall, nlohmann::json>>{
           {&core::Core::AuthMfaTotpVerify, {{"taskId", "rand"}, {"totpCode", "135790"}}},
           {&core::Core::AuthMfaEmailVerify, {{"taskId", "rand"}, {"emailCode", "246810"}}}}) {
    const auto a = Run(core, call, params);
    EXPECT_EQ(a.code, errcode::kCoreUnknown) << a.text();
    EXPECT_EQ(a.strCode, "err_core_unknown");
  }
  EXPECT_EQ(mfaPendingProofCountForTest(), 0u);
  std::string pending = "<none>";
  // An error is expected here: neither failed check may leave a pending id in the task, or a later
  // confirmation would look for a proof that was never stored.
  EXPECT_NE(readLoginMfaPendingSessionId("rand", &pending), nullptr);
}

TEST_F(MfaEdgesTest, FailuresAnswerTheirCodesBeforeOrFromTheRequest) {
  auto core = AddNodeCore();
  BindForgetPwd("f-task", "reset-x");
  // A number as confirmId makes this answer undecodable. It is queued now for the trusted-device
  // request near the end of the table, which must report kCoreUnknown even though the node
  // answered.
  mfa_->Script(devnode::kMfaTrustedDeviceRequestRoutePath, {MfaAnswer::Data({{"confirmId", 5}})});
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-known";
  mfa_->AddTicket(plan);
  struct Case {
    const char* name;
    MfaCoreCall call;
    // Kept as raw text and not as a JSON value, so that the last case can pass an object that is
    // cut off.
    std::string params;
    int32_t code;
    const char* path;  // the one request made, or none
  };
  // The codes also fix the order of the checks. A blank password gives kArgs although there is no
  // ticket either, while the password "p" gets past that check and ends in kTaskGone. "PASSWORD"
  // in capitals is still taken as the password factor. "tk-unknown" was never added to the node,
  // so that refusal comes from the platform.
  const Case cases[] = {
      {"blank password", &core::Core::AuthMfaLoginConfirm, R"({"mfaType":"PASSWORD","password":"  "})", errcode::kArgs,
       nullptr},
      {"blank code of a forgotten-password task", &core::Core::AuthMfaEmailVerify, R"({"taskId":"f-task"})",
       errcode::kArgs, nullptr},
      {"blank authenticator code", &core::Core::AuthMfaTotpVerify, R"({"taskId":"t","totpCode":" "})", errcode::kArgs,
       nullptr},
      {"management code 3 without address", &core::Core::AuthMfaEmailSend, R"({"emailBizCode":3,"bizSessionId":"s"})",
       errcode::kArgs, nullptr},
      {"no pending proof", &core::Core::AuthMfaLoginConfirm, R"({"sessionId":"nope","mfaType":"totp"})",
       errcode::kTaskGone, nullptr},
      {"password factor without ticket", &core::Core::AuthMfaLoginConfirm, R"({"mfaType":"password","password":"p"})",
       errcode::kTaskGone, nullptr},
      {"no ticket", &core::Core::AuthMfaEmailSend, R"({"mfaType":"primary_email"})", errcode::kTaskGone, nullptr},
      {"no confirm id", &core::Core::AuthMfaTrustedDeviceStatus, R"({})", errcode::kTaskGone, nullptr},
      {"no confirm id in the task", &core::Core::AuthMfaTrustedDeviceVerify, R"({"taskId":"f-task","action":"approve"})",
       errcode::kTaskGone, nullptr},
      {"management code without session", &core::Core::AuthMfaEmailSend, R"({"emailBizCode":2,"email":"a@x"})",
       errcode::kTaskGone, nullptr},
      {"authenticator session form signed out", &core::Core::AuthMfaTotpVerify, R"({"totpCode":"1"})",
       errcode::kNotLoggedIn, nullptr},
      {"platform refusal", &core::Core::AuthMfaEmailSend, R"({"mfaSessionId":"tk-unknown"})", devnode::kMfaTicketInvalid,
       devnode::kMfaEmailSendRoutePath},
      {"undecodable trusted-device answer", &core::Core::AuthMfaTrustedDeviceRequest, R"({"mfaSessionId":"tk-known"})",
       errcode::kCoreUnknown, devnode::kMfaTrustedDeviceRequestRoutePath},
      {"malformed params", &core::Core::AuthMfaLoginConfirm, R"({"taskId":)", errcode::kCoreUnknown, nullptr},
  };
  for (const auto& c : cases) {
    // The request log grows over the whole table, so each case is judged by the difference: one
    // more entry if it names a path, none otherwise.
    const size_t before = mfa_->AllRequests().size();
    const auto a = BeginText(core, c.call, c.params)->Wait();
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.strCode << " " << a.message;
    const auto after = mfa_->AllRequests();
    ASSERT_EQ(after.size(), before + (c.path ? 1 : 0)) << c.name;
    if (c.path) {
      EXPECT_EQ(after.back().path, c.path) << c.name;
    }
  }

  // Without an instance every call but the authenticator check is refused before it starts; that
  // one's task form needs none.
  auto bare = std::make_shared<core::Core>(nullptr);
  for (MfaCoreCall call : {&core::Core::AuthMfaLoginConfirm, &core::Core::AuthMfaEmailSend,
                           &core::Core::AuthMfaEmailVerify, &core::Core::AuthMfaTrustedDeviceRequest,
                           &core::Core::AuthMfaTrustedDeviceStatus, &core::Core::AuthMfaTrustedDeviceVerify}) {
    const auto a = Run(bare, call, {{"taskId", "f-task"}, {"sessionId", "s"}});
    EXPECT_EQ(a.code, errcode::kCoreNotReady) << a.text();
    EXPECT_EQ(a.strCode, "err_core_not_ready");
  }
  // Task "t" is not bound, so the ticket in bizSessionId is used. Storing a proof needs no node,
  // which is why this form succeeds without an instance.
  const auto totp = Run(bare, &core::Core::AuthMfaTotpVerify, {{"taskId", "t"}, {"bizSessionId", "tk"}, {"totpCode", "1"}});
  ASSERT_TRUE(totp.ok) << totp.code << " " << totp.text();
  EXPECT_TRUE(IsPendingId(Json(totp)["actionData"]["sessionId"]));
  // With neither a task nor a ticket the call takes the session form, which answers kNotLoggedIn
  // here and not kCoreNotReady.
  const auto session = Run(bare, &core::Core::AuthMfaTotpVerify, {{"totpCode", "1"}});
  EXPECT_EQ(session.code, errcode::kNotLoggedIn);
}

TEST_F(MfaEdgesTest, ASignedInAccountsChecksGoAuthenticatedAndAnswerTheirSessionIds) {
  auto core = AddNodeCore();
  node_.auth().ScriptLogin({devnode::LoginAnswer::Success({{"accountId", "acc-me"}})});
  ASSERT_TRUE(Login(core, SignInParams("me", "me@x.com", "pw"), "").ok);
  const std::string atk = node_.auth().AccessToken();
  struct Case {
    const char* name;
    MfaCoreCall call;
    nlohmann::json params;
    const char* path;  // none: nothing is sent
    nlohmann::json body;
    // Compared as text, so the order of the members is part of the expectation.
    std::string answer;
  };
  // The order of the cases matters. The node numbers the ids it hands out: manage-1, bind-2,
  // manage-verified-3, totp-session-4. The bind send without an address makes no request and uses
  // up no number; it returns its own session id with the default 60 seconds. The first case also
  // shows bizSessionId winning over mfaSessionId.
  const Case cases[] = {
      {"management send", &core::Core::AuthMfaEmailSend,
       {{"emailBizCode", 5}, {"bizSessionId", " biz-1 "}, {"mfaSessionId", "ignored"}, {"email", " me@x.com "}},
       devnode::kMfaManageEmailSendRoutePath, {{"email", "me@x.com"}, {"emailBizCode", 5}, {"bizSessionId", "biz-1"}},
       R"({"action":"PASS","actionData":{"sessionId":"manage-1","coolDownSeconds":90,"emailMasked":"m***@example.com"}})"},
      {"bind send", &core::Core::AuthMfaEmailSend, {{"emailBizCode", 2}, {"mfaSessionId", "biz-2"}, {"email", "new@x.com"}},
       devnode::kMfaBindEmailStartRoutePath, {{"email", "new@x.com"}},
       R"({"action":"PASS","actionData":{"sessionId":"bind-2","coolDownSeconds":120}})"},
      {"bind send without address", &core::Core::AuthMfaEmailSend, {{"emailBizCode", 2}, {"bizSessionId", "biz-3"}},
       nullptr, nullptr, R"({"action":"PASS","actionData":{"sessionId":"biz-3","coolDownSeconds":60}})"},
      {"management verify", &core::Core::AuthMfaEmailVerify,
       {{"sessionId", " manage-1 "}, {"email", "me@x.com"}, {"emailCode", " 112233 "}},
       devnode::kMfaManageEmailVerifyRoutePath,
       {{"sessionId", "manage-1"}, {"email", "me@x.com"}, {"emailCode", "112233"}, {"code", "112233"}},
       R"({"action":"PASS","actionData":{"sessionId":"manage-verified-3"}})"},
      {"authenticator check", &core::Core::AuthMfaTotpVerify,
       {{"totpCode", " 135790 "}, {"totpBizCode", 7}, {"bizSessionId", " biz-4 "}}, devnode::kTotpVerifyRoutePath,
       {{"totpCode", "135790"}, {"code", "135790"}, {"totpBizCode", 7}, {"bizSessionId", "biz-4"}},
       R"({"action":"PASS","actionData":{"sessionId":"totp-session-4"}})"},
  };
  for (const auto& c : cases) {
    const size_t before = mfa_->AllRequests().size();
    const auto a = Run(core, c.call, c.params);
    ASSERT_TRUE(a.ok) << c.name << ": " << a.code << " " << a.text();
    EXPECT_EQ(a.data, c.answer) << c.name;
    const auto after = mfa_->AllRequests();
    ASSERT_EQ(after.size(), before + (c.path ? 1 : 0)) << c.name;
    if (c.path) {
      EXPECT_EQ(after.back().path, c.path) << c.name;
      EXPECT_EQ(nlohmann::json::parse(after.back().body), c.body) << c.name;
      EXPECT_EQ(after.back().Header("atk").value_or(""), atk) << c.name;
    }
  }
}

// All steps share the task "edge" and its ticket, and several expectations count requests since
// the start of the test, so a step added in between can shift later counts.
TEST_F(MfaEdgesTest, EachCallChoosesItsFormAsItsEdgeCasesSay) {
  auto core = AddNodeCore();
  StartSecondFactor(core, "edge", "tk-edge");

  // trusted_device in mixed case with blanks: the task's form for a bound task; without a task
  // the pending-proof form, which without a session id has nothing to take.
  const auto bound = Run(core, &core::Core::AuthMfaLoginConfirm, {{"taskId", "edge"}, {"mfaType", " Trusted_Device "}});
  // This refusal comes from the node, as the recorded request proves: no device has approved yet.
  // The factor goes out trimmed and in lower case.
  EXPECT_EQ(bound.code, devnode::kMfaNotApproved);
  EXPECT_EQ(Bodies(devnode::kMfaLoginConfirmRoutePath).back(),
            (nlohmann::json{{"mfaTicket", "tk-edge"}, {"factor", "trusted_device"}}));
  const auto unbound = Run(core, &core::Core::AuthMfaLoginConfirm, {{"taskId", "gone"}, {"mfaType", " Trusted_Device "}});
  EXPECT_EQ(unbound.code, errcode::kTaskGone);
  EXPECT_EQ(mfa_->Requests(devnode::kMfaLoginConfirmRoutePath).size(), 1u);

  // Business code 4 is an ordinary send for the ticket; code 3 with an address sends nothing.
  const auto four = Run(core, &core::Core::AuthMfaEmailSend, {{"taskId", "edge"}, {"emailBizCode", 4}});
  ASSERT_TRUE(four.ok) << four.code << " " << four.text();
  EXPECT_EQ(Bodies(devnode::kMfaEmailSendRoutePath).back(),
            (nlohmann::json{{"mfaTicket", "tk-edge"}, {"factor", "primary_email"}}));
  const size_t before = mfa_->AllRequests().size();
  const auto three = Run(core, &core::Core::AuthMfaEmailSend,
                         {{"emailBizCode", 3}, {"email", "a@x.com"}, {"mfaSessionId", " s-3 "}});
  // The session id comes back trimmed from mfaSessionId, with the default 60 seconds. The address
  // is still required: code 3 without one is an argument error.
  EXPECT_EQ(three.data, R"({"action":"PASS","actionData":{"sessionId":"s-3","coolDownSeconds":60}})");
  EXPECT_EQ(mfa_->AllRequests().size(), before);

  // A send answered without a pause leaves the cool-down out.
  mfa_->Script(devnode::kMfaEmailSendRoutePath, {MfaAnswer::Data({{"emailMasked", "u***@x"}})});
  EXPECT_EQ(Run(core, &core::Core::AuthMfaEmailSend, {{"taskId", "edge"}}).data,
            R"({"action":"PASS","actionData":{"emailMasked":"u***@x"}})");

  // A verify with a session id on a device without a session: a sign-in task goes on with its
  // ticket, a call without a task answers the session form's failure.
  const auto fallback = Run(core, &core::Core::AuthMfaEmailVerify,
                            {{"taskId", "edge"}, {"sessionId", "manage-1"}, {"emailCode", "246810"}});
  ASSERT_TRUE(fallback.ok) << fallback.code << " " << fallback.text();
  EXPECT_EQ(mfa_->Requests(devnode::kMfaManageEmailVerifyRoutePath).size(), 0u);
  EXPECT_EQ(mfa_->Requests(devnode::kMfaEmailVerifyRoutePath).size(), 1u);
  const auto noTask = Run(core, &core::Core::AuthMfaEmailVerify, {{"sessionId", "manage-1"}, {"emailCode", "246810"}});
  EXPECT_EQ(noTask.code, errcode::kNotLoggedIn);

  // An authenticator check for a registration task named only by the operation id takes the
  // session form; with "taskId" the task form.
  bindRegistTask("reg-edge", "r@x.com");
  ASSERT_EQ(saveRegistMfaRequired("reg-edge", "tk-reg-edge", "[]"), nullptr);
  // A forgotten-password task is found through the operation id alone, but a registration task is
  // not, so the same code for the same task ends in the session form here.
  EXPECT_EQ(Run(core, &core::Core::AuthMfaTotpVerify, {{"totpCode", "1"}}, "reg-edge").code, errcode::kNotLoggedIn);
  const auto task = Run(core, &core::Core::AuthMfaTotpVerify, {{"taskId", "reg-edge"}, {"totpCode", "1"}});
  ASSERT_TRUE(task.ok) << task.code << " " << task.text();
  auto proof = takeMFAPendingProof(Json(task)["actionData"]["sessionId"].get<std::string>());
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->MFATicket, "tk-reg-edge");

  // The trusted-device status and decision answered without a status.
  ASSERT_TRUE(Run(core, &core::Core::AuthMfaTrustedDeviceRequest, {{"taskId", "edge"}}).ok);
  mfa_->Script(devnode::kMfaTrustedDeviceStatusRoutePath, {MfaAnswer::Data(nlohmann::json::object())});
  EXPECT_EQ(Run(core, &core::Core::AuthMfaTrustedDeviceStatus, {{"taskId", "edge"}}).data, R"({"status":"pending"})");
  // Approving needs a session, which this signing-in device has not: nothing is sent.
  const auto approve =
      Run(core, &core::Core::AuthMfaTrustedDeviceVerify, {{"taskId", "edge"}, {"action", " ApProve "}});
  EXPECT_EQ(approve.code, errcode::kNotLoggedIn) << approve.text();
  EXPECT_TRUE(mfa_->Requests(devnode::kMfaTrustedDeviceVerifyRoutePath).empty());
  // The answer carries no data at all, so the "rejected" below is derived from the requested
  // action. Rejecting goes through without a session, where approving was refused.
  mfa_->Script(devnode::kMfaTrustedDeviceVerifyRoutePath, {MfaAnswer::Data(nullptr)});
  EXPECT_EQ(Run(core, &core::Core::AuthMfaTrustedDeviceVerify,
                {{"taskId", "edge"}, {"action", " ReJect "}, {"selectedNumber", 42}})
                .data,
            R"({"status":"rejected"})");
  const auto verifyBody = Bodies(devnode::kMfaTrustedDeviceVerifyRoutePath).back();
  EXPECT_EQ(verifyBody["action"], "reject");
  // The confirm id is sent under both names, and both must hold the same value.
  EXPECT_EQ(verifyBody["confirmId"], verifyBody["sessionId"]);
  EXPECT_EQ(verifyBody["selectedNumber"], 42);
}

}  // namespace
}  // namespace pc::api_impl::signin
