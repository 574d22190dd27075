// Registration through the library's exports against the development node: the four calls signing
// the engine in for real, the slot rules across calls, the two ways a verified code signs in, the
// encrypted-refresh fallback, a failed commit that keeps the task, and no password, code or session
// of the platform in any log file.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "signin_host_suite.h"
#include "tools/devnode/regist_routes.h"

namespace pc::hostsim {
namespace {

using devnode::LoginAnswer;
using devnode::RegistAnswer;
namespace fs = std::filesystem;

// The suite runs on the shared sign-in host and adds registration routes to its node. The tests
// assert exact request counts and token numbers, and two of them expect atk-reg-1, so they only
// hold when a test begins with an empty request record and a restarted token counter.
class Registration : public SignInHostSuite {
 protected:
  // This static method hides the base's one, and GoogleTest calls just the hiding one, so the base
  // must be called by hand or the host is never created. The routes take the node's route table
  // and auth part, which is why they are built only after a start without error; otherwise regist
  // stays null.
  static void SetUpTestSuite() {
    SignInHostSuite::SetUpTestSuite();
    if (host && host->setupError().empty()) {
      regist = new devnode::RegistRoutes(host->node().platform().routes(), host->node().auth());
    }
  }
  // The node stops with the host, after held requests were let go and before the routes go.
  static void TearDownTestSuite() {
    // regist is null when the host did not start, so this call needs the check; the delete below
    // does nothing on a null pointer.
    if (regist) regist->ReleaseHeld();
    SignInHostSuite::TearDownTestSuite();
    delete regist;
    regist = nullptr;
  }

  // The task is named twice in a call: as taskId in the parameters and as tId in the host's
  // context. The helpers default tId to empty, which the library accepts; a tId that is not empty
  // has to name the same task.
  static CallResult PreCheck(std::string_view task, std::string_view email, std::string_view tId = "") {
    return Call("RegisterPreCheck", {{"taskId", task}, {"email", email}}, tId);
  }
  static CallResult SendOtp(std::string_view task, std::string_view tId = "") {
    return Call("RegisterSendOtp", {{"taskId", task}}, tId);
  }
  static CallResult Verify(std::string_view task, std::string_view code, std::string_view tId = "") {
    return Call("RegisterEmailVerify", {{"taskId", task}, {"emailCode", code}}, tId);
  }
  // Submit takes the whole parameter object, unlike the other helpers, because the tests differ in
  // which members they pass: a nickname is optional and some calls leave it out.
  static CallResult Submit(const nlohmann::json& params, std::string_view tId = "") {
    return Call("AuthRegister", params, tId);
  }
  // Parsing with exceptions off turns a malformed body into a discarded value, which equals no
  // expected object, so a comparison of the whole body fails as an ordinary expectation instead of
  // throwing.
  static nlohmann::json BodyOf(const devnode::NodeRequest& r) { return nlohmann::json::parse(r.body, nullptr, false); }
  static size_t RequestsTo(const char* path) { return regist->Requests(path).size(); }
  // Whether any file below the base directory holds `needle` in its bytes.
  static bool AnyFileHolds(std::string_view needle) {
    for (const auto& e : fs::recursive_directory_iterator(host->baseDir())) {
      if (!e.is_regular_file()) continue;
      // Binary mode keeps the bytes as they are on disk; text mode on Windows would translate line
      // ends and could stop at a control character.
      std::ifstream in(e.path(), std::ios::binary);
      // The file is read whole, so a match cannot be split between two reads. The extra
      // parentheses around the first iterator are needed: without them the line would declare a
      // function.
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(needle) != std::string::npos) return true;
    }
    return false;
  }
  // Joins the query and the headers of the latest handshake into one text, so a test finds the
  // token wherever the engine puts it. Without a handshake the result is empty, the caller's
  // search finds nothing and its expectation fails, and back() is not called on an empty list.
  static std::string WssTokenSeen() {
    if (!host->node().wss().log().WaitForHandshakes(1)) return "";
    const auto hs = host->node().wss().log().Handshakes().back().request;
    std::string seen = hs.query;
    for (const auto& [k, v] : hs.headers) seen += " " + k + "=" + v;
    return seen;
  }

  inline static devnode::RegistRoutes* regist = nullptr;
};

TEST_F(Registration, TheSixCallsAnswerFromTheirOwnBodiesAndRefuseWithoutARequest) {
  // Parameters naming nothing: the stand-in answered 50101 to each.
  for (const char* name : {"RegisterPreCheck", "RegisterSendOtp", "RegisterEmailVerify", "AuthRegister"}) {
    // An empty object is valid JSON, so it gets as far as the parameter checks and fails there
    // with 50110. The empty text further down cannot be decoded at all and gives 50999.
    auto r = Call(name, nlohmann::json::object(), "");
    EXPECT_EQ(r.returned, std::string(name) + " Done");
    EXPECT_EQ(r.only().code(), 50110) << name << " " << r.only().text;
    EXPECT_EQ(host->lib().CallAsync(name, "", host->Ctx("").c_str()).only().code(), 50999) << name;
  }
  for (const char* name : {"ForgetPwdMarkNeedRegist", "RegisterPrepareFromForgetPwd"}) {
    // These two look at the task ids first, so the same empty object gives the task error 50140
    // here and not the parameter error 50110.
    auto r = Call(name, nlohmann::json::object(), "");
    EXPECT_EQ(r.returned, std::string(name) + " Done");
    EXPECT_EQ(r.only().code(), 50140) << name << " " << r.only().text;
    EXPECT_EQ(host->lib().CallAsync(name, "{bad", host->Ctx("").c_str()).only().code(), 50999) << name;
  }

  // A forgotten-password task without a proof cannot be marked, nor its address carried over.
  ASSERT_EQ(CodeOf("AuthResetPasswordSubmitEmail", {{"taskId", "f-1"}, {"email", "f@x.com"}}, "f-1"), 0);
  struct Case {
    const char* what;
    const char* name;
    nlohmann::json params;
    const char* tId;
    int64_t code;
  };
  // The codes also fix the order of the checks. A blank password gives 50110 although r-1 is not
  // bound, so AuthRegister checks the password before the task. The prepare call checks both ids,
  // then the address, then the mark: with both ids and no address it answers 50110, and once the
  // address is there the unmarked f-1 gives 50140.
  const Case cases[] = {
      // A pre-check under another task's tId binds nothing, so the send after it finds no task.
      {"tId of another task", "RegisterPreCheck", {{"taskId", "r-1"}, {"email", "a@x.com"}}, "r-other", 50140},
      {"send before any pre-check", "RegisterSendOtp", {{"taskId", "r-1"}}, "", 50140},
      {"verify before any pre-check", "RegisterEmailVerify", {{"taskId", "r-1"}, {"emailCode", "1"}}, "", 50140},
      {"submit before a verified code", "AuthRegister", {{"taskId", "r-1"}, {"password", "pw"}}, "", 50140},
      {"link to an unmarked task", "AuthRegister",
       {{"taskId", "r-1"}, {"password", "pw"}, {"linkForgetPwdTaskId", "f-1"}}, "", 50140},
      {"submit without password", "AuthRegister", {{"taskId", "r-1"}, {"password", "  "}}, "", 50110},
      {"mark a blank id", "ForgetPwdMarkNeedRegist", {{"forgetPwdTaskId", " "}}, "", 50140},
      {"mark a task without proof", "ForgetPwdMarkNeedRegist", {{"forgetPwdTaskId", "f-1"}}, "", 50140},
      {"prepare without address", "RegisterPrepareFromForgetPwd", {{"registTaskId", "r"}, {"forgetPwdTaskId", "f-1"}},
       "", 50110},
      {"prepare without registration id", "RegisterPrepareFromForgetPwd",
       {{"forgetPwdTaskId", "f-1"}, {"email", "a@x.com"}}, "", 50140},
      {"prepare without either id", "RegisterPrepareFromForgetPwd", {{"registTaskId", " "}}, "", 50140},
      {"prepare from an unmarked task", "RegisterPrepareFromForgetPwd",
       {{"registTaskId", "r"}, {"forgetPwdTaskId", "f-1"}, {"email", "a@x.com"}}, "", 50140},
  };
  for (const auto& c : cases) {
    auto r = Call(c.name, c.params, c.tId);
    EXPECT_EQ(r.only().code(), c.code) << c.what << " " << r.only().text;
  }
  // The codes alone would not tell a refusal by the library from one by the node; the empty
  // records show that the calls above were decided before anything was sent.
  EXPECT_TRUE(regist->AllRequests().empty());
  EXPECT_EQ(PlatformRequests(), 0u);
}

// Follows one task through the four calls. The address enters at the pre-check and the session
// with the answer to the send; the library keeps both and puts them into the later bodies, so the
// host passes neither again.
TEST_F(Registration, TheFullRoadSignsTheEngineInAndLeavesNoSecretBehind) {
  const std::string password = "Pw-reg-secret-9";
  regist->Script(devnode::kRegistSendOtpRoutePath,
                 {RegistAnswer::Action("PASS", {{"sessionId", "Reg-session-secret-1"}, {"coolDownSeconds", 60}})});
  regist->Script(devnode::kRegistEmailVerifyRoutePath,
                 {RegistAnswer::Action("PASS", {{"sessionId", "Reg-session-secret-1"}, {"verified", true}})});
  regist->Script(devnode::kRegistSubmitRoutePath,
                 {RegistAnswer::Success({{"accountId", "acc-reg"}, {"email", "New@Example.com"}})});

  // The host passes no tId: the requests carry the task id.
  auto pre = PreCheck(" reg-1 ", " New@Example.com ");
  EXPECT_EQ(pre.returned, "RegisterPreCheck Done");
  ASSERT_EQ(pre.only().code(), 0) << pre.only().text;
  EXPECT_EQ(pre.only().data(), "");
  // The pre-check named the task with blanks around it. That it is found here as plain reg-1 shows
  // that ids are trimmed before they are compared.
  auto otp = SendOtp("reg-1");
  EXPECT_EQ(otp.returned, "RegisterSendOtp Done");
  ASSERT_EQ(otp.only().code(), 0) << otp.only().text;
  // The scripted answer held a sessionId beside coolDownSeconds. The host gets just the cooldown;
  // the session stays in the task and shows up again in the body of the verify request.
  EXPECT_EQ(otp.only().data(), R"({"action":"PASS","actionData":{"coolDownSeconds":60}})");
  auto ver = Verify("reg-1", " Code-reg-2468 ", "reg-1");
  EXPECT_EQ(ver.returned, "RegisterEmailVerify Done");
  ASSERT_EQ(ver.only().code(), 0) << ver.only().text;
  EXPECT_EQ(ver.only().data(), R"({"action":"PASS","actionData":{"verified":true}})");
  auto sub = Submit({{"taskId", "reg-1"}, {"password", "  " + password + " "}, {"nickname", " Newbie "}}, "reg-1");
  EXPECT_EQ(sub.returned, "AuthRegister Done");
  ASSERT_EQ(sub.only().code(), 0) << sub.only().text;
  const auto action = nlohmann::json::parse(sub.only().data());
  EXPECT_EQ(action["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(action["actionData"]["accessToken"], "atk-reg-1");
  EXPECT_EQ(action["actionData"]["refreshToken"], "rtk-reg-1");
  EXPECT_EQ(action["actionData"]["account"]["accountId"], "acc-reg");

  // What the node saw: each body, the task as "tid", never a token or a space.
  const auto all = regist->AllRequests();
  // The lines below index up to all[3], so a wrong count has to end the test here.
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(BodyOf(all[0]), (nlohmann::json{{"email", "New@Example.com"}}));
  EXPECT_EQ(BodyOf(all[1]), (nlohmann::json{{"email", "New@Example.com"}}));
  EXPECT_EQ(BodyOf(all[2]), (nlohmann::json{{"sessionId", "Reg-session-secret-1"}, {"emailCode", "Code-reg-2468"}}));
  // The submit call passed no address, so identityKey and email can only come from the task. They
  // keep the capitals typed at the pre-check, while password and nickname have lost their outer
  // blanks.
  EXPECT_EQ(BodyOf(all[3]), (nlohmann::json{{"sessionId", "Reg-session-secret-1"},
                                            {"password", password},
                                            {"nickname", "Newbie"},
                                            {"identityType", "email"},
                                            {"identityKey", "New@Example.com"},
                                            {"email", "New@Example.com"}}));
  for (const auto& r : all) {
    EXPECT_EQ(r.Header("tid").value_or(""), "reg-1") << r.path;
    EXPECT_FALSE(r.Header("atk").has_value()) << r.path;
    EXPECT_EQ(r.body.find("spaceId"), std::string::npos) << r.path;
    EXPECT_EQ(r.query.find("spaceId"), std::string::npos) << r.path;
  }

  // Stored, announced and connected with the issued token.
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("reg-1").c_str()), "true");
  EXPECT_TRUE(host->WaitForEvent("OnLoginedNodesChanged"));
  EXPECT_NE(WssTokenSeen().find("atk-reg-1"), std::string::npos);
  EXPECT_TRUE(host->WaitForEvent("OnConnectionConnected"));

  // The finished task is gone: nothing more is sent for it.
  EXPECT_EQ(CodeOf("AuthRegister", {{"taskId", "reg-1"}, {"password", password}}, "reg-1"), 50140);
  EXPECT_EQ(CodeOf("RegisterEmailVerify", {{"taskId", "reg-1"}, {"emailCode", "1"}}, "reg-1"), 50140);
  // The count is still four, so both 50140 answers came from the library and not from the node.
  EXPECT_EQ(regist->AllRequests().size(), 4u);

  ASSERT_EQ(host->SignOut(), "");
  // A search that must find nothing proves something only once the calls have been written to the
  // log, so the line of the last call is asked for first.
  const std::string logs = LogsOnceWritten({"api-call Logout resp ok"});
  for (const std::string& secret : {password, std::string("Code-reg-2468"), std::string("Reg-session-secret-1")}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  // The prefill keeps the password protected (its content is read through the store in the flow tests).
  EXPECT_FALSE(AnyFileHolds(password));
}

TEST_F(Registration, TheTaskKeepsItsSessionAndVerificationAcrossCalls) {
  // Scripted answers are used up in order, one for a request that reaches the node. A submit
  // refused inside the library uses none, which is why one submit answer is enough although the
  // test submits twice before it is due.
  regist->Script(devnode::kRegistSendOtpRoutePath,
                 {RegistAnswer::Data({{"sessionId", " s-plain "}, {"expireTimeSeconds", 30}}), RegistAnswer::NoData(),
                  RegistAnswer::Action("PASS", {{"sessionId", "s-resent"}})});
  regist->Script(devnode::kRegistEmailVerifyRoutePath,
                 {RegistAnswer::Data({{"loginAction", "MFA_REQUIRED"},
                                      {"mfaTicket", "Mfa-reg-ticket"},
                                      {"availableFactors", {{"totp", true}}}}),
                  RegistAnswer::Action("PASS"), RegistAnswer::Action("PASS")});
  regist->Script(devnode::kRegistSubmitRoutePath, {RegistAnswer::Fail(20010, "REGIST_EMAIL_TAKEN", "taken")});
  ASSERT_EQ(PreCheck("t-s", "a@x.com").only().code(), 0);

  // A plain object with a session: stored, answered PASS with the other members.
  auto plain = SendOtp("t-s");
  ASSERT_EQ(plain.only().code(), 0) << plain.only().text;
  EXPECT_EQ(plain.only().data(), R"({"action":"PASS","actionData":{"expireTimeSeconds":30}})");
  // No data, no session: refused although the node accepted; the stored session stays.
  EXPECT_EQ(SendOtp("t-s").only().code(), 50140);
  // Two requests prove that the second send did reach the node; a send refused for want of a task
  // gives the same 50140 without one.
  EXPECT_EQ(RequestsTo(devnode::kRegistSendOtpRoutePath), 2u);

  // A second-factor demand: the host sees the methods without the ticket, and nothing is verified.
  auto mfa = Verify("t-s", "111");
  ASSERT_EQ(mfa.only().code(), 0) << mfa.only().text;
  // The factor map of the answer becomes a list: totp set to true turns into one entry of type
  // totp. Code 0 here means that the demand was passed on, not that the address is verified, so
  // the submit below is still refused.
  EXPECT_EQ(mfa.only().data(), R"({"action":"MFA_REQUIRED","actionData":{"verifyMethod":[{"type":"totp"}]}})");
  // The session was scripted with blanks around it and is sent trimmed. It also outlived the
  // second send, whose answer named no session.
  EXPECT_EQ(BodyOf(regist->Requests(devnode::kRegistEmailVerifyRoutePath).back())["sessionId"], "s-plain");
  EXPECT_EQ(Submit({{"taskId", "t-s"}, {"password", "pw"}}).only().code(), 50140);

  // Verified, then a resent code withdraws the verification until the new code is verified.
  ASSERT_EQ(Verify("t-s", "222").only().code(), 0);
  ASSERT_EQ(SendOtp("t-s").only().code(), 0);
  EXPECT_EQ(Submit({{"taskId", "t-s"}, {"password", "pw"}}).only().code(), 50140);
  // No submit has reached the node so far: the one after the second-factor demand and the one
  // after the resent code were both stopped by the library.
  EXPECT_EQ(RequestsTo(devnode::kRegistSubmitRoutePath), 0u);
  ASSERT_EQ(Verify("t-s", "333").only().code(), 0);
  EXPECT_EQ(BodyOf(regist->Requests(devnode::kRegistEmailVerifyRoutePath).back())["sessionId"], "s-resent");

  // The submit: the password trimmed, no nickname sent as empty text, the platform's refusal passed on.
  auto refused = Submit({{"taskId", "t-s"}, {"password", " pw x  "}});
  EXPECT_EQ(refused.only().code(), 20010);
  EXPECT_EQ(refused.only().strCode(), "REGIST_EMAIL_TAKEN");
  const auto body = BodyOf(regist->Requests(devnode::kRegistSubmitRoutePath).back());
  // Only the outer blanks go: the blank inside the password is part of it and must reach the
  // platform.
  EXPECT_EQ(body["password"], "pw x");
  EXPECT_EQ(body["nickname"], "");
  EXPECT_EQ(body["sessionId"], "s-resent");

  // A pre-check of the bound task starts it afresh: no session, no verification.
  ASSERT_EQ(PreCheck("t-s", "b@x.com").only().code(), 0);
  // Taken after the new pre-check, which may send a request of its own, so that the comparison
  // below covers just the two refused calls.
  const size_t before = regist->AllRequests().size();
  EXPECT_EQ(Verify("t-s", "444").only().code(), 50140);
  EXPECT_EQ(Submit({{"taskId", "t-s"}, {"password", "pw"}}).only().code(), 50140);
  EXPECT_EQ(regist->AllRequests().size(), before);
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("t-s").c_str()), "false");

  const std::string logs = LogsOnceWritten({"api-call AuthRegister resp err"});
  for (const char* secret : {"Mfa-reg-ticket", "s-plain", "s-resent", "pw x"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

// On NEED_LOGIN the verify call makes a second request by itself, to the code-session sign-in, and
// answers with that result. The two verifies cover a session named in the answer and one taken
// from the task.
TEST_F(Registration, AVerifiedAddressThatShouldSignInSignsInWithItsCodeSession) {
  regist->Script(devnode::kRegistSendOtpRoutePath, {RegistAnswer::Action("PASS", {{"sessionId", "s-own"}})});
  regist->Script(devnode::kRegistEmailVerifyRoutePath, {RegistAnswer::Action("NEED_LOGIN", {{"sessionId", "s-login"}}),
                                                        RegistAnswer::Action("NEED_LOGIN")});
  regist->Script(devnode::kLoginWithOtpSessionRoutePath,
                 {RegistAnswer::Fail(10430, "OTP_SESSION_EXPIRED", "expired"),
                  RegistAnswer::Success({{"accountId", "acc-need"}, {"email", "need@example.com"}})});
  ASSERT_EQ(PreCheck("t-n", "need@example.com").only().code(), 0);
  ASSERT_EQ(SendOtp("t-n").only().code(), 0);

  // The session the answer names; its sign-in failing ends the call with that failure.
  EXPECT_EQ(Verify("t-n", "111").only().code(), 10430);
  // No session named: the task's own.
  auto r = Verify("t-n", "222");
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  const auto logins = regist->Requests(devnode::kLoginWithOtpSessionRoutePath);
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(BodyOf(logins[0]), (nlohmann::json{{"sessionId", "s-login"}}));
  // The first answer's s-login was used for that one sign-in and did not replace the task's
  // session: the second sign-in goes back to s-own from the send. It also shows that a failed
  // sign-in leaves the task bound.
  EXPECT_EQ(BodyOf(logins[1]), (nlohmann::json{{"sessionId", "s-own"}}));
  EXPECT_EQ(logins[1].Header("tid").value_or(""), "t-n");
  const auto action = nlohmann::json::parse(r.only().data());
  EXPECT_EQ(action["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(action["actionData"]["account"]["accountId"], "acc-need");

  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("t-n").c_str()), "true");
  // The refused sign-in used up no token number, so the first successful one still gets number 1.
  EXPECT_NE(WssTokenSeen().find("atk-reg-1"), std::string::npos);
  EXPECT_TRUE(host->WaitForEvent("OnConnectionConnected"));
  // Signed in: the task is gone.
  EXPECT_EQ(Submit({{"taskId", "t-n"}, {"password", "pw"}}).only().code(), 50140);
  // The host is set up for the suite and not for one test, and other tests expect
  // AccountIsLoginSync to answer false, so no account may stay signed in.
  ASSERT_EQ(host->SignOut(), "");
}

// With share set, the registration's answer carries an encrypted refresh token under share and no
// refreshToken. The library then signs in with the password just registered. The first half lets
// that sign-in succeed, the second has it refused.
TEST_F(Registration, AnEncryptedRefreshIsReplacedByAPlainPasswordSignIn) {
  ASSERT_EQ(PreCheck("t-e", " Enc@Example.com ").only().code(), 0);
  // Nothing is scripted for the send and the verify here; the default answers of the routes carry
  // the task to the verified state.
  ASSERT_EQ(SendOtp("t-e").only().code(), 0);
  ASSERT_EQ(Verify("t-e", "111").only().code(), 0);
  regist->Script(devnode::kRegistSubmitRoutePath,
                 {RegistAnswer::Success({{"accountId", "acc-enc"}, {"email", "enc@example.com"}}, /*share=*/true)});
  // The sign-in happens inside the submit call, so its answer must be scripted before the submit.
  host->node().auth().ScriptLogin({LoginAnswer::Success({{"accountId", "acc-enc"}, {"email", "enc@example.com"}})});

  auto r = Submit({{"taskId", "t-e"}, {"password", " Pw-enc-1 "}}, "t-e");
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  // The password sign-in's action: a full token pair.
  const auto action = nlohmann::json::parse(r.only().data());
  // The login number in the token shows whose action came back: the registration's own token would
  // read atk-reg-1.
  EXPECT_EQ(action["actionData"]["accessToken"], "atk-login-1");
  EXPECT_EQ(action["actionData"]["refreshToken"], "rtk-login-1");
  const auto login = host->node().auth().LoginRequests();
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].Header("tid").value_or(""), "t-e");
  const auto loginBody = nlohmann::json::parse(login[0].body);
  // The pre-check was given the address with capitals; the sign-in is expected to use the
  // lower-case form, which is also the address of the account in the submit's answer.
  EXPECT_EQ(loginBody["identityKey"], "enc@example.com");
  EXPECT_EQ(loginBody["password"], "Pw-enc-1");
  EXPECT_NE(WssTokenSeen().find("atk-login-1"), std::string::npos);
  EXPECT_TRUE(host->WaitForEvent("OnConnectionConnected"));
  LogsOnceWritten({"register encrypted RT replaced by platform password login"});
  ASSERT_EQ(host->SignOut(), "");

  // The plain sign-in refused: the registration's own action, committed and answered as received.
  ASSERT_EQ(PreCheck("t-e2", "enc2@example.com").only().code(), 0);
  ASSERT_EQ(SendOtp("t-e2").only().code(), 0);
  ASSERT_EQ(Verify("t-e2", "111").only().code(), 0);
  regist->Script(devnode::kRegistSubmitRoutePath,
                 {RegistAnswer::Success({{"accountId", "acc-enc2"}, {"email", "enc2@example.com"}}, /*share=*/true)});
  host->node().auth().ScriptLogin({LoginAnswer::Fail(devnode::kWrongPasswordCode, "PWD", "no")});
  auto own = Submit({{"taskId", "t-e2"}, {"password", "Pw-enc-2"}});
  ASSERT_EQ(own.only().code(), 0) << own.only().text;
  // Comparing the whole action shows that nothing was added or dropped: share is still there and
  // no refreshToken has appeared. The tokens carry number 2 because the first half's registration
  // took number 1.
  EXPECT_EQ(nlohmann::json::parse(own.only().data()),
            (nlohmann::json{{"action", "LOGIN_SUCCESS"},
                            {"actionData",
                             {{"accessToken", "atk-reg-2"},
                              {"account", {{"accountId", "acc-enc2"}, {"email", "enc2@example.com"}}},
                              {"role_permissions", nlohmann::json::array()},
                              {"share", "enc-rtk-reg-2"}}}}));
  // The count includes the first half's sign-in, so two means that the password sign-in was tried
  // here as well before the registration's own action was used.
  EXPECT_EQ(host->node().auth().LoginRequests().size(), 2u);
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("t-e2").c_str()), "true");
  // The event of the first half is already counted, so waiting for one would succeed at once; two
  // asks for the connection of this sign-in.
  EXPECT_TRUE(host->WaitForEvent("OnConnectionConnected", 2));
  LogsOnceWritten({"register encrypted RT platform login fallback failed"});
  ASSERT_EQ(host->SignOut(), "");
  const std::string logs = LogsOnceWritten({"api-call Logout resp ok"});
  for (const char* secret : {"Pw-enc-1", "Pw-enc-2", "enc-rtk-reg-2"}) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

TEST_F(Registration, AFailedCommitIsLoggedReturnedAndKeepsTheTask) {
  // Sign-in data whose account has no id: the commit cannot bind the instance.
  regist->Script(devnode::kRegistEmailVerifyRoutePath, {RegistAnswer::Success({{"email", "c@x.com"}})});
  // The second answer is a plain refusal with a code of its own, 20011, so the last submit can be
  // told apart from a failed commit and from a lost task.
  regist->Script(devnode::kRegistSubmitRoutePath,
                 {RegistAnswer::Success({{"email", "c@x.com"}}), RegistAnswer::Fail(20011, "STOP", "stop")});
  ASSERT_EQ(PreCheck("t-c", "c@x.com").only().code(), 0);
  ASSERT_EQ(SendOtp("t-c").only().code(), 0);

  auto ver = Verify("t-c", "111");
  // The value of the commit's error is left open; the submit below only has to fail with the same
  // one, since it stops at the same missing account id.
  EXPECT_NE(ver.only().code(), 0);
  LogsOnceWritten({"RegisterEmailVerify loginOmbrix", "t-c"});
  // Still bound and verified: the submit is sent.
  auto sub = Submit({{"taskId", "t-c"}, {"password", "Pw-commit-1"}});
  EXPECT_EQ(sub.only().code(), ver.only().code()) << sub.only().text;
  LogsOnceWritten({"AuthRegister loginOmbrix", "t-c"});
  // Still bound: the submit is sent again.
  EXPECT_EQ(Submit({{"taskId", "t-c"}, {"password", "Pw-commit-1"}}).only().code(), 20011);
  EXPECT_EQ(RequestsTo(devnode::kRegistSubmitRoutePath), 2u);
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("t-c").c_str()), "false");
  // The failed commits must also stay silent: a host told of a changed login would act on an
  // account that was not signed in.
  EXPECT_EQ(host->EventCount("OnLoginedNodesChanged"), 0u);
}

}  // namespace
}  // namespace pc::hostsim
