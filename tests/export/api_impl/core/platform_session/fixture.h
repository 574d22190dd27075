// A fake core instance, a fresh session store, the development node's platform listener with its
// token routes, a platform client holding the development material and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compat/errcode/errcode.h"
#include "compat/kv/kv.h"
#include "compat/platform/identity.h"
#include "compat/platform/transport/http_error.h"
#include "compat/platform/transport/platform_client.h"
#include "compat/secure/credential_key.h"
#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/platform_session/base/platform_call.h"
#include "export/api_impl/core/platform_session/base/session_host.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/auth/token_refresh/token_refresh.h"
#include "pkg/ccontext/context.h"
#include "pkg/i18n/i18n.h"
#include "pkg/kvstore/store.h"
#include "pkg/timer/fake_clock.h"
#include "tools/devnode/listener.h"
#include "tools/devnode/platform_auth_routes.h"
#include "tools/devnode/test_pki.h"
#include "devnode_fixture.h"
#include "platform_caller.h"

namespace pc::api_impl::testing {

namespace fs = std::filesystem;

// What the host is told: the server's answer for a platform failure, else the host error.
inline errcode::CallbackResult Reported(const errs::Error& err) {
  // The server's answer is tried first because its code and text would be lost in the general
  // mapping, for example 1503 with TOKEN_INVALID.
  if (auto he = transport::AsHTTPError(err)) return {he->Code, he->StrCode, he->Message};
  return errcode::CallbackError(err);
}
inline int CodeOf(const errs::Error& err) { return Reported(err).code; }

inline const ccontext::ContextPtr kCtx = ccontext::Context::Background();
using platform_session::PlatformSessionHost;
using platform_session::SessionAccount;

// Records what the session code asked of the instance. Mirrors the once-per-sign-in rule of the
// session-invalid event.
class FakeHost final : public PlatformSessionHost {
 public:
  // Guards the plain fields, since several calls may use one host from different threads. It is
  // mutable so that the const getters can lock it. Tests read the fields without it, after their
  // calls have returned or their threads are joined.
  mutable std::mutex mu;
  std::string node = "n1";
  std::string account = "acc1";
  std::string engineUser;
  bool active = true;
  bool hasEngine = false;
  bool hasBridge = false;
  platform::EndpointConfig endpoints;
  std::string uiSpace = "main";
  std::optional<SessionAccount> cache;
  // Kept outside the mutex: TokenReloginUntil hands out a reference that is used after the method
  // has returned, when a lock taken inside it would be gone.
  std::atomic<int64_t> reloginUntil{0};
  // Nothing in this class sets it back, so a test that expects a second event needs a new
  // FakeHost.
  bool invalidNotified = false;
  // Observations.
  std::vector<nlohmann::json> invalidEvents;
  std::vector<std::string> bridgeKicked, bridgeInvalid, reconnectTokens, readPumps;
  int logouts = 0;

  std::string SelectNodeId() const override { std::lock_guard l(mu); return node; }
  std::string AccountId() const override { std::lock_guard l(mu); return account; }
  std::string EngineLoginUserId() const override { std::lock_guard l(mu); return engineUser; }
  bool SessionActive() const override { std::lock_guard l(mu); return active; }
  // An absent account leaves the current one in place, while an empty string would replace it.
  void SetSelection(const std::string& n, const std::optional<std::string>& a) override {
    std::lock_guard l(mu);
    node = n;
    if (a) account = *a;
  }
  platform::EndpointConfig Endpoints() const override { std::lock_guard l(mu); return endpoints; }
  // Does nothing, so the endpoints stay exactly as the test set them.
  void HydrateEndpointsFromNodeKV() override {}
  std::string UiSpaceId() const override { std::lock_guard l(mu); return uiSpace; }
  std::optional<SessionAccount> AccountCache() const override { std::lock_guard l(mu); return cache; }
  bool HasEngineUserContext() const override { std::lock_guard l(mu); return hasEngine; }
  // Reports success and keeps the token for the test to inspect; no engine is involved.
  errs::Error EngineReconnectWithToken(const std::string&, const std::string& token) override {
    std::lock_guard l(mu);
    reconnectTokens.push_back(token);
    return nullptr;
  }
  void EngineEnsureReadPump(const std::string& tid) override { std::lock_guard l(mu); readPumps.push_back(tid); }
  errs::Error LogoutEngineLocal(const std::string&) override { std::lock_guard l(mu); ++logouts; return nullptr; }
  std::atomic<int64_t>& TokenReloginUntil() override { return reloginUntil; }
  bool HasListenerBridge() const override { std::lock_guard l(mu); return hasBridge; }
  void BridgeKickedOffline(const std::string& text) override { std::lock_guard l(mu); bridgeKicked.push_back(text); }
  void BridgeTokenSessionInvalid(const std::string& text) override {
    std::lock_guard l(mu);
    bridgeInvalid.push_back(text);
  }
  void ClearSessionLoggedOut() override { std::lock_guard l(mu); active = false; }
  void EmitAuthSessionInvalid(const std::string& n, const std::string& a, int32_t code,
                              const std::string& msg) override {
    std::lock_guard l(mu);
    // Repeats are dropped here, so invalidEvents holds at most one entry however often the session
    // code reports the end.
    if (invalidNotified) return;
    invalidNotified = true;
    invalidEvents.push_back({{"accountId", a}, {"code", code}, {"msg", msg}, {"nodeId", n}});
  }
};

class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    i18n::SetCurrentLanguage("en-US");
    char tmpl[] = "/tmp/pc-psess-XXXXXX";
    // mkdtemp writes the final name into the array, so the template must be writable and is read
    // only afterwards. A directory per test keeps stores from seeing each other's slots.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    kv::SetEnvTypeSource([] { return 2; });
    const fs::path appShared = base_ / "prod" / "app_shared";
    ASSERT_EQ(kvstore::GenSharedKvStore((appShared / "_kvst_").string()), nullptr);
    // The key provider gets the same directory as the store, inside base_, so the cleanup at the
    // end covers both.
    secure::SetKeyProvider(std::make_shared<secure::FileCredentialKeyProvider>(appShared.string(), "prod"));

    auto p = devnode::TestPki::Load();
    ASSERT_TRUE(p) << "test PKI missing";
    node_ = std::make_unique<devnode::Listener>(devnode_fixture::ListenerConfigFor(*p));
    std::string err;
    ASSERT_TRUE(node_->Start(&err)) << err;
    // The token routes are added to the listener's own route table, so the listener has to exist
    // first.
    auth_ = std::make_unique<devnode::PlatformAuthRoutes>(node_->routes());

    client_ = devnode_fixture::UseNodeForPlatformCalls(*p);
    // The lambda holds this, which is why TearDown must clear the emitter before the fixture is
    // destroyed.
    session_persist::SetLoginedNodesChangedEmitter([this] { ++nodesChanged_; });

    host_ = std::make_shared<FakeHost>();
    // Taken after Start, once the listener is up; calls made through host_ then go to this node.
    host_->endpoints.PlatformAPI = node_->url();
  }

  void TearDown() override {
    // These hooks live outside the fixture, and a leftover one would carry over into the next
    // test.
    platform_session::SetPlatformCaller(nullptr);
    platform_session::SetPlatformTextCaller(nullptr);
    token_refresh::SetRefreshJitterSource(nullptr);
    token_refresh::SetBackgroundRunner(nullptr);
    session_persist::SetLoginedNodesChangedEmitter(nullptr);
    auth_->ReleaseHeld();  // the listener's Stop waits for a held refresh request
    node_->Stop();
    // The store is closed before its directory is deleted below.
    kvstore::CloseCurrent();
    secure::SetKeyProvider(nullptr);
    kv::SetEnvTypeSource(nullptr);
    fs::remove_all(base_);
  }

  // A signed-in slot whose stored access token the node no longer accepts.
  void SignIn(const std::string& storedAccess = "atk-old", const std::string& refresh = "rtk-0") {
    // The slot is written under the node and account host_ holds now, so a test that replaces
    // host_ or changes its selection must do that before signing in.
    ASSERT_EQ(session::SaveSlotTokens(host_->node, host_->account, storedAccess, refresh), nullptr);
    session::LoginedAccountEntry e;
    e.NodeId = host_->node;
    e.AccountId = host_->account;
    ASSERT_EQ(session::UpsertLoginedEntry(e, true), nullptr);
    // The node accepts "atk-current" and the same refresh token as the slot. With the defaults the
    // stored "atk-old" is refused and "rtk-0" can renew it; storing "atk-current" gives a slot
    // that needs no refresh.
    auth_->SetTokens("atk-current", refresh);
  }

  // A slot that cannot be loaded gives empty tokens, so a comparison fails with a readable
  // difference instead of dereferencing nothing.
  session::SlotTokens StoredTokens() const {
    auto t = session::LoadSlotTokens(host_->node, host_->account);
    return t ? *t : session::SlotTokens{};
  }

  // Returns copies in log order, so the result stays valid while the listener records further
  // requests.
  std::vector<devnode::NodeRequest> RequestsTo(const std::string& path) const {
    std::vector<devnode::NodeRequest> out;
    for (auto& r : node_->log().Snapshot()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

  // Declared before scopedClock_, which is initialised from it. Both are set up when the fixture
  // is constructed, so the fake clock is already the default when SetUp starts the listener and
  // client.
  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  timer::ScopedDefaultClock scopedClock_{clock_};
  fs::path base_;
  // Declared before auth_, which works on this listener's routes: members are destroyed in reverse
  // order, so auth_ goes first.
  std::unique_ptr<devnode::Listener> node_;
  std::unique_ptr<devnode::PlatformAuthRoutes> auth_;
  std::shared_ptr<transport::PlatformClient> client_;
  std::shared_ptr<FakeHost> host_;
  // Atomic so that the event may be raised on a thread other than the test's.
  std::atomic<int> nodesChanged_{0};
};

}  // namespace pc::api_impl::testing
