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

#include "compat/kv/kv.h"
#include "compat/platform/env.h"
#include "compat/session/node_records.h"
#include "hostsim.h"
#include "pkg/kvstore/store.h"
#include "tools/devnode/dev_node.h"

namespace pc::hostsim {
namespace {

namespace fs = std::filesystem;
using devnode::LoginAnswer;

constexpr int32_t kEnvType = 3;  // "dev"

class SignInThroughTheLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    node = new devnode::DevNode();
    std::string err;
    ASSERT_TRUE(node->Start(&err)) << err;
    node->RequireWssToken(true);  // the long connection takes only the node's current token
    base = new fs::path(fs::temp_directory_path() / ("pc-signin-abi-" + std::to_string(::getpid())));
    fs::remove_all(*base);
    fs::create_directories(*base);
    SeedNodeRecord();
    lib = new Library();
    const std::string cfg = nlohmann::json{{"baseDir", base->string()}, {"machId", "dev-1"}, {"appEnvType", kEnvType},
                                           {"appVer", "1.0"},           {"machPlat", "macOS"}, {"machLocale", "en_US"},
                                           {"productId", "prd"},        {"netStat", 1},        {"appBuildNum", "1"}}
                                .dump();
    ASSERT_EQ(lib->CallText("InitAppCfg", cfg.c_str(), "t-init"), "");
    auto sdk = nlohmann::json::parse(lib->CallText("InitSdk", R"({"loadType":0,"selectNodeId":"n1"})", "t-init"));
    corePtr = new std::string(sdk.value("corePtr", ""));
    ASSERT_FALSE(corePtr->empty()) << sdk.dump();
    events = new Recorder();
    lib->SetListener(Context(*corePtr, "t-listen").c_str(), events);
  }

  static void TearDownTestSuite() {
    node->Stop();
    std::error_code ignored;
    fs::remove_all(*base, ignored);
    delete base;
    delete corePtr;
    delete lib;
    delete node;
  }

  // What the host found by a node search before: the node record with the node's addresses,
  // written where the library's store will be.
  static void SeedNodeRecord() {
    platform::AppEnv env;
    env.baseDir = base->string();
    env.machId = "dev-1";
    env.machPlat = "macOS";
    env.appEnvType = kEnvType;
    ASSERT_EQ(platform::InitAppEnv(&env), nullptr);
    kv::SetEnvTypeSource([] { return kEnvType; });
    ASSERT_EQ(kvstore::GenSharedKvStore(platform::GetSharedKvStoreDir()), nullptr);
    const session::Json record{{"nodeId", "n1"},
                               {"platformApiAddr", node->platform().url()},
                               {"imApiAddr", node->messaging().url()},
                               {"imWsAddr", node->wss().url()}};
    ASSERT_EQ(session::SaveNode(record), nullptr);
    kvstore::CloseCurrent();
  }

  static std::string LogText() {
    std::string all;
    std::error_code ec;
    for (const auto& f : fs::recursive_directory_iterator(*base, ec)) {
      if (!f.is_regular_file() || f.path().string().find("/logs/") == std::string::npos) continue;
      std::ifstream in(f.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  static bool WaitForLog(const std::string& needle) {
    for (int i = 0; i < 1000; ++i) {
      if (LogText().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static size_t EventCount(const std::string& name) {
    size_t n = 0;
    for (const auto& e : events->Envelopes()) n += e.text.find(name) != std::string::npos ? 1 : 0;
    return n;
  }

  static bool WaitForEvent(const std::string& name, size_t count) {
    for (int i = 0; i < 1000; ++i) {
      if (EventCount(name) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static devnode::DevNode* node;
  static fs::path* base;
  static Library* lib;
  static std::string* corePtr;
  static Recorder* events;
};
devnode::DevNode* SignInThroughTheLibrary::node = nullptr;
fs::path* SignInThroughTheLibrary::base = nullptr;
Library* SignInThroughTheLibrary::lib = nullptr;
std::string* SignInThroughTheLibrary::corePtr = nullptr;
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
