// A long-connection manager on a scripted connection and a fake clock, signed in as "u1" with a
// token that must never reach a log line, its listener, API-error callback and syncer queue recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>

#include <optional>
#include <string>

#include "compat/platform/identity.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/ws_frame.h"
#include "tools/frame_server/server_frame.h"
#include "long_conn_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/frame_server/server_frame.h"
#include "vylog/vylog.h"

namespace pc::interaction::testing {

inline constexpr std::string_view kToken = "tok-SECRET-42";

// The read pump's counterpart of a test: the manager wired to fakes, pumps not started.
class ManagerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = LogWatch::Install();
    platform::SetFixedClientHeaders("5", "dev-1", "1.2.3", "3.8.0", "14.1", "mac", "m1", "prod1");
    config = std::make_shared<ccontext::GlobalConfig>();
    config->SetUserID("u1");
    config->SetToken(std::string(kToken));
    auto im = std::make_shared<ccontext::IMConfig>();
    im->WsAddr = wsAddr;
    im->PlatformID = 5;
    config->SetIMConfig(im);
    auto [c, cancel] = ccontext::WithCancel(ccontext::Context::Background());
    signIn = ccontext::WithApiErrCode(ccontext::WithInfo(c, config), apiErr);
    signOut = cancel;
    auto [f, hang] = ccontext::WithCancelCause(ccontext::Context::Background());
    fg = f;
    hangUp = hang;
    mgr = LongConnMgr::NewLongConnMgr(signIn, syncer, nullptr,
                                      {.clock = clock, .conn = conn, .threadTag = "t1", .serverClock = &serverClock});
    mgr->SetListener([l = listener] { return l; });
  }

  void TearDown() override {
    mgr->StopRetry();
    signOut();
    hangUp(nullptr);
    conn->Shutdown();
    mgr->JoinPumps();
    mgr.reset();
    EXPECT_FALSE(logs->AnyLineContains(kToken)) << "the access token reached a log line";
    // A failing test shows what the manager logged.
    if (HasFailure()) {
      for (const auto& line : logs->Lines()) std::fprintf(stderr, "%s", line.c_str());
    }
    vylog::ResetToDefault();
  }

  // Runs the pumps and waits until the first connection reads.
  void Connect() {
    const size_t reads = conn->BlockedReads();
    mgr->Run(signIn, fg);
    ASSERT_TRUE(conn->WaitBlockedReads(reads + 1));
  }

  // The next command posted to the syncer queue, waiting up to the guard.
  std::optional<common::Cmd2Value> NextCmd() {
    auto [ctx, cancel] = ccontext::WithTimeout(ccontext::Context::Background(), kGuard, timer::SystemClock());
    auto cmd = syncer->Receive(*ctx);
    cancel();
    return cmd;
  }

  static GeneralWsResp Resp(int64_t id, std::string data = {}, std::string spaceId = {}, std::string op = "op-frame") {
    GeneralWsResp r;
    r.ReqIdentifier = id;
    r.Data = std::move(data);
    r.SpaceId = std::move(spaceId);
    r.OperationID = std::move(op);
    return r;
  }

  // A frame as the server sends it.
  static std::string Frame(GeneralWsResp resp) {
    auto frame = EncodeResponseFrame(resp);
    EXPECT_TRUE(frame.has_value());
    return frame.value_or(std::string());
  }

  std::string wsAddr = "wss://node.test:8443/msg_gateway?keep=1&zz=9";
  std::shared_ptr<LogWatch> logs;
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  std::shared_ptr<FakeLongConn> conn = std::make_shared<FakeLongConn>(clock);
  common::CmdQueuePtr syncer = common::CmdQueue::Make(common::kCmdQueueCapacity, clock);
  std::shared_ptr<RecordingConnListener> listener = std::make_shared<RecordingConnListener>();
  std::shared_ptr<RecordingApiErr> apiErr = std::make_shared<RecordingApiErr>();
  timeutil::ServerClock serverClock;
  ccontext::GlobalConfigPtr config;
  ccontext::ContextPtr signIn;
  ccontext::CancelFunc signOut;
  ccontext::ContextPtr fg;
  ccontext::CancelCauseFunc hangUp;
  LongConnMgrPtr mgr;
};

}  // namespace pc::interaction::testing

namespace pc::interaction {

// Friend of the manager: what only a test may touch.
struct LongConnMgrTestAccess {
  // A newer attempt began: events of the running one are stale from now on.
  static void StartNewerAttempt(LongConnMgr& m) { ++m.connGeneration_; }
  // The context the manager logs and dispatches frames under.
  static ccontext::ContextPtr ManagerCtx(LongConnMgr& m) { return m.managerCtx(); }
  // What the push batcher calls with a merged batch.
  static void DoBatch(LongConnMgr& m, std::vector<ccontext::ContextPtr> contexts,
                      protocol::sdkws::PushMessages push) {
    m.doBatch(std::move(contexts), std::move(push));
  }
};

}  // namespace pc::interaction
