// A core made by NewCore for the slot (n1, acc1), signed in against a whole development node
// whose own-account route answers the account routes' record; a recording host listener; the own
// account version held by a stand-in store with the runtime's rules (positive, only growing).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "answer_recorder.h"
#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "devnode_fixture.h"
#include "platform_caller.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/account/account_calls_install.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "listener_fakes.h"
#include "pkg/i18n/i18n.h"
#include "tools/devnode/account_routes.h"
#include "tools/devnode/dev_node.h"

namespace pc::api_impl::core {

using test_support::Answer;
using test_support::AnswerRecorder;

class AccountFixture : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    i18n::SetCurrentLanguage("en-US");
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;
    routes_ = std::make_unique<devnode::AccountRoutes>(node_.platform().routes(), node_.auth());

    devnode_fixture::UseNodeForPlatformCalls(node_.pki());

    InstallAccountCalls();
    SetLoadSelfAccountVer([this](CoreInstance&, const std::string& account) {
      std::lock_guard lk(verMu_);
      const int64_t v = versions_[account];
      return SelfAccountVer{v != 0, v};
    });
    SetSaveSelfAccountVer([this](CoreInstance&, const std::string& account, int64_t v) {
      std::lock_guard lk(verMu_);
      if (v > 0 && versions_[account] < v) versions_[account] = v;
    });

    auto cfg = std::make_shared<CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = "acc1";
    core_ = NewCore(cfg);
    inst_ = core_->Inst();
    listener_ = std::make_shared<listener_test::RecordingListener>();
    core_->SetListener(listener_);
  }

  void TearDown() override {
    if (routes_) routes_->ReleaseHeld();  // the listener's Stop waits for a held request
    node_.auth().ReleaseHeld();
    SetLoadSelfAccountVer({});
    SetSaveSelfAccountVer({});
    platform_session::SetPlatformCaller(nullptr);
    token_refresh::SetRefreshJitterSource(nullptr);
    token_refresh::SetBackgroundRunner(nullptr);
    if (inst_) inst_->quitInstanceListenerQueue();
    node_.Stop();
    CoreEnvTest::TearDown();
  }

  // The slot signed in with the token the node holds (or a stale one, which the node answers
  // with 1501 until the slot refreshes it).
  void SignIn(const std::string& slotToken = "atk-1") {
    pc::testing::SaveSignIn("n1", "acc1", true, slotToken, "rtk-1");
    node_.auth().SetTokens("atk-1", "rtk-1");
    {
      std::unique_lock lk(inst_->mu);
      inst_->accountID = "acc1";
      inst_->loggedIn = true;
    }
    inst_->setEndpoints(node_.platform().url(), "", "");
    ASSERT_EQ(loginOmbrix(core_.get(), "acc1", slotToken, "t-login"), nullptr);
  }

  Answer Fetch(const std::string& params = "{}", const std::string& tId = "t-fetch") {
    auto sink = std::make_shared<AnswerRecorder>();
    core_->AccountFetchServerInfo(params, tId, sink);
    return sink->Wait();
  }

  std::vector<listener_test::Event> AccountEvents() {
    listener_test::Drain({inst_});
    std::vector<listener_test::Event> out;
    for (auto& e : listener_->Events()) {
      if (e.name == "OnAccountInfoChanged") out.push_back(e);
    }
    return out;
  }

  int64_t StoredVersion(const std::string& account) {
    std::lock_guard lk(verMu_);
    return versions_[account];
  }
  void StoreVersion(const std::string& account, int64_t v) {
    std::lock_guard lk(verMu_);
    versions_[account] = v;
  }

  devnode::DevNode node_;
  std::unique_ptr<devnode::AccountRoutes> routes_;
  CorePtr core_;
  CoreInstancePtr inst_;
  std::shared_ptr<listener_test::RecordingListener> listener_;
  std::mutex verMu_;
  std::map<std::string, int64_t> versions_;
};

}  // namespace pc::api_impl::core
