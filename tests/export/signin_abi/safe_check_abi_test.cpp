// The two safe-check calls through the library's exports: what they refuse, "not implemented"
// for a task they accept, and nothing sent to the node.
#include "signin_host_suite.h"

namespace pc::hostsim {
namespace {

using devnode::EmailSendAnswer;
using devnode::LoginAnswer;

class SafeCheck : public SignInHostSuite {};

TEST_F(SafeCheck, TheTaskDecidesBetweenTaskGoneAndNotImplemented) {
  // A failed password sign-in binds "t-pw" with its password; an e-mail code send then binds
  // "t-mail" with none.
  host->node().auth().ScriptLogin({LoginAnswer::Fail(20001, "PWD_WRONG", "wrong")});
  ASSERT_EQ(CodeOf("AuthLoginByPassword", {{"taskId", "t-pw"}, {"email", "p@x.com"}, {"password", "Pw-check-1"}},
                   "t-pw"),
            20001);
  const nlohmann::json send{{"taskId", "t-pw"}};
  const nlohmann::json verify{{"taskId", "t-pw"}, {"smsCode", "Sms-check-1"}};
  size_t requests = PlatformRequests();
  for (const char* name : {"AuthLoginSafeCheckSend", "AuthLoginSafeCheckVerify"}) {
    auto r = Call(name, std::string(name).ends_with("Send") ? send : verify, "t-pw");
    EXPECT_EQ(r.returned, std::string(name) + " Done");
    const auto& e = r.only();
    EXPECT_EQ(e.code(), 50101) << name;
    EXPECT_EQ(e.strCode(), "OMBRIX_COMPAT_NOT_IMPLEMENTED") << name;
    EXPECT_EQ(e.message(), "not implemented") << name;
  }
  // Another task id, a tId naming another task, a missing code.
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckSend", {{"taskId", "t-other"}}, ""), 50140);
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckVerify", {{"taskId", "t-other"}, {"smsCode", "1"}}, ""), 50140);
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckSend", send, "t-other"), 50140);
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckVerify", {{"taskId", "t-pw"}, {"smsCode", "  "}}, "t-pw"), 50110);
  EXPECT_EQ(PlatformRequests(), requests);

  email->ScriptSend({EmailSendAnswer::Expire(45)});
  ASSERT_EQ(CodeOf("AuthLoginEmailSend", {{"taskId", "t-mail"}, {"email", "m@x.com"}}, "t-mail"), 0);
  requests = PlatformRequests();
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckSend", {{"taskId", "t-mail"}}, "t-mail"), 50140);
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckVerify", {{"taskId", "t-mail"}, {"smsCode", "1"}}, "t-mail"), 50101);
  // The password sign-in's task was replaced.
  EXPECT_EQ(CodeOf("AuthLoginSafeCheckVerify", verify, "t-pw"), 50140);
  // The node received nothing from the checks.
  EXPECT_EQ(PlatformRequests(), requests);
  EXPECT_EQ(host->node().wss().log().Handshakes().size(), 0u);

  const std::string logs = LogsOnceWritten({"api-call AuthLoginSafeCheckVerify resp err", R"("tid":"t-pw")"});
  for (const char* secret : {"Pw-check-1", "Sms-check-1"}) EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace pc::hostsim
