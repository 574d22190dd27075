// The runtime with the real engine against the development node: connection events reach the
// host listener in order, and a token refresh makes the engine reconnect with the new token; the
// engine's token notices refresh through the node's refresh route; a network change during a refresh
// only drops the connection.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "devnode_fixture.h"
#include "engine_fake.h"
#include "export/api_impl/conv/sender/install.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/runtime/install.h"
#include "export/api_impl/core/runtime/life_cycle.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/runtime/ombrix_runtime.h"
#include "export/api_impl/msg/send/send_road.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "internal/interaction/default_long_conn.h"
#include "listener_fakes.h"
#include "real_engine_core.h"
#include "omb_rix_sdk/user_context.h"
#include "pkg/i18n/i18n.h"
#include "tools/devnode/dev_node.h"
#include "tools/devnode/server_messages.h"

namespace pc::api_impl::engine_runtime {
namespace {

using devnode::RefreshStep;

class RealEngineTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    pc::testing::RealEngineOptions options;
    options.onBackgroundReport = [this](bool isBackground) -> errs::Error {
      std::lock_guard lock(reportMu_);
      reports_.push_back(isBackground);
      reportCv_.notify_all();
      return nullptr;
    };
    const std::string err = real_.Start(std::move(options));
    ASSERT_TRUE(err.empty()) << err;
  }
  void TearDown() override {
    real_.Stop();
    CoreEnvTest::TearDown();
  }

  // Waits until `n` reports of the state reached the server.
  bool WaitReports(bool isBackground, size_t n) {
    std::unique_lock lock(reportMu_);
    return reportCv_.wait_for(lock, std::chrono::seconds(30), [&] { return Reports(isBackground) >= n; });
  }
  size_t Reports(bool isBackground) const { return std::count(reports_.begin(), reports_.end(), isBackground); }

  std::mutex reportMu_;
  std::condition_variable reportCv_;
  std::vector<bool> reports_;
  pc::testing::RealEngineCore real_;
  devnode::DevNode& node_ = real_.node;
  std::shared_ptr<omb_rix_sdk::UserContext>& engine_ = real_.engine;
  core::CoreInstancePtr& inst_ = real_.inst;
  core::CorePtr& core_ = real_.core;
  std::shared_ptr<pc::testing::WaitingListener>& host_ = real_.host;
};

TEST_F(RealEngineTest, ConnectEventsReachTheHostInOrder) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "atk-start", "t-login"), nullptr);
  ASSERT_TRUE(host_->WaitCount("OnConnectionConnected", 1));
  auto names = host_->Names();
  auto connecting = std::find(names.begin(), names.end(), "OnConnectionConnecting");
  auto connected = std::find(names.begin(), names.end(), "OnConnectionConnected");
  ASSERT_NE(connecting, names.end());
  EXPECT_LT(connecting, connected);
  EXPECT_EQ(inst_->getConnStatus(), 1);
  EXPECT_EQ(inst_->getPersistentConnStatusForApp(), 1);
}

TEST_F(RealEngineTest, ATokenRefreshReconnectsTheEngineWithTheNewToken) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "atk-start", "t-login"), nullptr);
  ASSERT_TRUE(host_->WaitCount("OnConnectionConnected", 1));
  node_.auth().ScriptRefresh({RefreshStep::Pair()});
  auto host = core_platform_host::hostOf(inst_);
  ASSERT_EQ(token_refresh::refreshTokenSingleFlightFor("t-refresh", host.get()), nullptr);
  const std::string fresh = node_.auth().AccessToken();
  ASSERT_NE(fresh, "atk-start");
  // The node accepts only the new token, so a second connection proves the engine used it.
  ASSERT_TRUE(host_->WaitCount("OnConnectionConnected", 2));
  EXPECT_EQ(engine_->Info()->Token(), fresh);
  EXPECT_EQ(host_->count("OnConnectionFailed"), 0u);
}

TEST_F(RealEngineTest, TokenNoticeRefreshesAndADeadCredentialEndsTheSession) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "atk-start", "t-login"), nullptr);
  ASSERT_TRUE(host_->WaitCount("OnConnectionConnected", 1));
  std::shared_ptr<core::listenerBridge> bridge;
  {
    std::shared_lock lock(inst_->mu);
    bridge = inst_->bridge;
  }
  ASSERT_NE(bridge, nullptr);

  // A refresh that fails for another reason leaves the session alone.
  node_.auth().ScriptRefresh({RefreshStep::Blank()});
  bridge->refreshThenReloginOrInvalidate("expired");
  EXPECT_EQ(inst_->getOmbrixLoginStatus(""), engine::LoginStatus::Logged);
  EXPECT_EQ(EntriesWith("refresh token failed, ignore logout").size(), 1u);

  // A dead refresh credential ends it: the engine is signed out and the host told.
  node_.auth().ScriptRefresh({RefreshStep::Fail(1503, "TOKEN_INVALID", "refresh token dead")});
  bridge->refreshThenReloginOrInvalidate("expired");
  EXPECT_EQ(inst_->getOmbrixLoginStatus(""), engine::LoginStatus::LoggedOut);
  ASSERT_TRUE(host_->WaitCount("OnAuthTokenInvalid", 1));
  std::shared_lock lock(inst_->mu);
  EXPECT_FALSE(inst_->loggedIn);
  EXPECT_FALSE(inst_->ombrixInited);
}

TEST_F(RealEngineTest, ForegroundDuringARefreshTellsTheServerNothing) {
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "atk-start", "t-login"), nullptr);
  ASSERT_TRUE(host_->WaitCount("OnConnectionConnected", 1));
  node_.auth().ScriptRefresh({RefreshStep::Held()});
  auto host = core_platform_host::hostOf(inst_);
  std::thread refresh([&] { (void)token_refresh::refreshTokenSingleFlightFor("t-refresh", host.get()); });
  ASSERT_TRUE(node_.auth().WaitHeld(1));
  ASSERT_TRUE(token_refresh::isTokenRefreshingFor(host.get()));
  applyAppLifeCycleOnCore(core_, "t-fg", 1);
  applyAppLifeCycleOnCore(core_, "t-bg", 2);
  ASSERT_TRUE(WaitReports(true, 1)) << "the background still reaches the server";
  {
    // A report of the earlier foreground would have been started first.
    std::lock_guard lock(reportMu_);
    EXPECT_EQ(Reports(false), 0u) << "the foreground during the refresh is not reported";
  }
  node_.auth().ReleaseHeld();
  refresh.join();
  EXPECT_TRUE(host_->WaitCount("OnConnectionConnected", 2));
}

// Records which of the two connection calls a network change made.
class NetworkStepEngine : public pc::testing::ScriptedUserContext {
 public:
  void NetworkStatusChanged(const ccontext::ContextPtr&) override { add("reconnect"); }
  errs::Error LongConnDisConn(const ccontext::ContextPtr&) override {
    add("drop");
    return nullptr;
  }
  std::vector<std::string> Steps() {
    std::lock_guard lock(mu_);
    return steps_;
  }

 private:
  void add(std::string s) {
    std::lock_guard lock(mu_);
    steps_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> steps_;
};

TEST_F(RealEngineTest, ANetworkChangeOnlyDropsTheConnectionWhileARefreshRuns) {
  struct Case {
    const char* name;
    bool refreshing;
    std::vector<std::string> steps;
  } cases[] = {
      // The refresh reconnects with the new token, so the engine must not dial with the old one.
      {"during a refresh", true, {"drop"}},
      {"outside a refresh", false, {"reconnect"}},
  };
  size_t held = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A second instance of the same account shares the account's refresh.
    auto engine = std::make_shared<NetworkStepEngine>();
    auto inst = std::make_shared<core::CoreInstance>(engine, "0000e002");
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = "acc1";
    inst->cfg = cfg;
    inst->accountID = "acc1";
    inst->setEndpoints(node_.platform().url(), "https://127.0.0.1:1", node_.wss().url() + "/msg_gateway");
    auto core = std::make_shared<core::Core>(inst);
    auto host = core_platform_host::hostOf(inst);

    std::thread refresh;
    // Lets the held refresh end even when an assertion leaves the case early.
    struct Release {
      devnode::PlatformAuthRoutes& auth;
      std::thread& refresh;
      ~Release() {
        if (!refresh.joinable()) return;
        auth.ReleaseHeld();
        refresh.join();
      }
    } release{node_.auth(), refresh};
    if (c.refreshing) {
      node_.auth().ScriptRefresh({RefreshStep::Held()});
      refresh = std::thread([&] { (void)token_refresh::refreshTokenSingleFlightFor("t-refresh", host.get()); });
      ASSERT_TRUE(node_.auth().WaitHeld(++held));
    }
    ASSERT_EQ(token_refresh::isTokenRefreshingFor(host.get()), c.refreshing);
    triggerNetworkStatusChanged(core, "t-net");
    EXPECT_EQ(engine->Steps(), c.steps);
  }
}

// The own face of the shown space: its avatar reaches the signed-in engine's sender fields, and a
// space without a face clears them, so no other space's avatar goes out with a message.
TEST_F(RealEngineTest, TheOwnFaceOfTheShownSpaceReachesTheEngineSenderFields) {
  conv_sender::Install();
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "atk-start", "t-face"), nullptr);
  const std::string space = inst_->uiSpaceId();
  {
    std::unique_lock lock(inst_->mu);
    core::spaceSelfFace face;
    face.nickname = "Me in the space";
    face.avatar.providerId = "pv-face";
    face.avatar.objectKey = "obj-face";
    inst_->spaceFaces[space] = face;
  }
  inst_->syncSelfSenderAvatar();
  auto sender = engine_->Conversation()->GetSelfSenderAvatar();
  EXPECT_EQ(sender.ProviderId, "pv-face");
  EXPECT_EQ(sender.ObjectKey, "obj-face");

  {
    std::unique_lock lock(inst_->mu);
    inst_->spaceFaces.clear();
  }
  inst_->syncSelfSenderAvatar();
  sender = engine_->Conversation()->GetSelfSenderAvatar();
  EXPECT_EQ(sender.ProviderId, "");
  EXPECT_EQ(sender.ObjectKey, "");
}

// A group message sent without an own group nickname goes out under the own face of its space: the
// node receives the face's nickname and avatar with it.
TEST_F(RealEngineTest, AGroupSendWithoutGroupNicknameCarriesTheOwnFace) {
  conv_sender::Install();
  ASSERT_EQ(loginOmbrix(inst_, "acc1", "atk-start", "t-face-send"), nullptr);
  ASSERT_TRUE(host_->WaitCount("OnConnectionConnected", 1));
  const std::string space = inst_->uiSpaceId();
  {
    std::unique_lock lock(inst_->mu);
    core::spaceSelfFace face;
    face.nickname = "Me in the space";
    face.avatar.providerId = "pv-face";
    face.avatar.objectKey = "obj-face";
    inst_->spaceFaces[space] = face;
  }
  inst_->syncSelfSenderAvatar();
  vymodel::ConvVO group;
  group.spaceId = space;
  group.convType = 101;
  group.convId = "g-face";
  group.showName = "A group";
  node_.messaging().details().Set(group);

  auto msg = std::make_shared<vymodel::Message>();
  msg->nodeId = "n1";
  msg->spaceId = space;
  msg->convType = 101;
  msg->convId = "g-face";
  msg->elemType = 1;
  msg->msgId = "m-face";
  msg->textElem.emplace();
  msg->textElem->text = "hello";
  const errs::Error sent = msg_send::sendVYMessage(core_.get(), "t-face-send", msg);
  ASSERT_EQ(sent, nullptr) << errs::Text(sent);

  std::optional<protocol::sdkws::MsgData> got;
  for (int i = 0; i < 3000 && !got; ++i) {
    for (auto& m : node_.wss().messages().Messages(devnode::MakeConvKey(space, 101, "g-face"))) {
      if (m.ClientMsgID == "m-face") got = m;
    }
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->SenderNickname, "Me in the space");
  EXPECT_EQ(got->ProviderId, "pv-face");
  EXPECT_EQ(got->ObjectKey, "obj-face");
}

}  // namespace
}  // namespace pc::api_impl::engine_runtime
