// A client environment with the scripted engine, the real manager and session store, a whole
// development node whose token routes answer the sign-in, a platform client holding the
// development material, a fake default clock, and a recording host listener.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "answer_recorder.h"
#include "compat/platform/identity.h"
#include "compat/platform/transport/platform_client.h"
#include "devnode_fixture.h"
#include "platform_caller.h"
#include "engine_fake.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/auth/signin/login_task.h"
#include "export/api_impl/auth/signin/signin_calls.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "listener_fakes.h"
#include "pkg/i18n/i18n.h"
#include "pkg/timer/fake_clock.h"
#include "tools/devnode/dev_node.h"

namespace pc::api_impl::signin {

using test_support::Answer;
using test_support::AnswerRecorder;

class SignInFixture : public pc::testing::CoreEnvTest {
 protected:
  // The node has to be running before a core is pointed at its addresses. A failed ASSERT leaves
  // this method at once, and GoogleTest then skips the test body but still runs TearDown.
  void SetUp() override {
    CoreEnvTest::SetUp();
    // Fixes the language, because tests compare answer messages with English text.
    i18n::SetCurrentLanguage("en-US");
    resetLoginTaskForTest();
    std::string err;
    ASSERT_TRUE(node_.Start(&err)) << err;

    devnode_fixture::UseNodeForPlatformCalls(node_.pki());
    // The emitter captures this fixture, so TearDown has to remove it before the fixture is
    // destroyed.
    session_persist::SetLoginedNodesChangedEmitter([this] { ++nodesChanged_; });
    core_manager::InstallActiveCoreSource();
    InstallSignInCalls();
  }

  // Held answers are released first, so no request is still waiting on the node when it stops. The
  // hooks are then set back to null, which keeps one test's emitter, caller, jitter or runner out
  // of the next.
  void TearDown() override {
    node_.auth().SetLogoutDelay(std::chrono::milliseconds(0));
    node_.auth().ReleaseHeld();
    session_persist::SetLoginedNodesChangedEmitter(nullptr);
    platform_session::SetPlatformCaller(nullptr);
    token_refresh::SetRefreshJitterSource(nullptr);
    token_refresh::SetBackgroundRunner(nullptr);
    // Listener queues are told to quit before the node stops and the base environment goes. A core
    // may have no instance, hence the check.
    for (auto& c : core_manager::snapshotCoresUnordered()) {
      if (c->Inst()) c->Inst()->quitInstanceListenerQueue();
    }
    node_.Stop();
    resetLoginTaskForTest();
    CoreEnvTest::TearDown();
  }

  // The "add-node" core of a cold start on node n1, pointed at the development node.
  core::CorePtr AddNodeCore() {
    auto c = core_manager::InitCoreFromInitJSON(R"({"loadType":0,"selectNodeId":"n1"})");
    // ASSERT works only in functions returning void, so this records the failure and hands the
    // null core back to the caller.
    EXPECT_NE(c, nullptr);
    if (!c) return c;
    PointAtNode(c);
    // Kept in the fixture so that EventNames can read it. A second call replaces it, and
    // EventNames then reports the newest listener only.
    listener_ = std::make_shared<listener_test::RecordingListener>();
    c->SetListener(listener_);
    return c;
  }

  void PointAtNode(const core::CorePtr& c) {
    c->Inst()->setEndpoints(node_.platform().url(), node_.messaging().url(), node_.wss().url());
  }

  static std::string SignInParams(std::string_view taskId, std::string_view email, std::string_view password) {
    return nlohmann::json{{"taskId", taskId}, {"email", email}, {"password", password}}.dump();
  }

  // The tId travels apart from the taskId inside params, so a test can make the two agree, differ
  // or leave one blank.
  Answer Login(const core::CorePtr& c, const std::string& params, const std::string& tId) {
    auto sink = std::make_shared<AnswerRecorder>();
    c->AuthLoginByPassword(params, tId, sink);
    return sink->Wait();
  }

  Answer LogoutOf(const core::CorePtr& c, const std::string& tId = "t-out") {
    auto sink = std::make_shared<AnswerRecorder>();
    c->Logout("", tId, sink);
    return sink->Wait();
  }

  std::vector<std::string> EventNames(const core::CorePtr& c) {
    // Events reach the listener through the instance's queue; reading the names without draining
    // it first could miss some.
    listener_test::Drain({c->Inst()});
    return listener_ ? listener_->Names() : std::vector<std::string>{};
  }

  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  // Declared after clock_, which it is built from. Members are constructed before SetUp runs, so
  // the fake clock is already the default there, and it stays so until after TearDown.
  timer::ScopedDefaultClock scopedClock_{clock_};
  devnode::DevNode node_;
  std::shared_ptr<listener_test::RecordingListener> listener_;
  std::atomic<int> nodesChanged_{0};
};

}  // namespace pc::api_impl::signin
