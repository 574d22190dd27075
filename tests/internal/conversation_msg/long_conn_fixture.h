// The inbound fixture with the engine on a real long-connection manager, connected to the
// development node's long-connection listener, which serves the same message log as its HTTP route.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "compat/platform/identity.h"
#include "inbound_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "internal/interaction/long_conn_mgr.h"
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
        signIn, common::CmdQueue::Make(), nullptr,
        {.clock = timer::DefaultClock(),
         .conn = interaction::NewDefaultLongConn(
             {.tls = devnode_fixture::TlsFrom(pki_), .clock = timer::DefaultClock(), .threadTag = "wsp"}),
         .threadTag = "wsp",
         .serverClock = nullptr});
    engine = Conversation::NewConversation(mgr, syncerQueue, eventQueue, nullptr, nullptr, nullptr,
                                           ConversationOptions{clock, nullptr});
    engine->SetDataBase(store);
    engine->SetLoginUserID("u1");
    engine->SetMsgListener([this] { return msgListener; });
    mgr->Run(signIn, fg);
    ASSERT_TRUE(WaitConnected());
  }

  void TearDown() override {
    if (mgr) {
      mgr->StopRetry();
      signOut();
      hangUp(nullptr);
      wss->Stop();
      mgr->JoinPumps();
    }
    engine.reset();
    mgr.reset();
    InboundFixture::TearDown();
  }

  // Waits, with a generous limit, until the manager reports the connection up.
  bool WaitConnected() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (mgr->IsConnectedOnLock()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::unique_ptr<devnode::WssListener> wss;
  ccontext::ContextPtr signIn, fg;
  ccontext::CancelFunc signOut;
  ccontext::CancelCauseFunc hangUp;
  std::shared_ptr<interaction::LongConnMgr> mgr;
};

}  // namespace pc::conversation_msg::testing
