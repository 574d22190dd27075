// A client environment with the fake engine, the development node's platform listener with its
// token routes, a platform client holding the development material, a fake clock and a core made
// by NewCore for the slot (n1, acc1).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "compat/pki/tls_config.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/platform_host/instance_host.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/test_pki.h"
#include "devnode_fixture.h"
#include "platform_caller.h"

namespace pc::api_impl::core_platform_host {

class HostFixture : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    i18n::SetCurrentLanguage("en-US");
    auto p = devnode::TestPki::Load();
    ASSERT_TRUE(p) << "test PKI missing";
    node_ = std::make_unique<devnode::Listener>(devnode_fixture::ListenerConfigFor(*p));
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;
    auth_ = std::make_unique<devnode::PlatformAuthRoutes>(node_->routes());

    devnode_fixture::UseNodeForPlatformCalls(*p);

    auto c = std::make_shared<core::CoreCfg>();
    c->selectNodeId = " n1 ";
    c->selectAccountId = "acc1";
    core_ = core::NewCore(c);
    inst_ = core_->Inst();
    host_ = hostOf(inst_);
  }

  void TearDown() override {
    platform_session::SetPlatformCaller(nullptr);
    token_refresh::SetRefreshJitterSource(nullptr);
    token_refresh::SetBackgroundRunner(nullptr);
    if (auth_) auth_->ReleaseHeld();  // the listener's Stop waits for a held refresh request
    if (node_) node_->Stop();
    CoreEnvTest::TearDown();
  }

  // The slot (n1, acc1) signed in: stored tokens and entry, the engine signed in with the stored
  // token, the instance pointed at the development node; the node already issued a newer token.
  void SignIn() {
    pc::testing::SaveSignIn("n1", "acc1", true, "atk-old", "rtk-0");
    auth_->SetTokens("atk-current", "rtk-0");
    {
      std::unique_lock lk(inst_->mu);
      inst_->accountID = "acc1";
      inst_->loggedIn = true;
    }
    inst_->setEndpoints(node_->url(), "", "");
    ASSERT_EQ(core::loginOmbrix(core_.get(), "acc1", "atk-old", "t-login"), nullptr);
  }

  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  timer::ScopedDefaultClock scopedClock_{clock_};
  std::unique_ptr<devnode::Listener> node_;
  std::unique_ptr<devnode::PlatformAuthRoutes> auth_;
  core::CorePtr core_;
  core::CoreInstancePtr inst_;
  platform_session::PlatformSessionHostPtr host_;
};

}  // namespace pc::api_impl::core_platform_host
