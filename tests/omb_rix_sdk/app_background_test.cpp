// Foreground, background, hang-up and network changes of a signed-in user context against the
// development node: what the node is told (2004 reports, handshakes) and which loops run.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "pkg/ccontext/ccontext.h"
#include "tools/devnode/wss_background.h"
#include "tools/devnode/wss_listener.h"
#include "tools/devnode/ws_upgrade.h"

namespace pc::omb_rix_sdk::testing {
namespace {

using devnode::WssEvent;

// Adds shorthand for the node's connection log and the engine's threads to the fixture. The counts
// run from the start of the test, so the handshake of the sign-in is already the first one.
class AppState : public EngineTest {
 protected:
  size_t Frames() { return node.wss().log().Frames().size(); }
  size_t Handshakes() { return node.wss().log().Handshakes().size(); }
  // `i` counts from 0 in log order. at() throws when there are fewer handshakes, so wait for the
  // upgrade before asking for its query.
  std::string HandshakeQuery(size_t i, std::string_view key) {
    return devnode::ws::QueryValue(node.wss().log().Handshakes().at(i).request, key);
  }
  // True while either thread exists. Its negation therefore shows that both have ended, but a true
  // result does not show that both run.
  bool ReadLoopsRun(const UserContext& uc) { return HasThread(uc.ThreadTag(), "rpump") || HasThread(uc.ThreadTag(), "hbeat"); }
  // The wake-up reached the message syncer.
  size_t WakeUps() { return logs->CountContaining("recv cmd", "wakeUpDataSync"); }
};

TEST_F(AppState, BackgroundThenForegroundReportsBothAndWakesTheSyncer) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  // Taken after the sign-in, so the waits below skip the frames it sent. Both waits can share this
  // position because they look for different values, first true and then false.
  const size_t from = Frames();
  ASSERT_EQ(uc->SetAppBackgroundStatus(OpCtx(uc), true), nullptr);
  EXPECT_TRUE(uc->LongConnMgr()->GetBackgroundOnLock());
  ASSERT_TRUE(devnode::WaitForBackgroundReport(node.wss().log(), true, from));
  // Read only after the report has arrived, when the background change has demonstrably taken
  // effect.
  EXPECT_EQ(WakeUps(), 0u);
  EXPECT_TRUE(ReadLoopsRun(*uc)) << "the background alone leaves the loops running";

  ASSERT_EQ(uc->SetAppBackgroundStatus(OpCtx(uc), false), nullptr);
  EXPECT_FALSE(uc->LongConnMgr()->GetBackgroundOnLock());
  ASSERT_TRUE(devnode::WaitForBackgroundReport(node.wss().log(), false, from));
  ASSERT_TRUE(logs->WaitForContaining("recv cmd", "wakeUpDataSync"));
  // Compares the whole list, so a doubled report or one in the wrong order fails as well.
  EXPECT_EQ(devnode::BackgroundReports(node.wss().log()), (std::vector<bool>{true, false}));
  EXPECT_EQ(Handshakes(), 1u) << "nothing was restarted";
}

TEST_F(AppState, ForegroundWhileRunningRestartsNothing) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  ASSERT_EQ(uc->SetAppBackgroundStatus(OpCtx(uc), false), nullptr);
  ASSERT_TRUE(devnode::WaitForBackgroundReport(node.wss().log(), false));
  ASSERT_TRUE(logs->WaitForContaining("recv cmd", "wakeUpDataSync"));
  // The report and the wake-up were awaited first, so the foreground change has done its work by
  // now. One handshake and one pump start in total are those of the sign-in.
  EXPECT_EQ(Handshakes(), 1u);
  EXPECT_EQ(logs->Count("readPump start"), 1u);
  EXPECT_TRUE(uc->IsLongConnConnected());
}

TEST_F(AppState, HangUpSilencesTheSocketAndTheReturnDialsInTheForeground) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  // Noted while the connection is open, because the hang-up ends it and the test still needs to
  // wait for that very connection.
  const auto conn = node.wss().OpenConnections().at(0);
  uc->ApplyHangup(OpCtx(uc));
  EXPECT_TRUE(uc->LongConnMgr()->GetBackgroundOnLock());
  ASSERT_TRUE(node.wss().log().WaitForEnd(conn));
  ASSERT_TRUE(WaitUntil([&] { return !ReadLoopsRun(*uc); })) << "read pump and heartbeat end at the hang-up";
  EXPECT_TRUE(WaitUntil([&] { return HasThread(uc->ThreadTag(), "evloop"); })) << "the sign-in goes on";
  EXPECT_EQ(uc->GetLoginStatus(nullptr), LoginStatus::Logged);
  EXPECT_EQ(Handshakes(), 1u) << "no dial while hung up";
  EXPECT_TRUE(devnode::BackgroundReports(node.wss().log()).empty()) << "a hang-up sends nothing";

  ASSERT_EQ(uc->SetAppBackgroundStatus(OpCtx(uc), false), nullptr);
  // The total includes the sign-in: upgrade 1 is its connection, upgrade 2 the new dial.
  ASSERT_TRUE(node.wss().log().WaitForEvents(WssEvent::Upgraded, 2));
  // Index 1 is the new dial. The hang-up had set the background flag, so the return has to clear
  // it before dialling for the node to see "false".
  EXPECT_EQ(HandshakeQuery(1, "bg"), "false");
  EXPECT_EQ(HandshakeQuery(0, "bg"), "false");
  EXPECT_TRUE(WaitUntil([&] { return ReadLoopsRun(*uc); }));
}

TEST_F(AppState, BackgroundWhileDisconnectedSendsNothing) {
  // Closed before the sign-in, so Login succeeds while no connection comes up: it does not wait
  // for the socket.
  ASSERT_TRUE(node.wss().SetPortClosed(true));
  auto uc = MakeContext();
  ASSERT_EQ(uc->Login(OpCtx(uc), "u1", "tok"), nullptr);
  ASSERT_FALSE(uc->IsLongConnConnected());
  ASSERT_EQ(uc->SetAppBackgroundStatus(OpCtx(uc), true), nullptr);
  EXPECT_TRUE(uc->LongConnMgr()->GetBackgroundOnLock());
  // The report task ends without sending once it finds no connection.
  ASSERT_TRUE(WaitUntil([&] { return !HasThread(uc->ThreadTag(), "bgrep"); }));
  EXPECT_TRUE(node.wss().log().Frames().empty());
  EXPECT_EQ(logs->Count("reportAppBackgroundStatus skip"), 0u);
}

TEST_F(AppState, NetworkChangeWhileRunningReconnects) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  const auto conn = node.wss().OpenConnections().at(0);
  uc->NetworkStatusChanged(OpCtx(uc));
  ASSERT_TRUE(node.wss().log().WaitForEnd(conn));
  ASSERT_TRUE(node.wss().log().WaitForEvents(WssEvent::Upgraded, 2));
  // Two upgrades with one pump start show that the same loop dialled again and no second pump was
  // started beside it.
  EXPECT_EQ(logs->Count("readPump start"), 1u) << "the running read pump reconnected";
}

TEST_F(AppState, NetworkChangeAfterHangUpWaitsForTheForeground) {
  auto uc = MakeContext();
  LoginAndConnect(uc);
  uc->ApplyHangup(OpCtx(uc));
  ASSERT_TRUE(WaitUntil([&] { return !ReadLoopsRun(*uc); }));
  // Counted once the loops are gone, so the ending caused by the hang-up is already included. One
  // more can then only come from the pump that the network change starts.
  const size_t endedBefore = logs->Count("readPump done, app went to background");
  uc->NetworkStatusChanged(OpCtx(uc));
  // The read pump it starts watches the ended foreground context and stops at once.
  ASSERT_TRUE(logs->WaitFor("readPump done, app went to background", endedBefore + 1));
  // The short-lived pump has ended by now, so a handshake count of 1 shows that it stopped before
  // dialling.
  EXPECT_EQ(Handshakes(), 1u);

  ASSERT_EQ(uc->SetAppBackgroundStatus(OpCtx(uc), false), nullptr);
  ASSERT_TRUE(node.wss().log().WaitForEvents(WssEvent::Upgraded, 2));
}

// Tries two ways back after a refused token, each with a user context of its own. Node and
// listener are shared by both rounds, so each round counts from what was there before it.
TEST_F(AppState, RefusedTokenThenTheNewTokenIsAccepted) {
  enum class Restart { EnsureReadPump, NetworkChange };
  // Guards `current`, which the test changes between rounds while the node's side reads it through
  // the callback.
  std::mutex mu;
  std::string current;
  node.wss().RequireToken([&] {
    std::lock_guard lock(mu);
    return current;
  });
  for (Restart how : {Restart::EnsureReadPump, Restart::NetworkChange}) {
    SCOPED_TRACE(static_cast<int>(how));
    {
      std::lock_guard lock(mu);
      // Each round accepts a different token, so the one from the first round cannot open the
      // connection in the second.
      current = how == Restart::EnsureReadPump ? "atk-new-1" : "atk-new-2";
    }
    const size_t expiredBefore = connListener->Count("OnUserTokenExpired");
    const size_t refusedBefore = node.wss().log().Events(WssEvent::Refused).size();
    const size_t upgradedBefore = node.wss().log().Events(WssEvent::Upgraded).size();
    auto uc = MakeContext();
    ASSERT_EQ(uc->Login(OpCtx(uc), "u1", "atk-old"), nullptr);
    // 1501: the read pump gives up rather than retrying a refused token.
    ASSERT_TRUE(node.wss().log().WaitForEvents(WssEvent::Refused, refusedBefore + 1));
    // The restart below must not begin while the refused pump still runs, or the upgrade could not
    // be put down to the restart.
    ASSERT_TRUE(WaitUntil([&] { return !uc->LongConnMgr()->PumpsStartedOnLock(); }));
    EXPECT_TRUE(connListener->WaitCount("OnUserTokenExpired", expiredBefore + 1));

    // Set before the restart, because the next handshake takes its token from Info(). The check of
    // "atk" below confirms this.
    uc->Info()->SetToken(how == Restart::EnsureReadPump ? "atk-new-1" : "atk-new-2");
    if (how == Restart::EnsureReadPump) {
      uc->LongConnEnsureReadPump();
    } else {
      uc->LongConnMgr()->StopRetry();
      uc->NetworkStatusChanged(OpCtx(uc));
    }
    // One upgrade more than before the round: the sign-in with "atk-old" was refused and added
    // none.
    ASSERT_TRUE(node.wss().log().WaitForEvents(WssEvent::Upgraded, upgradedBefore + 1));
    const auto hs = node.wss().log().Handshakes();
    EXPECT_EQ(devnode::ws::QueryValue(hs.back().request, "atk"), uc->Info()->Token());
    // Signing out inside the round ends its threads before the next round takes its counts.
    ASSERT_EQ(uc->LogoutLocal(OpCtx(uc)), nullptr);
    EXPECT_TRUE(WaitNoThreadsWithTag(uc->ThreadTag())) << ::testing::PrintToString(ThreadsWithTag(uc->ThreadTag()));
  }
}

}  // namespace
}  // namespace pc::omb_rix_sdk::testing
