// A signed-in host changes its second factors, resets a password and manages its trusted devices
// through the library's exports against the development node: every export returns "<Name> Done"
// and answers once, and no log file holds an authenticator secret, its URI or a change session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signed_in_host.h"
#include "tools/devnode/mfa_routes.h"
#include "tools/devnode/trusted_device_routes.h"

namespace pc::hostsim {
namespace {

class AccountSecurityThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    if (!host->Start().empty() || !host->SignIn("acc-security").empty()) return;
    mfa = new devnode::MfaRoutes(host->node().platform().routes(), host->node().auth());
    devices = new devnode::TrustedDeviceRoutes(host->node().platform().routes(), host->node().auth());
  }
  static void TearDownTestSuite() {
    if (host && host->setupError().empty()) {
      EXPECT_EQ(host->SignOut(), "");
    }
    delete host;  // the node stops before the routes it calls go
    delete mfa;
    delete devices;
    host = nullptr;
    mfa = nullptr;
    devices = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(host && host->setupError().empty()) << (host ? host->setupError() : ""); }

  // Sign-in-shaped calls return "<Name> Done"; the device calls are plain asynchronous ones.
  static Envelope Call(const std::string& name, const nlohmann::json& params, std::string_view tId = "") {
    auto r = host->lib().CallAsync(name, params.dump().c_str(), host->Ctx(tId).c_str());
    EXPECT_EQ(r.returned, name.starts_with("Auth") ? name + " Done" : std::string("method run end"));
    return r.only();
  }
  static nlohmann::json Data(const Envelope& e) { return nlohmann::json::parse(e.data(), nullptr, false); }
  static nlohmann::json Body(const devnode::NodeRequest& r) { return nlohmann::json::parse(r.body, nullptr, false); }

  inline static SignedInHost* host = nullptr;
  inline static devnode::MfaRoutes* mfa = nullptr;
  inline static devnode::TrustedDeviceRoutes* devices = nullptr;
};

TEST_F(AccountSecurityThroughTheLibrary, AuthenticatorBindChainAndNoSecretInTheLogs) {
  const auto start = Call("AuthMfaTotpBindStart", nlohmann::json::object());
  ASSERT_EQ(start.code(), 0) << start.text;
  const auto started = Data(start);
  ASSERT_TRUE(started["bindSessionId"].is_string()) << start.text;
  const std::string bindSession = started["bindSessionId"];
  EXPECT_EQ(started["otpauthUri"], started["otpauthUrl"]) << start.text;
  const std::string secret = started["secret"];

  const auto check = Call("AuthMfaTotpVerify", {{"totpCode", "135790"}});
  ASSERT_EQ(check.code(), 0) << check.text;
  const std::string proof = Data(check)["actionData"]["sessionId"];

  // Without ids nothing is sent.
  const size_t before = mfa->Requests(devnode::kMfaBindTotpConfirmRoutePath).size();
  EXPECT_EQ(Call("AuthMfaTotpBindConfirm", {{"bindSessionId", " "}, {"code", "1"}}).code(), 50110);
  EXPECT_EQ(Call("AuthMfaTotpBindConfirm", {{"bindSessionId", bindSession}}).code(), 50110);
  EXPECT_EQ(mfa->Requests(devnode::kMfaBindTotpConfirmRoutePath).size(), before);

  const auto confirm = Call("AuthMfaTotpBindConfirm", {{"bindSessionId", " " + bindSession + " "}, {"sessionId", proof}});
  ASSERT_EQ(confirm.code(), 0) << confirm.text;
  EXPECT_EQ(Data(confirm), nlohmann::json({{"ok", true}}));
  const auto sent = mfa->Requests(devnode::kMfaBindTotpConfirmRoutePath);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(Body(sent.back()), nlohmann::json({{"bindSessionId", bindSession}, {"sessionId", proof}}));

  // A failed confirm answers only the error (the session is spent).
  const auto again = Call("AuthMfaTotpBindConfirm", {{"bindSessionId", bindSession}, {"code", "135790"}});
  EXPECT_EQ(again.code(), devnode::kMfaTicketInvalid) << again.text;
  EXPECT_EQ(again.text.find("\"ok\""), std::string::npos) << again.text;

  const std::string logs = host->LogText();
  for (const std::string& s : {secret, std::string("otpauth://"), bindSession, proof}) {
    EXPECT_EQ(logs.find(s), std::string::npos) << s;
  }
}

TEST_F(AccountSecurityThroughTheLibrary, EmailUnbindChain) {
  const auto start = Call("AuthMfaEmailUnbindStart", nlohmann::json::object());
  ASSERT_EQ(start.code(), 0) << start.text;
  const auto started = Data(start);
  const std::string unbind = started["unbindSessionId"];
  EXPECT_EQ(started["verifyMethod"][1], nlohmann::json({{"type", "totp"}})) << start.text;

  const auto send = Call("AuthMfaEmailSend", {{"emailBizCode", 5}, {"bizSessionId", unbind}});
  ASSERT_EQ(send.code(), 0) << send.text;
  const auto sendData = Data(send);
  const std::string sendSession = sendData.value("actionData", nlohmann::json::object()).value("sessionId", "");
  const auto verify = Call("AuthMfaEmailVerify", {{"sessionId", sendSession}, {"emailCode", "112233"}});
  ASSERT_EQ(verify.code(), 0) << verify.text;
  const std::string proof = Data(verify)["actionData"]["sessionId"];

  const auto confirm =
      Call("AuthMfaEmailUnbindConfirm", {{"unbindSessionId", unbind}, {"verifyType", "primary_email"}, {"sessionId", proof}});
  ASSERT_EQ(confirm.code(), 0) << confirm.text;
  EXPECT_EQ(Data(confirm), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(Body(mfa->Requests(devnode::kMfaUnbindEmailConfirmRoutePath).back()),
            nlohmann::json({{"unbindSessionId", unbind}, {"verifyType", "primary_email"}, {"sessionId", proof}}));
}

TEST_F(AccountSecurityThroughTheLibrary, PasswordResetKeepsItsTaskUntilConfirmed) {
  const auto bare = Call("AuthResetPasswordStart", {{"taskId", "reset-a"}}, "reset-a");
  ASSERT_EQ(bare.code(), 0) << bare.text;
  EXPECT_EQ(Data(bare), nlohmann::json::object());

  const auto start = Call("AuthResetPasswordStart", {{"taskId", "reset-b"}, {"email", "user@example.com"}}, "reset-b");
  ASSERT_EQ(start.code(), 0) << start.text;
  EXPECT_FALSE(Data(start).contains("resetSessionId")) << start.text;
  EXPECT_EQ(Call("AuthResetPasswordStart", {{"taskId", "reset-b"}}, "other").code(), 50140);

  mfa->Script(devnode::kResetPasswordConfirmRoutePath, {devnode::MfaAnswer::Fail(10421, "MFA_CODE_INCORRECT", "no")});
  const nlohmann::json confirmParams{{"taskId", "reset-b"}, {"password", "New-Pw-77"}};
  EXPECT_EQ(Call("AuthResetPasswordConfirm", confirmParams, "reset-b").code(), 10421);
  const auto ok = Call("AuthResetPasswordConfirm", confirmParams, "reset-b");
  ASSERT_EQ(ok.code(), 0) << ok.text;
  EXPECT_EQ(Data(ok), nlohmann::json({{"ok", true}}));
  const auto sent = mfa->Requests(devnode::kResetPasswordConfirmRoutePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Body(sent[0]), Body(sent[1])) << "the failed confirm kept the task";
  EXPECT_EQ(Body(sent[1]).size(), 8u) << sent[1].body;
  EXPECT_EQ(Call("AuthResetPasswordConfirm", confirmParams, "reset-b").code(), 50140) << "the task ended";
  EXPECT_EQ(host->LogText().find("New-Pw-77"), std::string::npos);
}

TEST_F(AccountSecurityThroughTheLibrary, TrustedDevicesSortedRefreshedOnceAndRemoved) {
  devices->SetDevicesData({{"devices",
                            {nullptr,
                             {{"deviceId", "old"}, {"lastActivateTime", 1600000000}},
                             {{"deviceId", "online"}, {"wsOnline", "1"}, {"lastActivateTime", "2020-01-01T00:00:00Z"}},
                             {{"deviceId", "recent"}, {"lastActivateTime", 1700000000123}},
                             {{"deviceId", "dev-1"}, {"isCurrent", false}, {"lastLoginTime", 1000000000000}}}}});
  devices->ExpireNext();
  const size_t before = devices->Requests(devnode::kTrustedDevicesRoutePath).size();
  const auto list = Call("AccountGetTrustDevice", nlohmann::json::object());
  ASSERT_EQ(list.code(), 0) << list.text;
  std::vector<std::string> order;
  for (const auto& d : Data(list)) order.push_back(d["deviceId"]);
  EXPECT_EQ(order, (std::vector<std::string>{"dev-1", "online", "recent", "old"})) << list.text;
  EXPECT_EQ(Data(list)[0]["lastActivateTime"], 1000000000000000);
  EXPECT_EQ(Data(list)[1]["lastActivateTime"], 1577836800000);
  const auto sent = devices->Requests(devnode::kTrustedDevicesRoutePath);
  ASSERT_EQ(sent.size(), before + 2) << "one refusal, one repeat";
  EXPECT_EQ(Body(sent.back()), nlohmann::json({{"currentDeviceId", "dev-1"}}));

  const size_t kicks = devices->Requests(devnode::kTrustedDeviceKickRoutePath).size();
  EXPECT_EQ(Call("AccountRemoveTrustedDevice", {{"deviceId", "  "}}).code(), 50110);
  EXPECT_EQ(devices->Requests(devnode::kTrustedDeviceKickRoutePath).size(), kicks);
  const auto removed = Call("AccountRemoveTrustedDevice", {{"deviceId", " dev-1 "}});
  ASSERT_EQ(removed.code(), 0) << removed.text;
  EXPECT_EQ(Data(removed), nlohmann::json({{"ok", true}}));
  EXPECT_EQ(Body(devices->Requests(devnode::kTrustedDeviceKickRoutePath).back()),
            nlohmann::json({{"deviceId", "dev-1"}, {"currentDeviceId", "dev-1"}}));

  const auto longTerm = Call("AccountGetLongTermDevice", nlohmann::json::object());
  ASSERT_EQ(longTerm.code(), 0) << longTerm.text;
  EXPECT_EQ(Data(longTerm)["deviceId"], "dev-long");
}

}  // namespace
}  // namespace pc::hostsim
