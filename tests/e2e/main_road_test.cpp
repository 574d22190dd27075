// The main road end to end through the loaded library, as a host application drives it, against a
// development node in this process: start-up, sign-in, the long connection, sign-out, and what is
// left behind on disk and in the process afterwards.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "compat/session/keys.h"
#include "e2e_support.h"
#include "host_run.h"
#include "node_setup.h"
#include "tools/devnode/dev_node.h"

namespace pc::e2e {
namespace {

namespace fs = std::filesystem;

class MainRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string err;
    ASSERT_TRUE(node.Start(&err)) << err;
    ASSERT_TRUE(PrepareNode(node, &err)) << err;
    base = fs::temp_directory_path() / ("pc-e2e-road-" + std::to_string(::getpid()));
    fs::remove_all(base);
    fs::create_directories(base);
  }
  void TearDown() override {
    node.Stop();
    std::error_code ignored;
    if (!HasFailure()) fs::remove_all(base, ignored);
  }

  devnode::DevNode node{NodeOptions()};
  fs::path base;
};

TEST_F(MainRoad, SignInConnectSignOutAndLeaveNothingBehind) {
  ASSERT_NO_FATAL_FAILURE(SeedNodeRecord(base, node));
  HostRun host(base);

  // Start-up in host order.
  ASSERT_EQ(host.InitAppCfg(), "");
  const auto sdk = host.InitSdk(0, kNodeId);
  ASSERT_TRUE(sdk.is_object()) << sdk.dump();
  EXPECT_EQ(sdk.size(), 3u) << sdk.dump();
  EXPECT_EQ(sdk.value("ok", false), true) << sdk.dump();
  EXPECT_EQ(sdk.value("multiOpenBlocked", true), false) << sdk.dump();
  const std::string corePtr = host.corePtr();
  ASSERT_TRUE(IsCorePointerText(corePtr)) << sdk.dump();
  host.SetListener();

  // Sign-in: the whole action answered.
  auto login = host.Call("AuthLoginByPassword", PasswordParams("task-e2e"), "task-e2e");
  EXPECT_EQ(login.returned, "AuthLoginByPassword Done");
  ASSERT_EQ(login.envelopes.size(), 1u);
  ASSERT_EQ(login.only().code(), 0) << login.only().text;
  const auto action = nlohmann::json::parse(login.only().data(), nullptr, false);
  ASSERT_TRUE(action.is_object()) << login.only().text;
  EXPECT_EQ(action.value("action", ""), "LOGIN_SUCCESS");
  const std::string atk = action["actionData"].value("accessToken", "");
  const std::string rtk = action["actionData"].value("refreshToken", "");
  ASSERT_FALSE(atk.empty()) << action.dump();
  ASSERT_FALSE(rtk.empty()) << action.dump();
  EXPECT_EQ(atk, node.auth().AccessToken());

  // The core the host holds is still the active one: calls with the first pointer are answered.
  EXPECT_EQ(host.corePtr(), corePtr);
  EXPECT_EQ(host.lib().CallSync("AccountIsLoginSync", "", host.Ctx("e2e-check").c_str()), "true");

  // Events of the sign-in: the signed-in nodes, the connection's progress, the first sync.
  ASSERT_TRUE(host.events().WaitFor("OnLoginedNodesChanged"));
  ASSERT_TRUE(host.events().WaitFor("OnConnectionConnected"));
  std::vector<std::string> progress;
  for (const auto& e : host.events().All()) {
    if (e.name == "OnConnectionConnecting" || e.name == "OnConnectionConnected") progress.push_back(e.name);
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress[0], "OnConnectionConnecting");
  EXPECT_EQ(progress[1], "OnConnectionConnected");
  EXPECT_TRUE(host.events().WaitFor("OnSyncProgressUpdated", [](const Event& e) {
    return e.payload.is_object() && e.payload.value("progress", -1) == 0;
  })) << "no OnSyncProgressUpdated with progress 0";

  // At the node: the handshake carries the issued token and asks for gzip frames.
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(1));
  const auto handshakes = node.wss().log().Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  const std::string seen = HandshakeText(handshakes[0].request);
  EXPECT_NE(seen.find(atk), std::string::npos) << seen;
  EXPECT_NE(seen.find("cmp=gzip"), std::string::npos) << seen;
  const uint64_t conn = handshakes[0].conn;

  // The engine's threads while signed in, and the account database it opened.
  const auto engineThreads = EngineThreads();
  EXPECT_FALSE(engineThreads.empty());
  const auto databases = FindFiles(base, kAccountDatabaseFile);
  ASSERT_EQ(databases.size(), 1u);
  EXPECT_FALSE(OpenLinksTo(databases[0]).empty()) << "the signed-in engine keeps its database open";

  // The slot's tokens are in the session store while signed in (protected, so looked up by key).
  const std::string tokenKey = session::SlotTokenKey(kNodeId, kAccountId);
  EXPECT_TRUE(StoreHoldsKey(base, tokenKey, kDevEnvType)) << tokenKey;

  // Sign-out.
  const size_t loginedEvents = host.events().Named("OnLoginedNodesChanged").size();
  const size_t before = host.events().Size();
  auto out = host.Call("Logout", "{}", "e2e-logout");
  ASSERT_EQ(out.envelopes.size(), 1u);
  EXPECT_EQ(out.only().code(), 0) << out.only().text;
  EXPECT_EQ(out.only().data(), R"({"ok":true})");
  EXPECT_TRUE(host.events().WaitFor("OnLoginedNodesChanged", {}, before))
      << "no OnLoginedNodesChanged after the sign-out (" << loginedEvents << " before it)";

  // Clean stop: the socket closed, no further dial, every engine thread gone, the database closed.
  EXPECT_TRUE(node.wss().log().WaitForEnd(conn).has_value());
  EXPECT_EQ(WaitThreadsEnded(engineThreads), std::vector<std::string>{});
  EXPECT_EQ(OpenLinksTo(databases[0]), std::vector<std::string>{});
  EXPECT_FALSE(node.wss().log().WaitForHandshakes(2, std::chrono::seconds(5)))
      << "the node was dialled again after the sign-out";

  // Every frame the client sent was a gzip binary frame.
  const auto frames = node.wss().log().Frames();
  for (const auto& f : frames) {
    EXPECT_FALSE(f.text);
    EXPECT_TRUE(f.raw.size() >= 2 && static_cast<unsigned char>(f.raw[0]) == 0x1f &&
                static_cast<unsigned char>(f.raw[1]) == 0x8b)
        << "frame of " << f.raw.size() << " bytes is not gzip";
  }

  // On disk: the slot's tokens gone from the session store; no secret in a log or key-value file.
  EXPECT_FALSE(StoreHoldsKey(base, tokenKey, kDevEnvType)) << tokenKey;
  ExpectNoSecretsOnDisk(base, {kPassword, atk, rtk});
}

}  // namespace
}  // namespace pc::e2e
