// The forgotten password's first call through the library's exports: the ways of proving identity
// answered for any address without asking the node, the task rules, and no reset secret a host
// passes in any log file.
#include "signin_host_suite.h"

namespace pc::hostsim {
namespace {

class ResetPasswordSubmitEmail : public SignInHostSuite {};

TEST_F(ResetPasswordSubmitEmail, AnswersTheTwoMethodsForAnyAddressWithoutARequest) {
  const std::string name = "AuthResetPasswordSubmitEmail";
  auto r = Call(name, {{"taskId", "  r-1 "}, {"email", " nobody@nowhere.test "}}, "r-1");
  EXPECT_EQ(r.returned, "AuthResetPasswordSubmitEmail Done");
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  EXPECT_EQ(r.only().data(),
            R"({"verifyMethod":[{"email":"nobody@nowhere.test","type":"primary_email"},{"type":"totp"}]})");

  struct Case {
    const char* params;
    const char* tId;
    int64_t code;
  };
  const Case cases[] = {
      {R"({"taskId":"r-2","email":"a@x.com"})", "", 0},               // an empty tId is accepted
      {R"({"taskId":"r-3","email":"a@x.com"})", "r-other", 50140},    // a tId naming another task
      {R"({"taskId":"r-3"})", "", 50110},                             // no address
      {R"({"email":"a@x.com"})", "", 50110},                          // no task
      {"", "", 50999},                                                // nothing to decode
      {"{not json", "", 50999},
  };
  for (const auto& c : cases) {
    auto e = host->lib().CallAsync(name, c.params, host->Ctx(c.tId).c_str());
    EXPECT_EQ(e.only().code(), c.code) << c.params;
  }
  EXPECT_EQ(PlatformRequests(), 0u);

  // Reset secrets a host passes are masked wherever they stand in its parameters.
  const nlohmann::json withSecrets{{"taskId", "r-4"},
                                   {"email", "a@x.com"},
                                   {"resetSessionId", "Reset-secret-1"},
                                   {"extra", {{"firstSessionId", "Proof-first-1"}, {"SecondSessionId", "Proof-second-1"}}}};
  auto masked = Call(name, withSecrets, "r-4");
  ASSERT_EQ(masked.only().code(), 0);
  EXPECT_EQ(masked.only().data().find("Reset-secret-1"), std::string::npos);
  const std::string logs = LogsOnceWritten({"api-call AuthResetPasswordSubmitEmail resp ok", R"("tid":"r-4")"});
  for (const char* secret : {"Reset-secret-1", "Proof-first-1", "Proof-second-1"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(logs.find("api-call AuthResetPasswordSubmitEmail req params="), std::string::npos);
}

}  // namespace
}  // namespace pc::hostsim
