// The engine on a real long-connection manager connected to the development node's long-connection
// listener, which serves the same message log as the node's HTTP routes. On request the inbound
// road runs too: the message syncer and the conversation event loop, so pushes are stored and
// reported as a sign-in wires them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "compat/platform/identity.h"
#include "inbound_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/msg_syncer.h"
#include "tools/devnode/wss_listener.h"

namespace pc::conversation_msg::testing {

class LongConnFixture : public InboundFixture {
 protected:
  void SetUp() override {
    InboundFixture::SetUp();
    platform::SetFixedClientHeaders("5", "dev-1", "1.2.3", "3.8.0", "14.1", "mac", "m1", "prod1");
    devnode::WssListenerConfig cfg;
    cfg.server_cert_pem = pki_.server_cert_pem;
    cfg.server_key_pem = pki_.server_key_pem;
    cfg.client_ca_pem = pki_.ca_pem;
    cfg.messages = node_->shared_messages();
    wss = std::make_unique<devnode::WssListener>(std::move(cfg));
    std::string err;
    ASSERT_TRUE(wss->Start(&err)) << err;
    auto im = std::make_shared<ccontext::IMConfig>(*config_->GetIMConfig());
    im->WsAddr = wss->url();
    im->PlatformID = 5;
    config_->SetIMConfig(im);

    auto [s, signOutFn] = ccontext::WithCancel(ccontext::Context::Background());
    signIn = ccontext::WithInfo(s, config_);
    signOut = signOutFn;
    auto [f, hang] = ccontext::WithCancelCause(ccontext::Context::Background());
    fg = f;
    hangUp = hang;
    mgr = interaction::LongConnMgr::NewLongConnMgr(
        signIn, syncerQueue, nullptr,
        {.clock = timer::DefaultClock(),
         .conn = interaction::NewDefaultLongConn(
             {.tls = devnode_fixture::TlsFrom(pki_), .clock = timer::DefaultClock(), .threadTag = "wsp"}),
         .threadTag = "wsp",
         .serverClock = nullptr});
    engine = Conversation::NewConversation(mgr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                           ConversationOptions{clock, nullptr});
    engine->SetDataBase(store);
    engine->SetLoginUserID("u1");
    engine->SetConversationListener([this] { return listener; });
    engine->SetMsgListener([this] { return msgListener; });
    mgr->Run(signIn, fg);
    ASSERT_TRUE(WaitUntil([&] { return mgr->IsConnectedOnLock(); }));
  }

  void TearDown() override {
    if (mgr) {
      mgr->StopRetry();
      signOut();
      hangUp(nullptr);
      wss->Stop();
      mgr->JoinPumps();
    }
    syncerLoop.reset();
    eventLoop.reset();
    engine.reset();
    mgr.reset();
    InboundFixture::TearDown();
  }

  // Waits, with a generous limit, until the manager reports the connection up.
  bool WaitConnected() { return WaitUntil([&] { return mgr->IsConnectedOnLock(); }); }

  // The message syncer and the event loop; waits until the synchronisation after the connect has
  // finished, so later reports belong to the test.
  void StartInboundRoad() {
    syncer = interaction::MsgSyncer::NewMsgSyncer(syncerQueue, eventQueue);
    syncerLoop = syncer->StartLoop(signIn, "wsp");
    eventLoop = Conversation::StartEventLoop(engine, signIn, "wsp");
    ASSERT_TRUE(WaitUntil([&] { return Count("OnSyncServerFinish") > 0; }));
  }

  // Waits, with a generous limit of real time, until `done` holds (a safety net for a broken test,
  // not a timing check).
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  std::unique_ptr<devnode::WssListener> wss;
  ccontext::ContextPtr signIn, fg;
  ccontext::CancelFunc signOut;
  ccontext::CancelCauseFunc hangUp;
  std::shared_ptr<interaction::LongConnMgr> mgr;
  std::shared_ptr<interaction::MsgSyncer> syncer;
  std::unique_ptr<common::LoopThread> syncerLoop;
  std::unique_ptr<common::LoopThread> eventLoop;
};

}  // namespace pc::conversation_msg::testing
