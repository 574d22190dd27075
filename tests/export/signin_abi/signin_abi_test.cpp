// A host signs in with a password and signs out through the library's exports, against the
// development node: the whole action answered, the session stored and announced, the session
// check, the sign-out told to the node, and no secret of the sign-in in any log file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "signed_in_host.h"

namespace pc::hostsim {
namespace {

using devnode::LoginAnswer;

class SignInThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    host = new SignedInHost();
    const std::string err = host->Start();
    ASSERT_TRUE(err.empty()) << err;
    node = &host->node();
    lib = &host->lib();
    corePtr = &host->corePtr();
    events = &host->events();
  }

  static void TearDownTestSuite() { delete host; }

  void SetUp() override { ASSERT_TRUE(host != nullptr && host->setupError().empty()) << (host ? host->setupError() : ""); }

  static std::string LogText() { return host->LogText(); }

  static bool WaitForLog(const std::string& needle) {
    return SignedInHost::WaitUntil([&] { return LogText().find(needle) != std::string::npos; });
  }

  static size_t EventCount(const std::string& name) { return host->EventCount(name); }
  static bool WaitForEvent(const std::string& name, size_t count) { return host->WaitForEvent(name, count); }

  static SignedInHost* host;
  static devnode::DevNode* node;
  static const Library* lib;
  static const std::string* corePtr;
  static Recorder* events;
};
SignedInHost* SignInThroughTheLibrary::host = nullptr;
devnode::DevNode* SignInThroughTheLibrary::node = nullptr;
const Library* SignInThroughTheLibrary::lib = nullptr;
const std::string* SignInThroughTheLibrary::corePtr = nullptr;
Recorder* SignInThroughTheLibrary::events = nullptr;

TEST_F(SignInThroughTheLibrary, SignInThenSignOut) {
  const std::string ctx = Context(*corePtr, "task-abi");
  EXPECT_EQ(lib->CallSync("AccountIsLoginSync", "", ctx.c_str()), "false");

  // A second-factor demand first: the ticket never reaches the host or a log line.
  node->auth().ScriptLogin(
      {LoginAnswer::Mfa({{"loginAction", "MFA_REQUIRED"},
                         {"mfaTicket", "mfa-ticket-secret"},
                         {"primaryEmail", "user@example.com"},
                         {"availableFactors", {{"primaryEmail", true}}}}),
       LoginAnswer::Success({{"accountId", "acc-abi"}, {"email", "user@example.com"}}, std::vector<std::string>{})});
  const std::string params = R"({"taskId":"task-abi","email":" User@Example.com ","password":" Pw-abi-secret "})";
  auto mfa = lib->CallAsync("AuthLoginByPassword", params.c_str(), ctx.c_str());
  EXPECT_EQ(mfa.returned, "AuthLoginByPassword Done");
  ASSERT_EQ(mfa.only().code(), 0) << mfa.only().text;
  EXPECT_EQ(mfa.only().data(),
            R"({"action":"MFA_REQUIRED","actionData":{"verifyMethod":[{"email":"user@example.com","type":"primary_email"}]}})");

  // The password sign-in again under the same task: signed in.
  auto r = lib->CallAsync("AuthLoginByPassword", params.c_str(), ctx.c_str());
  EXPECT_EQ(r.returned, "AuthLoginByPassword Done");
  const auto& env = r.only();
  ASSERT_EQ(env.code(), 0) << env.text;
  const auto action = nlohmann::json::parse(env.data());
  EXPECT_EQ(action["action"], "LOGIN_SUCCESS");
  EXPECT_EQ(action["actionData"]["accessToken"], "atk-login-1");
  EXPECT_EQ(action["actionData"]["refreshToken"], "rtk-login-1");
  EXPECT_EQ(action["actionData"]["role_permissions"], nlohmann::json::array());
  EXPECT_FALSE(action.contains("restoredFromFrozen"));
  const auto body = nlohmann::json::parse(node->auth().LoginRequests().back().body);
  EXPECT_EQ(body["identityKey"], "user@example.com");
  EXPECT_EQ(body["password"], "Pw-abi-secret");

  // The core is promoted under its slot with the same pointer and answers signed in.
  EXPECT_EQ(lib->CallSync("AccountIsLoginSync", "", ctx.c_str()), "true");
  EXPECT_TRUE(WaitForEvent("OnLoginedNodesChanged", 1));
  // The engine opens the node's long connection with the issued token.
  ASSERT_TRUE(node->wss().log().WaitForHandshakes(1));
  const auto hs = node->wss().log().Handshakes().front().request;
  std::string seen = hs.query;
  for (const auto& [k, v] : hs.headers) seen += " " + k + "=" + v;
  EXPECT_NE(seen.find("atk-login-1"), std::string::npos) << seen;
  // The connection's progress reaches the host: connecting, then connected.
  ASSERT_TRUE(WaitForEvent("OnConnectionConnected", 1));
  std::vector<std::string> progress;
  for (const auto& e : events->Envelopes()) {
    for (const char* name : {"OnConnectionConnecting", "OnConnectionConnected"}) {
      if (e.text.find(name) != std::string::npos) progress.push_back(name);
    }
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0], "OnConnectionConnecting");
  EXPECT_EQ(progress[1], "OnConnectionConnected");

  // Sign-out: the node told with the issued token, the session gone, no session-invalid event.
  auto out = lib->CallAsync("Logout", "{}", ctx.c_str());
  ASSERT_EQ(out.only().code(), 0) << out.only().text;
  EXPECT_EQ(out.only().data(), R"({"ok":true})");
  ASSERT_EQ(node->auth().LogoutRequests().size(), 1u);
  EXPECT_EQ(node->auth().LogoutRequests()[0].Header("atk").value_or(""), "atk-login-1");
  EXPECT_EQ(lib->CallSync("AccountIsLoginSync", "", ctx.c_str()), "false");
  EXPECT_EQ(EventCount("OnAuthTokenInvalid"), 0u);

  // No secret of the sign-in in any log file.
  ASSERT_TRUE(WaitForLog("api-call Logout resp ok"));
  const std::string logs = LogText();
  for (const char* secret : {"Pw-abi-secret", "mfa-ticket-secret", "atk-login-1", "rtk-login-1"}) {
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
  }
}

TEST_F(SignInThroughTheLibrary, SignOutIsAnsweredWhenTheNodeNeverAnswers) {
  const std::string ctx = Context(*corePtr, "task-late");
  node->auth().ScriptLogin({LoginAnswer::Success({{"accountId", "acc-late"}})});
  auto r = lib->CallAsync("AuthLoginByPassword", R"({"taskId":"task-late","email":"l@x.com","password":"pw"})",
                          ctx.c_str());
  ASSERT_EQ(r.only().code(), 0) << r.only().text;
  node->auth().SetLateLogout(true);
  const size_t before = node->auth().LogoutRequests().size();
  // Waits for the sign-out's own deadline in the library (real time), not for the node.
  auto out = lib->CallAsync("Logout", "{}", ctx.c_str());
  node->auth().SetLateLogout(false);
  EXPECT_EQ(out.only().data(), R"({"ok":true})");
  EXPECT_EQ(node->auth().LogoutRequests().size(), before + 1);
  EXPECT_EQ(lib->CallSync("AccountIsLoginSync", "", ctx.c_str()), "false");
}

}  // namespace
}  // namespace pc::hostsim
