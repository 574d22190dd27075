// The history page over the long connection: the engine on a real manager connected to the
// development node's long-connection listener, which serves the same message log as its HTTP route.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "compat/platform/identity.h"
#include "inbound_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "internal/interaction/long_conn_mgr.h"
#include "self_cmd_wire.h"
#include "tools/devnode/wss_listener.h"

namespace pc::conversation_msg::testing {
namespace {

class WsPullTest : public InboundFixture {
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

TEST_F(WsPullTest, FailedHttpPageFallsBackToTheLongConnection) {
  ASSERT_EQ(store->DeleteVersionSync(nullptr, "self_cmd_sync", "u1"), nullptr);  // not a fresh device
  Store(Row(100, "u2"));
  for (int64_t s = 1; s <= 2; ++s) {
    StoreMsg(100, "u2", Msg("t" + std::to_string(s), s));
    node_->messages().Append(devnode::MakeConvKey(kSpace, 999, "self_cmd_sync"),
                             SelfCmd(s, "t" + std::to_string(s), "delete"));
  }
  auto target = Row(999, "self_cmd_sync");
  target.MaxTSeq = 2;
  Store(target);
  node_->messages().SetPullMode({.http_failure = true});

  auto ctx = Ctx("op-ws", kSpace);
  engine->syncSelfCmdIfAheadOnLock(ctx);
  EXPECT_EQ(Records("HTTP pull_msg_result failed, fallback WS wantUi").size(), 1u);
  EXPECT_EQ(engine->selfCmdSyncState(ctx).applied, 2);
  EXPECT_EQ(StoredMsg(100, "u2", "t1")->Status, 4);
  EXPECT_EQ(StoredMsg(100, "u2", "t2")->Status, 4);
}

TEST_F(WsPullTest, PageOverTheLongConnectionHasItsOwnDeadline) {
  devnode::AnswerStep never;
  never.never = true;
  wss->answers().Script(kReqIdPullMsg, {never});
  api::PullMsgResultReq req;
  req.convId = "self_cmd_sync";
  req.convType = 999;
  req.wantUi = 20;
  req.direction = "older";
  auto pending = std::async(std::launch::async, [&] { return engine->pullHistoryByWS(Ctx("op-deadline", kSpace), req); });
  ASSERT_TRUE(clock->WaitForTimerDueIn(kWsPullDeadline));
  ASSERT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "still waiting for its answer";
  clock->Advance(kWsPullDeadline);
  auto got = pending.get();
  ASSERT_FALSE(got);
  auto coded = errs::AsCodeError(got.error());
  ASSERT_TRUE(coded) << errs::Text(got.error());
  EXPECT_EQ(coded->Code(), 10003) << errs::Text(got.error());
}

}  // namespace
}  // namespace pc::conversation_msg::testing
