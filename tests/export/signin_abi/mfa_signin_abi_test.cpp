// A host completes a second-factor sign-in through the library's exports against the development
// node: every second-factor export answers through its callback and returns "<Name> Done", the
// confirmation signs the engine in on the node's issued token, and no log file holds a ticket, a
// code, a confirm id or a pending proof id.
#include <gtest/gtest.h>

#include "signed_in_host.h"
#include "tools/devnode/mfa_routes.h"

namespace pc::hostsim {
namespace {

using devnode::LoginAnswer;

class MfaSignInThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    if (host->Start().empty()) mfa = new devnode::MfaRoutes(host->node().platform().routes(), host->node().auth());
  }
  // The node stops with the host, before the routes it calls go.
  static void TearDownTestSuite() {
    delete host;
    delete mfa;
    host = nullptr;
    mfa = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // One call with the sign-in shape: its return text is checked, its one answer given back.
  static Envelope MfaCall(const std::string& name, const nlohmann::json& params, std::string_view tId = "mfa-task") {
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.returned, name + " Done");
    return r.only();
  }

  inline static SignedInHost* host = nullptr;
  inline static devnode::MfaRoutes* mfa = nullptr;
};

TEST_F(MfaSignInThroughTheLibrary, AnEMailSecondFactorSignsTheEngineInAndNoLogHoldsItsSecrets) {
  devnode::MfaTicketPlan plan;
  plan.ticket = "tk-host-secret";
  plan.email_code = "864209";
  plan.totp_code = "531975";
  plan.account = {{"accountId", "acc-host-mfa"}, {"email", "user@example.com"}};
  mfa->AddTicket(plan);
  host->node().auth().ScriptLogin({LoginAnswer::Mfa({{"loginAction", "MFA_REQUIRED"},
                                                     {"mfaTicket", plan.ticket},
                                                     {"primaryEmail", "user@example.com"},
                                                     {"availableFactors", {{"trustedDevice", true},
                                                                           {"primaryEmail", true},
                                                                           {"totp", true}}}})});
  const auto login = MfaCall("AuthLoginByPassword",
                             {{"taskId", "mfa-task"}, {"email", "user@example.com"}, {"password", "Pw-host-first"}});
  ASSERT_EQ(login.code(), 0) << login.text;
  ASSERT_EQ(nlohmann::json::parse(login.data())["action"], "MFA_REQUIRED");

  // The trusted-device road is opened and decided, then left for the e-mail code.
  const auto request = MfaCall("AuthMfaTrustedDeviceRequest", {{"taskId", "mfa-task"}});
  ASSERT_EQ(request.code(), 0) << request.text;
  const std::string confirmId = nlohmann::json::parse(request.data())["confirmId"];
  EXPECT_EQ(MfaCall("AuthMfaTrustedDeviceStatus", {{"taskId", "mfa-task"}}).data(), R"({"status":"pending"})");
  EXPECT_EQ(MfaCall("AuthMfaTrustedDeviceVerify", {{"taskId", "mfa-task"}, {"action", "ignore"}}).data(),
            R"({"status":"pending"})");
  // An authenticator proof without a task reaches the host as a pending id.
  const auto free = MfaCall("AuthMfaTotpVerify",
                            {{"taskId", "no-task"}, {"bizSessionId", plan.ticket}, {"totpCode", plan.totp_code}}, "");
  ASSERT_EQ(free.code(), 0) << free.text;
  const std::string pendingId = nlohmann::json::parse(free.data())["actionData"]["sessionId"];

  const auto sent = MfaCall("AuthMfaEmailSend", {{"taskId", "mfa-task"}, {"mfaType", "primary_email"}});
  ASSERT_EQ(sent.code(), 0) << sent.text;
  const auto verified = MfaCall("AuthMfaEmailVerify", {{"taskId", "mfa-task"}, {"emailCode", plan.email_code}});
  ASSERT_EQ(verified.code(), 0) << verified.text;
  const auto confirmed = MfaCall("AuthMfaLoginConfirm", {{"taskId", "mfa-task"}});
  ASSERT_EQ(confirmed.code(), 0) << confirmed.text;
  const auto action = nlohmann::json::parse(confirmed.data());
  EXPECT_EQ(action["action"], "LOGIN_SUCCESS");
  const std::string access = action["actionData"]["accessToken"];

  // The engine signs in on the issued token and connects.
  EXPECT_EQ(host->lib().CallSync("AccountIsLoginSync", "", host->Ctx("mfa-task").c_str()), "true");
  ASSERT_TRUE(host->WaitForEvent("OnConnectionConnected"));
  ASSERT_TRUE(host->node().wss().log().WaitForHandshakes(1));
  const auto hs = host->node().wss().log().Handshakes().back().request;
  std::string seen = hs.query;
  for (const auto& [k, v] : hs.headers) seen += " " + k + "=" + v;
  EXPECT_NE(seen.find(access), std::string::npos) << seen;

  ASSERT_TRUE(SignedInHost::WaitUntil(
      [] { return host->LogText().find("api-call AuthMfaLoginConfirm resp") != std::string::npos; }));
  const std::string logs = host->LogText();
  for (const std::string& secret : {plan.ticket, plan.email_code, plan.totp_code, confirmId, pendingId,
                                    std::string("Pw-host-first"), access}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

TEST_F(MfaSignInThroughTheLibrary, ApprovingAnotherDevicesSignInNeedsASessionAndWithdrawingDoesNot) {
  // Scripted answers without a status: the decision's own status comes back.
  const auto verify = [](const char* action) {
    return MfaCall("AuthMfaTrustedDeviceVerify", {{"sessionId", "CID-9"}, {"action", action}, {"selectedNumber", 7}});
  };
  const auto sent = [] { return mfa->Requests(devnode::kMfaTrustedDeviceVerifyRoutePath); };

  const auto approve = verify("approve");
  EXPECT_EQ(approve.code(), 50102) << approve.text;
  EXPECT_EQ(approve.strCode(), "err_not_logged_in");
  EXPECT_TRUE(sent().empty()) << "nothing is sent for a device without a session";

  mfa->Script(devnode::kMfaTrustedDeviceVerifyRoutePath, {devnode::MfaAnswer::Data(nullptr)});
  const auto reject = verify(" Reject ");
  ASSERT_EQ(reject.code(), 0) << reject.text;
  EXPECT_EQ(reject.data(), R"({"status":"rejected"})");
  ASSERT_EQ(sent().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(sent()[0].body),
            (nlohmann::json{{"confirmId", "CID-9"}, {"sessionId", "CID-9"}, {"action", "reject"}, {"selectedNumber", 7}}));
  EXPECT_FALSE(sent()[0].Header("atk").has_value()) << "sent without a token";

  // Signed in, the approval goes out with the account's token.
  ASSERT_EQ(host->SignIn("acc-approver"), "");
  mfa->Script(devnode::kMfaTrustedDeviceVerifyRoutePath, {devnode::MfaAnswer::Data(nullptr)});
  const auto signedIn = verify("approve");
  ASSERT_EQ(signedIn.code(), 0) << signedIn.text;
  EXPECT_EQ(signedIn.data(), R"({"status":"approved"})");
  ASSERT_EQ(sent().size(), 2u);
  EXPECT_TRUE(sent()[1].Header("atk").has_value());
  ASSERT_EQ(host->SignOut(), "");
}

}  // namespace
}  // namespace pc::hostsim
