// The e-mail code sign-in through the library's exports against the development node: the sign-in
// stored, announced and connected with the issued token, a wrong code that keeps the task, the
// edge cases of the two calls, and no code or token in any log file.
#include "signin_host_suite.h"

namespace pc::hostsim {
namespace {

using devnode::EmailSendAnswer;
using devnode::EmailVerifyAnswer;
using devnode::LoginAnswer;

class EmailCodeSignIn : public SignInHostSuite {};

nlohmann::json SendParams(std::string_view taskId, std::string_view email) {
  return {{"taskId", taskId}, {"email", email}};
}
nlohmann::json VerifyParams(std::string_view taskId, std::string_view code) {
  return {{"taskId", taskId}, {"emailCode", code}};
}

TEST_F(EmailCodeSignIn, TheFiveCallsAnswerFromTheirOwnBodies) {
  // Each refuses parameters without a task, which the stand-in answering "not implemented" never did.
  for (const char* name : {"AuthLoginEmailSend", "AuthLoginEmailVerify", "AuthLoginSafeCheckSend",
                           "AuthLoginSafeCheckVerify", "AuthResetPasswordSubmitEmail"}) {
    auto r = Call(name, nlohmann::json::object(), "");
    EXPECT_EQ(r.returned, std::string(name) + " Done");
    EXPECT_EQ(r.only().code(), 50110) << name << " " << r.only().text;
  }
  EXPECT_EQ(PlatformRequests(), 0u);
}

TEST_F(EmailCodeSignIn, AVerifiedCodeSignsInAndAWrongOneKeepsTheTask) {
  email->ScriptSend({EmailSendAnswer::Expire(45)});
  email->ScriptVerify({EmailVerifyAnswer::WrongCode(),
                       EmailVerifyAnswer::Success({{"accountId", "acc-mail"}, {"email", "mail@example.com"}})});
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("t-mail").c_str()), "false");

  auto sent = Call("AuthLoginEmailSend", SendParams("t-mail", " mail@example.com "), "t-mail");
  EXPECT_EQ(sent.returned, "AuthLoginEmailSend Done");
  ASSERT_EQ(sent.only().code(), 0) << sent.only().text;
  EXPECT_EQ(sent.only().data(), R"({"action":"PASS","actionData":{"coolDownSeconds":45}})");

  auto wrong = Call("AuthLoginEmailVerify", VerifyParams("t-mail", "Code-wrong-000"), "t-mail");
  EXPECT_EQ(wrong.returned, "AuthLoginEmailVerify Done");
  EXPECT_EQ(wrong.only().code(), devnode::kWrongEmailCode);
  EXPECT_EQ(wrong.only().strCode(), devnode::kWrongEmailCodeStrCode);
  EXPECT_EQ(host->EventCount("OnLoginedNodesChanged"), 0u);

  // The same task again, with the right code: signed in.
  auto r = Call("AuthLoginEmailVerify", VerifyParams("t-mail", " Code-right-135 "), "t-mail");
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  const auto action = nlohmann::json::parse(r.only().data());
  EXPECT_EQ(action["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(action["actionData"]["accessToken"], "atk-email-1");
  EXPECT_EQ(action["actionData"]["account"]["accountId"], "acc-mail");
  const auto verify = email->VerifyRequests();
  ASSERT_EQ(verify.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(verify[1].body),
            (nlohmann::json{{"email", "mail@example.com"}, {"code", "Code-right-135"}}));

  // Stored and announced; the engine connects with the issued token.
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("t-mail").c_str()), "true");
  EXPECT_TRUE(host->WaitForEvent("OnLoginedNodesChanged"));
  ASSERT_TRUE(host->node().wss().log().WaitForHandshakes(1));
  const auto hs = host->node().wss().log().Handshakes().front().request;
  std::string seen = hs.query;
  for (const auto& [k, v] : hs.headers) seen += " " + k + "=" + v;
  EXPECT_NE(seen.find("atk-email-1"), std::string::npos) << seen;
  EXPECT_TRUE(host->WaitForEvent("OnConnectionConnected"));

  // The finished task is gone.
  EXPECT_EQ(CodeOf("AuthLoginEmailVerify", VerifyParams("t-mail", "Code-right-135"), "t-mail"), 50140);
  EXPECT_EQ(email->VerifyRequests().size(), 2u);

  ASSERT_EQ(host->SignOut(), "");
  const std::string logs = LogsOnceWritten({"api-call Logout resp ok"});
  for (const char* secret : {"Code-wrong-000", "Code-right-135", "atk-email-1", "rtk-email-1"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

TEST_F(EmailCodeSignIn, TheEdgeCasesOfSendAndVerify) {
  // Cool-down: missing and 0 give 60; the address keeps its letter case.
  email->ScriptSend({EmailSendAnswer::NoExpire(), EmailSendAnswer::Expire(0)});
  for (const char* task : {"t-a", "t-b"}) {
    auto r = Call("AuthLoginEmailSend", SendParams(task, "  Mixed@Example.COM "), task);
    EXPECT_EQ(r.only().data(), R"({"action":"PASS","actionData":{"coolDownSeconds":60}})") << task;
  }
  EXPECT_EQ(nlohmann::json::parse(email->SendRequests().back().body)["email"], "Mixed@Example.COM");
  EXPECT_EQ(email->SendRequests().back().Header("tid").value_or(""), "t-b");

  // The verify reads the address of its own task's send.
  email->ScriptVerify({EmailVerifyAnswer::Mfa({{"loginAction", "MFA_REQUIRED"},
                                               {"mfaTicket", "mfa-mail-ticket"},
                                               {"primaryEmail", "mixed@example.com"},
                                               {"availableFactors", {{"primaryEmail", true}, {"totp", true}}}})});
  auto mfa = Call("AuthLoginEmailVerify", VerifyParams("t-b", "Code-mfa-2468"), "t-b");
  ASSERT_EQ(mfa.only().code(), 0) << mfa.only().text;
  EXPECT_EQ(nlohmann::json::parse(email->VerifyRequests().back().body)["email"], "Mixed@Example.COM");
  // The host form: the second factors without the ticket.
  EXPECT_EQ(mfa.only().data(), R"({"action":"MFA_REQUIRED","actionData":{"verifyMethod":[)"
                               R"({"email":"mixed@example.com","type":"primary_email"},{"type":"totp"}]}})");

  // A password sign-in binds another task: the e-mail task is gone, refused without a request.
  host->node().auth().ScriptLogin({LoginAnswer::Fail(20001, "PWD_WRONG", "wrong")});
  EXPECT_EQ(CodeOf("AuthLoginByPassword", {{"taskId", "t-pw"}, {"email", "p@x.com"}, {"password", "pw"}}, "t-pw"),
            20001);
  const size_t verifies = email->VerifyRequests().size();
  EXPECT_EQ(CodeOf("AuthLoginEmailVerify", VerifyParams("t-b", "Code-late-1"), "t-b"), 50140);
  EXPECT_EQ(email->VerifyRequests().size(), verifies);

  // The failure table's other rows: a missing code, a tId naming another task.
  EXPECT_EQ(CodeOf("AuthLoginEmailVerify", VerifyParams("t-pw", " "), "t-pw"), 50110);
  EXPECT_EQ(CodeOf("AuthLoginEmailSend", SendParams("t-c", "c@x.com"), "t-other"), 50140);
  EXPECT_EQ(email->SendRequests().size(), 2u);

  const std::string logs = LogsOnceWritten({"api-call AuthLoginEmailSend resp err"});
  for (const char* secret : {"mfa-mail-ticket", "Code-mfa-2468", "Code-late-1"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace pc::hostsim
