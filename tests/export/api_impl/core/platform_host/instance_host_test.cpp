/*
 * Exercises the host object through which the platform session code sees a core instance: its
 * slot, space, account cache, endpoints, engine connection and listener bridge. The tests change
 * the instance and read through the host, or act through the host and inspect the instance, whose
 * plain fields are guarded by inst_->mu. The last two run a whole platform call with a token
 * refresh, one that succeeds and one whose refresh is refused. Connection control and bridge
 * handlers are installed process-wide and must be cleared after use.
 */
#include <atomic>

#include "compat/errcode/errcode.h"
#include "compat/session/node_records.h"
#include "compat/session/slot_tokens.h"
#include "export/api_impl/core/platform_host/seams.h"
#include "export/api_impl/core/platform_session/platform_session.h"
#include "export/api_impl/core/session_persist/session_persist.h"
#include "export/api_impl/core/slot_events/seams.h"
#include "export/api_impl/core/slot_events/slot_events.h"
#include "host_fixture.h"
#include "listener_fakes.h"
#include "pkg/ccontext/ccontext.h"

namespace pc::api_impl::core_platform_host {
namespace {

using Json = nlohmann::json;

class InstanceHostTest : public HostFixture {
 protected:
  // The handlers are removed before the base class tears down the node and the environment, so
  // none stays installed for the next test. This also covers a test that stopped at a failed
  // ASSERT.
  void TearDown() override {
    SetEngineConnControl({});
    SetListenerBridgeHandlers({});
    HostFixture::TearDown();
  }
};

// Keeps the operation id of each call, which shows whether the caller's id was carried through to
// the engine. result is what the disconnect reports back, and null stands for success.
struct ConnCalls {
  std::mutex mu;
  std::vector<std::string> disconnects, readPumps;
  errs::Error result;
};

// The callbacks share ownership of the record, since they stay installed until TearDown, after the
// test's own pointer is gone.
EngineConnControl Recording(const std::shared_ptr<ConnCalls>& calls) {
  EngineConnControl c;
  c.longConnDisConn = [calls](engine::UserContext&, const ccontext::ContextPtr& ctx) {
    std::lock_guard lk(calls->mu);
    calls->disconnects.push_back(ccontext::OperationID(ctx.get()));
    return calls->result;
  };
  c.longConnEnsureReadPump = [calls](engine::UserContext&, const ccontext::ContextPtr& ctx) {
    std::lock_guard lk(calls->mu);
    calls->readPumps.push_back(ccontext::OperationID(ctx.get()));
  };
  return c;
}

TEST_F(InstanceHostTest, OneHostPerInstanceAndNoneWithoutOne) {
  EXPECT_EQ(hostOf(inst_), host_);
  EXPECT_EQ(hostOfCore(core_.get()), host_);
  auto other = core::NewCore(nullptr);
  EXPECT_NE(hostOfCore(other.get()), host_);
  EXPECT_EQ(hostOf(nullptr), nullptr);
  EXPECT_EQ(hostOfCore(nullptr), nullptr);

  // A host outliving its instance answers empty and acts on nothing.
  auto orphan = hostOfCore(other.get());
  // The host does not keep the instance alive. After the core is released its getters must give
  // neutral values, and TokenReloginUntil must still return a usable reference, because callers
  // get it by reference and not as a copy.
  other.reset();
  EXPECT_EQ(orphan->SelectNodeId(), "");
  EXPECT_FALSE(orphan->SessionActive());
  EXPECT_FALSE(orphan->HasEngineUserContext());
  EXPECT_EQ(orphan->LogoutEngineLocal("x"), nullptr);
  EXPECT_EQ(orphan->TokenReloginUntil().load(), 0);
}

TEST_F(InstanceHostTest, MapsSlotSpaceCacheAndEngineStateOntoTheInstance) {
  EXPECT_EQ(host_->SelectNodeId(), "n1");
  // The configuration selects acc1, but AccountId reports the instance's own account, which is
  // empty until a sign-in sets it. The selected node is trimmed from " n1 " to "n1".
  EXPECT_EQ(host_->AccountId(), "");
  EXPECT_EQ(host_->EngineLoginUserId(), "");
  EXPECT_FALSE(host_->SessionActive());
  EXPECT_TRUE(host_->HasEngineUserContext());
  EXPECT_EQ(host_->UiSpaceId(), "main");
  EXPECT_EQ(host_->AccountCache(), std::nullopt);
  // The addresses are compared, not the values: a refresh that marks the host must mark the
  // instance itself.
  EXPECT_EQ(&host_->TokenReloginUntil(), &inst_->tokenReloginUntil);

  {
    std::unique_lock lk(inst_->mu);
    inst_->accountID = "acc1";
    inst_->accountCacheValue = core::accountCache{{"acc1", "no-7", "a@b.c"}, true, 12};
  }
  inst_->setCurrentSpaceId(" s2 ");
  // The engine user differs from the account on purpose, so that mixing up the two ids would fail
  // the checks below.
  ASSERT_EQ(core::loginOmbrix(core_.get(), "u-engine", "tok", "t"), nullptr);
  EXPECT_EQ(host_->AccountId(), "acc1");
  EXPECT_EQ(host_->EngineLoginUserId(), "u-engine");
  EXPECT_TRUE(host_->SessionActive());
  EXPECT_EQ(host_->UiSpaceId(), "s2");
  auto cache = host_->AccountCache();
  ASSERT_TRUE(cache);
  EXPECT_EQ(cache->accountId, "acc1");
  EXPECT_EQ(cache->accountNo, "no-7");
  EXPECT_EQ(cache->email, "a@b.c");
  EXPECT_TRUE(cache->hasModifyNick);
  EXPECT_EQ(cache->version, 12);
}

TEST_F(InstanceHostTest, SelectionIsMadeWhenMissingAndABlankAccountKeepsTheOldOne) {
  auto bare = core::NewCore(nullptr);
  auto host = hostOfCore(bare.get());
  // The core was made without a configuration, so binding has to create one. An account of only
  // spaces counts as blank, and as there is no older account to keep, it stays empty.
  session_persist::bindSelectSlot(host.get(), " n2 ", "  ");
  ASSERT_TRUE(bare->Inst()->cfg);
  EXPECT_EQ(bare->Inst()->selectNodeId(), "n2");
  EXPECT_EQ(bare->Inst()->selectAccountId(), "");
  session_persist::bindSelectSlot(host.get(), "n3", " a3 ");
  // The node is replaced even when the account is blank: after (n3, a3) and then (n4, blank) the
  // slot is (n4, a3).
  session_persist::bindSelectSlot(host.get(), "n4", "");
  EXPECT_EQ(bare->Inst()->selectNodeId(), "n4");
  EXPECT_EQ(bare->Inst()->selectAccountId(), "a3");
  EXPECT_EQ(session_persist::coreSelectNodeId(host.get()), "n4");
}

TEST_F(InstanceHostTest, EndpointsComeFromTheStoredNodeRecordWhenBlank) {
  EXPECT_EQ(host_->Endpoints().PlatformAPI, "");
  ASSERT_EQ(session::SaveNode({{"nodeId", "n1"},
                               {"platformApiAddr", "https://p.example"},
                               {"imApiAddr", "https://i.example"},
                               {"imWsAddr", "wss://w.example"}}),
            nullptr);
  // The stored record is found by the selected node id n1, and its addresses are written to the
  // instance, so the host and the instance must give the same endpoints afterwards.
  host_->HydrateEndpointsFromNodeKV();
  auto ep = host_->Endpoints();
  EXPECT_NE(ep.PlatformAPI.find("p.example"), std::string::npos);
  EXPECT_NE(ep.IMWS.find("w.example"), std::string::npos);
  EXPECT_EQ(ep.PlatformAPI, inst_->getEndpoints().PlatformAPI);
}

TEST_F(InstanceHostTest, ReconnectWritesTheTokenMarksNotConnectedAndClosesTheConnection) {
  inst_->setConnStatus(1);
  // Without the engine's connection control the token is still handed over.
  EXPECT_EQ(host_->EngineReconnectWithToken("t0", " atk-0 "), nullptr);
  EXPECT_EQ(inst_->userCtx->Info()->Token(), "atk-0");

  auto calls = std::make_shared<ConnCalls>();
  SetEngineConnControl(Recording(calls));
  // The status is set to 1 again because the earlier call may have changed it; the 3 read below
  // must come from this reconnect.
  inst_->setConnStatus(1);
  EXPECT_EQ(host_->EngineReconnectWithToken("t-op", " atk-9 "), nullptr);
  EXPECT_EQ(inst_->userCtx->Info()->Token(), "atk-9");
  {
    std::shared_lock lk(inst_->mu);
    EXPECT_EQ(inst_->connStatus, 3);
  }
  host_->EngineEnsureReadPump("t-pump");
  EXPECT_EQ(calls->disconnects, std::vector<std::string>{"t-op"});
  EXPECT_EQ(calls->readPumps, std::vector<std::string>{"t-pump"});

  // A failed disconnect must reach the caller as an error and not be swallowed.
  calls->result = errs::New("socket gone");
  EXPECT_NE(host_->EngineReconnectWithToken("t2", "atk-10"), nullptr);
}

TEST_F(InstanceHostTest, LocalLogoutAndClearingTheSession) {
  SignIn();
  inst_->setConnStatus(1);
  // Local logout must reach the engine exactly once; made.back() is the engine created last, by
  // SignIn. Clearing the session is a separate step that resets the instance's flags and sets the
  // connection status to 3.
  EXPECT_EQ(host_->LogoutEngineLocal("token-session-invalid"), nullptr);
  ASSERT_FALSE(pc::testing::Script().made.empty());
  EXPECT_EQ(pc::testing::Script().made.back()->logouts, 1);
  host_->ClearSessionLoggedOut();
  std::shared_lock lk(inst_->mu);
  EXPECT_FALSE(inst_->ombrixInited);
  EXPECT_FALSE(inst_->loggedIn);
  EXPECT_EQ(inst_->connStatus, 3);
}

TEST_F(InstanceHostTest, ListenerBridgeNeedsBothHandlersAndABridgeOnTheInstance) {
  EXPECT_FALSE(host_->HasListenerBridge());
  std::vector<std::pair<std::string, std::string>> seen;
  // The handlers write to a local vector by reference, so they are removed before the test ends.
  // Prefixing the core id shows that each event arrives with the right instance.
  SetListenerBridgeHandlers({[&](core::CoreInstance& i, const std::string& t) { seen.emplace_back("kicked:" + i.coreID, t); },
                             [&](core::CoreInstance& i, const std::string& t) { seen.emplace_back("invalid:" + i.coreID, t); }});
  EXPECT_FALSE(host_->HasListenerBridge());  // the engine has not made one yet
  auto owner = std::make_shared<int>(0);
  {
    // Handlers alone are not enough: HasListenerBridge turns true only once the instance holds a
    // bridge as well, and false again when the handlers are removed.
    std::unique_lock lk(inst_->mu);
    inst_->bridge = std::shared_ptr<core::listenerBridge>(owner, reinterpret_cast<core::listenerBridge*>(owner.get()));
  }
  EXPECT_TRUE(host_->HasListenerBridge());
  host_->BridgeKickedOffline("other device");
  host_->BridgeTokenSessionInvalid("expired");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair("kicked:" + inst_->coreID, std::string("other device")));
  EXPECT_EQ(seen[1], std::make_pair("invalid:" + inst_->coreID, std::string("expired")));
  SetListenerBridgeHandlers({});
  EXPECT_FALSE(host_->HasListenerBridge());
}

TEST_F(InstanceHostTest, RefreshThroughARealInstanceHandsTheNewTokenToTheEngine) {
  SignIn();
  auto calls = std::make_shared<ConnCalls>();
  SetEngineConnControl(Recording(calls));
  auth_->AddProtectedEcho("POST", "/platform/space/echo");
  inst_->setConnStatus(1);

  // SignIn stored atk-old while the node accepts atk-current, so the first token is out of date.
  // The refresh trades rtk-0 for atk-1 and rtk-1, and the echoed request must carry atk-1.
  auto r = platform_session::doPlatformAuthWithRefresh(ccontext::Context::Background(), host_.get(), "t-call",
                                                       "POST", "/platform/space/echo", Json{{"a", 1}});
  ASSERT_TRUE(r) << errs::Text(r.error());
  EXPECT_EQ(Json::parse(*r)["headers"]["Atk"], "atk-1");
  // The caller sent only a; spaceId was added on the way, with the instance's current space
  // "main".
  EXPECT_EQ(Json::parse(*r)["body"], Json({{"a", 1}, {"spaceId", "main"}}));
  auto stored = session::LoadSlotTokens("n1", "acc1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->AccessToken, "atk-1");
  EXPECT_EQ(stored->RefreshToken, "rtk-1");
  EXPECT_EQ(inst_->userCtx->Info()->Token(), "atk-1");
  {
    std::shared_lock lk(inst_->mu);
    EXPECT_EQ(inst_->connStatus, 3);
  }
  // The refresh was caused by this call, so the engine's disconnect and read pump both run under
  // its operation id, once each.
  EXPECT_EQ(calls->disconnects, std::vector<std::string>{"t-call"});
  EXPECT_EQ(calls->readPumps, std::vector<std::string>{"t-call"});
  EXPECT_TRUE(token_refresh::isTokenReloginInProgress(host_.get()));
  EXPECT_GT(inst_->tokenReloginUntil.load(), 0);
}

TEST_F(InstanceHostTest, DeadRefreshWithoutABridgeSignsOutAndTellsTheActiveHost) {
  listener_test::ActiveCoreScope active;
  active.Set(core_);
  auto listener = std::make_shared<listener_test::RecordingListener>();
  core_->SetListener(listener);
  // The lookup is a process-wide hook that lets the event code ask whether a slot still has a
  // sign-in entry. It is reset to null at the end of the test.
  slot_events::SetLoginedEntryLookup(&session_persist::hasLoginedEntry);
  SignIn();
  auth_->AddProtectedEcho("POST", "/platform/space/echo");
  // The node refuses the refresh itself. With no bridge installed, the session code must sign out
  // locally, delete the stored tokens and report to the listener.
  auth_->ScriptRefresh({devnode::RefreshStep::Fail(1503, "TOKEN_INVALID", "token invalid")});

  auto r = platform_session::doPlatformAuthWithRefresh(ccontext::Context::Background(), host_.get(), "t",
                                                       "POST", "/platform/space/echo", Json::object());
  ASSERT_FALSE(r);
  // Reading the events before this could miss one that is still queued.
  listener_test::Drain({inst_});
  std::vector<std::string> payloads;
  for (const auto& e : listener->Events()) {
    if (e.name == "OnAuthTokenInvalid") payloads.push_back(e.payload);
  }
  // One dead refresh must give exactly one notice, carrying the node's own code 1503 and message
  // together with the slot's ids.
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0], R"({"accountId":"acc1","code":1503,"msg":"token invalid","nodeId":"n1"})");
  EXPECT_EQ(pc::testing::Script().made.back()->logouts, 1);
  EXPECT_FALSE(host_->SessionActive());
  EXPECT_FALSE(session::LoadSlotTokens("n1", "acc1"));

  core_->RemoveListener();
  slot_events::SetLoginedEntryLookup(nullptr);
}

}  // namespace
}  // namespace pc::api_impl::core_platform_host
