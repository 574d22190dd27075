// The long-connection manager over its TLS WebSocket connection against the development node:
// the handshake on the wire, the clock headers, refusals and failed dials, frames, control frames
// and deadlines on real sockets.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compat/platform/holders.h"
#include "compat/platform/identity.h"
#include "devnode_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "internal/interaction/long_conn_mgr.h"
#include "long_conn_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/common/cmd_queue.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/devnode/dev_node.h"
#include "vylog/vylog.h"

namespace pc::interaction::testing {
namespace {

using namespace std::chrono_literals;
using devnode::HandshakeStep;
using devnode::Malformed;
using devnode::WssEvent;

constexpr std::string_view kNodeToken = "node-tok-SECRET-7";

class OnDevNode : public ::testing::Test {
 protected:
  void SetUp() override {
    logs = LogWatch::Install();
    std::string err;
    ASSERT_TRUE(node.Start(&err)) << err;
    platform::SetFixedClientHeaders("5", "dev-1", "1.2.3", "3.8.0", "14.1", "mac", "m1", "prod1");
    config = std::make_shared<ccontext::GlobalConfig>();
    config->SetUserID("u1");
    config->SetToken(std::string(kNodeToken));
    auto im = std::make_shared<ccontext::IMConfig>();
    im->WsAddr = node.wss().url() + "/msg_gateway?keep=1";
    im->PlatformID = 5;
    config->SetIMConfig(im);
    auto [c, cancel] = ccontext::WithCancel(ccontext::Context::Background());
    session = ccontext::WithApiErrCode(ccontext::WithInfo(c, config), apiErr);
    signIn = session;
    signOut = cancel;
    auto [f, hang] = ccontext::WithCancelCause(ccontext::Context::Background());
    fg = f;
    hangUp = hang;
  }

  void TearDown() override {
    if (mgr) mgr->StopRetry();
    signOut();
    hangUp(nullptr);
    // The node going away ends every read and every later dial.
    node.Stop();
    if (mgr) mgr->JoinPumps();
    mgr.reset();
    EXPECT_FALSE(logs->AnyLineContains(kNodeToken)) << "the access token reached a log line";
    // A failing test shows what the manager logged.
    if (HasFailure()) {
      for (const auto& line : logs->Lines()) std::fprintf(stderr, "%s", line.c_str());
    }
    vylog::ResetToDefault();
  }

  // A manager on the TLS WebSocket connection; `sampleSink` null means the process-wide clock.
  void Make(std::shared_ptr<timer::Clock> managerClock, std::function<pki::TLSOutcome()> tls = {},
            std::optional<timeutil::ServerClock*> sampleSink = std::nullopt) {
    if (!tls) tls = devnode_fixture::TlsFrom(node.pki());
    // Each manager has a sign-in of its own: its write pump lives until that sign-in ends.
    auto [s, end] = ccontext::WithCancel(session);
    signIn = s;
    endSignIn = end;
    syncer = common::CmdQueue::Make(common::kCmdQueueCapacity, managerClock);
    auto conn = NewDefaultLongConn({.tls = tls, .clock = managerClock, .threadTag = "d1"});
    mgr = LongConnMgr::NewLongConnMgr(signIn, syncer, nullptr,
                                      {.clock = managerClock,
                                       .conn = conn,
                                       .threadTag = "d1",
                                       .serverClock = sampleSink.value_or(&serverClock)});
    mgr->SetListener([l = listener] { return l; });
  }

  // Ends the manager of one case: a connected read ends with the close; a read that began just
  // after it ends at its deadline on the fake clock.
  void StopManager() {
    mgr->StopRetry();
    mgr->Close(signIn);
    clock->Advance(kPongWait.Get());
    JoinManager();
  }

  // The read pump has ended; the write pump ends with the manager's sign-in.
  void JoinManager() {
    endSignIn();
    mgr->JoinPumps();
  }

  // Runs the pumps of one case of a table under a context of their own: the write pump lasts
  // until its context ends, so the case ends it before joining.
  void RunCase() {
    auto [c, end] = ccontext::WithCancel(signIn);
    caseEnd = end;
    mgr->Run(c, fg);
  }
  void EndCase() {
    if (caseEnd) caseEnd();
    caseEnd = nullptr;
  }
  ccontext::CancelFunc caseEnd;

  // Runs the pumps on a fake clock and waits for the connect.
  void ConnectOnFakeClock() {
    Make(clock);
    mgr->Run(signIn, fg);
    ASSERT_TRUE(listener->WaitEvents(2));
    ASSERT_EQ(listener->Events().back(), "OnConnectSuccess");
    ASSERT_TRUE(logs->WaitFor("long conn establish success"));
  }

  std::optional<common::Cmd2Value> NextCmd() {
    auto [ctx, cancel] = ccontext::WithTimeout(ccontext::Context::Background(), kGuard, timer::SystemClock());
    auto cmd = syncer->Receive(*ctx);
    cancel();
    return cmd;
  }

  size_t Handshakes() { return node.wss().log().Handshakes().size(); }

  devnode::DevNode node;
  std::shared_ptr<LogWatch> logs;
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  common::CmdQueuePtr syncer;
  std::shared_ptr<RecordingConnListener> listener = std::make_shared<RecordingConnListener>();
  std::shared_ptr<RecordingApiErr> apiErr = std::make_shared<RecordingApiErr>();
  timeutil::ServerClock serverClock;
  ccontext::GlobalConfigPtr config;
  ccontext::ContextPtr session;
  ccontext::ContextPtr signIn;
  ccontext::CancelFunc endSignIn = [] {};
  ccontext::CancelFunc signOut;
  ccontext::ContextPtr fg;
  ccontext::CancelCauseFunc hangUp;
  LongConnMgrPtr mgr;
};

TEST_F(OnDevNode, HandshakeCarriesTheQueryInByteOrderOverMutualTLS) {
  ConnectOnFakeClock();
  auto cmd = NextCmd();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Cmd, common::CmdConnSuccess);

  auto handshakes = node.wss().log().Handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  const auto& req = handshakes[0].request;
  EXPECT_EQ(req.path, "/msg_gateway");
  EXPECT_FALSE(req.client_subject.empty()) << "no client certificate presented";
  EXPECT_FALSE(req.Header("User-Agent").has_value());
  std::vector<std::string> keys;
  std::map<std::string, std::string> values;
  for (const auto& [k, v] : req.QueryPairs()) {
    keys.push_back(k);
    values[k] = v;
  }
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << req.query;
  EXPECT_EQ(values["keep"], "1");
  EXPECT_EQ(values["atk"], kNodeToken);
  EXPECT_EQ(values["aid"], "u1");
  EXPECT_EQ(values["bg"], "false");
  EXPECT_EQ(values["cmp"], "gzip");
  EXPECT_EQ(values["pid"], "5");
  EXPECT_EQ(values["did"], "dev-1");
  EXPECT_FALSE(values["tid"].empty());
  EXPECT_EQ(values["cSendMs"], std::to_string(timeutil::UnixMilli(clock->WallNow())));
  EXPECT_EQ(logs->Field("long conn establish success", "localAddr").get<std::string>().rfind("127.0.0.1:", 0), 0u);
  // The connection's network work runs on its own named thread.
  auto names = ThreadNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "d1-io"), 1);
}

// A host that sends as soon as it hears of the connect finds the connection open.
TEST_F(OnDevNode, TheConnectIsToldOnlyOnceTheConnectionCountsAsConnected) {
  Make(clock);
  std::atomic<int> connectedWhenTold{-1};
  listener->onConnectSuccess = [this, &connectedWhenTold] { connectedWhenTold = mgr->IsConnectedOnLock() ? 1 : 0; };
  mgr->Run(signIn, fg);
  ASSERT_TRUE(listener->WaitEvents(2));
  ASSERT_EQ(listener->Events().back(), "OnConnectSuccess");
  EXPECT_EQ(connectedWhenTold.load(), 1);
}

TEST_F(OnDevNode, ClockHeadersDecideTheSampleWhileTheConnectSucceeds) {
  struct Case {
    std::string name;
    HandshakeStep::Clock clock;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"exact headers, node 5 s ahead", HandshakeStep::Clock::Exact, true},
      {"headers missing", HandshakeStep::Clock::Missing, false},
      {"headers not numeric", HandshakeStep::Clock::NotNumeric, false},
      {"echo of another send time", HandshakeStep::Clock::WrongEcho, false},
  };
  node.wss().SetClockOffset(5s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    timeutil::ServerClock caseClock;
    listener->Take();
    node.wss().ScriptHandshakes({HandshakeStep::Accept(c.clock)});
    // The sample needs the machine's own clocks on both ends of the handshake.
    Make(timer::SystemClock(), {}, &caseClock);
    const size_t lines = logs->Count("clock sync handshake resp");
    RunCase();
    ASSERT_TRUE(listener->WaitEvents(2));
    EXPECT_EQ(listener->Events().back(), "OnConnectSuccess");
    ASSERT_TRUE(logs->WaitFor("clock sync handshake resp", lines + 1));
    ASSERT_TRUE(logs->WaitFor("long conn establish success", lines + 1));
    EXPECT_EQ(logs->Field("clock sync handshake resp", "accepted", lines), c.accepted);
    auto sample = caseClock.Sample();
    ASSERT_EQ(sample.has_value(), c.accepted);
    if (sample) {
      EXPECT_NEAR(static_cast<double>(sample->OffsetTs), 5000.0, 500.0);
      const int64_t local = timeutil::UnixMilli(std::chrono::system_clock::now());
      EXPECT_NEAR(static_cast<double>(caseClock.AdjustedNowUnixMilli(*timer::SystemClock()) - local), 5000.0, 500.0);
    }
    StopManager();
  }
}

// A good sample reaches the process-wide clock, which the store stamps its times with.
TEST_F(OnDevNode, AnAcceptedSampleMovesTheProcessAdjustedClock) {
  // Each run in one process needs an offset that differs from the one a run before stored.
  static int run = 0;
  const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(3h + 2s * run++);
  node.wss().SetClockOffset(offset);
  Make(timer::SystemClock(), {}, nullptr);
  mgr->Run(signIn, fg);
  ASSERT_TRUE(listener->WaitEvents(2));
  ASSERT_TRUE(logs->WaitFor("clock sync handshake resp"));
  ASSERT_EQ(logs->Field("clock sync handshake resp", "accepted"), true);
  const int64_t local = timeutil::UnixMilli(std::chrono::system_clock::now());
  EXPECT_NEAR(static_cast<double>(timeutil::GetAdjustedNowUnixMilli() - local), static_cast<double>(offset.count()),
              500.0);
}

// What each refusal or failed dial on the wire leads to: the listener's events, the API-error
// callback, and whether the read pump dials again after the back-off wait.
TEST_F(OnDevNode, RefusalsAndFailedDialsOnTheWire) {
  timer::TimingConstant::Override quietHeartbeat(kPingPeriod, std::chrono::hours(1));
  int versionHook = 0;
  platform::SetAppVersionUnavailableHook([&] { ++versionHook; });
  struct Case {
    std::string name;
    HandshakeStep step;
    bool retried;
    std::string code;          // what the API-error callback hears, empty for nothing
    bool failedAtOnce;       // OnConnectFailed from the attempt itself
    size_t loggedBodyBytes;  // bytes of the refusal body kept, 0 for no body
  };
  const std::vector<Case> cases = {
      {"token expired", HandshakeStep::Refuse(401, 1501, "token expired"), false, "1501 token expired", false, 0},
      {"kicked", HandshakeStep::Refuse(401, 1506, "elsewhere"), false, "1506 elsewhere", false, 0},
      {"server busy", HandshakeStep::Refuse(503, 1500, "busy"), true, "1500 busy", false, 0},
      {"unknown code", HandshakeStep::Refuse(400, 1508, "odd"), true, "1508 odd", false, 0},
      {"version no longer served", HandshakeStep::Refuse(426, 2001, "upgrade"), true, "2001 upgrade", false, 0},
      {"body not JSON", HandshakeStep::RefuseRaw(502, "<html>bad gateway</html>"), true, "", false, 24},
      {"body over 1024 bytes", HandshakeStep::RefuseLong(400, 1501, 5000), true, "", false, 1024},
      {"reset after the request", HandshakeStep::Reset(), true, "", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node.wss().log().Clear();
    listener->Take();
    const size_t codes = apiErr->Codes().size();
    const size_t bodies = logs->Count("reConn dial failed with body");
    const size_t stops = logs->Count("readPump stop retry");
    const size_t connects = logs->Count("long conn establish success");
    const size_t retries = logs->Count("reConn");
    node.wss().ScriptHandshakes({c.step});
    Make(clock);
    RunCase();
    ASSERT_TRUE(node.wss().log().WaitForHandshakes(1));
    if (c.retried) {
      // "reConn" comes once the dial has let go of its handshake limit.
      ASSERT_TRUE(logs->WaitFor("reConn", retries + 1));
      ASSERT_TRUE(clock->WaitForTimers(2)) << "no back-off wait";
      clock->Advance(1s);
      ASSERT_TRUE(node.wss().log().WaitForHandshakes(2));
      ASSERT_TRUE(logs->WaitFor("long conn establish success", connects + 1));  // the second attempt connects
    } else {
      ASSERT_TRUE(logs->WaitFor("readPump stop retry", stops + 1));
      JoinManager();
      clock->Advance(1min);
      EXPECT_EQ(Handshakes(), 1u);
    }
    auto events = listener->Events();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0], "OnConnecting");
    EXPECT_EQ(events.size() > 1 && events[1].starts_with("OnConnectFailed 10000 "), c.failedAtOnce);
    auto heard = apiErr->Codes();
    EXPECT_EQ(heard.size(), codes + (c.code.empty() ? 0 : 1));
    if (!c.code.empty() && heard.size() > codes) {
      EXPECT_EQ(heard.back(), c.code);
    }
    if (c.loggedBodyBytes) {
      ASSERT_TRUE(logs->WaitFor("reConn dial failed with body", bodies + 1));
      EXPECT_EQ(logs->Field("reConn dial failed with body", "body", bodies).get<std::string>().size(),
                c.loggedBodyBytes);
    }
    StopManager();
  }
  EXPECT_EQ(versionHook, 1);
  platform::SetAppVersionUnavailableHook(nullptr);
}

TEST_F(OnDevNode, ADialThatGetsNoAnswerFailsAtOnceAndAHungHandshakeAtItsLimit) {
  timer::TimingConstant::Override quietHeartbeat(kPingPeriod, std::chrono::hours(1));
  // A closed port: refused before any TLS.
  ASSERT_TRUE(node.wss().SetPortClosed(true));
  Make(clock);
  mgr->Run(signIn, fg);
  ASSERT_TRUE(listener->WaitEvents(2));
  EXPECT_TRUE(listener->Take()[1].starts_with("OnConnectFailed 10000 dial 127.0.0.1:"));

  // Then a handshake that is never answered: the dial gives up after 45 s on the connection's clock.
  ASSERT_TRUE(node.wss().SetPortClosed(false));
  node.wss().ScriptHandshakes({HandshakeStep::Hang()});
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(1s);
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(1));
  ASSERT_TRUE(clock->WaitForTimers(2));  // the heartbeat and the handshake limit
  clock->Advance(kHandshakeTimeout.Get() - 1ms);
  EXPECT_EQ(listener->Events(), std::vector<std::string>{"OnConnecting"});
  clock->Advance(1ms);
  ASSERT_TRUE(listener->WaitEvents(2));
  EXPECT_EQ(listener->Events()[1], "OnConnectFailed 10000 websocket: handshake timeout");
}

TEST_F(OnDevNode, WithoutATLSConfigurationNothingIsDialled) {
  Make(clock, [] { return pki::TLSOutcome(std::unexpected(errs::New("server CA missing"))); });
  mgr->Run(signIn, fg);
  ASSERT_TRUE(listener->WaitEvents(2));
  EXPECT_EQ(listener->Events()[1],
            "OnConnectFailed 10000 no TLS configuration for the long connection: server CA missing");
  EXPECT_TRUE(node.wss().log().Events(WssEvent::Accepted).empty());
}

TEST_F(OnDevNode, SignOutEndsAHungHandshakeAtOnce) {
  node.wss().ScriptHandshakes({HandshakeStep::Hang()});
  Make(clock);
  mgr->Run(signIn, fg);
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(1));
  signOut();
  ASSERT_TRUE(logs->WaitFor("readPump closed"));
  EXPECT_EQ(logs->Count("readPump done, sdk logout....."), 1u);
}

TEST_F(OnDevNode, PushesReachTheSyncerAndServerNoticesTheirHandlers) {
  ConnectOnFakeClock();
  ASSERT_TRUE(NextCmd());  // connSuccess
  devnode::PushPlan push;
  push.spaceId = "s1";
  push.operationID = "op-p1";
  devnode::MsgPlan msg;
  msg.convId = "peer1";
  push.msgs.push_back(msg);
  ASSERT_TRUE(node.wss().Push(push));
  auto cmd = NextCmd();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Cmd, common::CmdPushMsg);
  EXPECT_EQ(ccontext::BoundSpaceId(cmd->Ctx.get()), "s1");
  EXPECT_EQ(ccontext::OperationID(cmd->Ctx.get()), "op-p1");
  const auto* batch = cmd->Value.Get<protocol::sdkws::PushMessages>();
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(batch->Msgs.size(), 1u);
  EXPECT_EQ(batch->Msgs.begin()->second.GetMsgs().size(), 1u);

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> payloads;
  mgr->SetSyncWatermarkHandlerOnLock([&](std::string p, uint64_t) {
    {
      std::lock_guard lock(mu);
      payloads.push_back(std::move(p));
    }
    cv.notify_all();
  });
  ASSERT_TRUE(node.wss().SendMalformed(Malformed::WatermarkEmpty));
  ASSERT_TRUE(node.wss().SendMalformed(Malformed::WatermarkRaw));
  std::unique_lock lock(mu);
  ASSERT_TRUE(WaitGuarded(cv, lock, [&] { return !payloads.empty(); }));
  EXPECT_EQ(payloads, std::vector<std::string>{devnode::kRawNoticeBytes});
}

// Frames this client cannot read close the connection and are followed by a new dial after the
// back-off wait; a message over the read limit fails the read, which re-dials at once.
TEST_F(OnDevNode, UnreadableFramesReconnect) {
  timer::TimingConstant::Override quietHeartbeat(kPingPeriod, std::chrono::hours(1));
  struct Case {
    std::string name;
    Malformed kind;
    bool backOff;
  };
  const std::vector<Case> cases = {
      {"unknown identifier", Malformed::UnknownId, true},   {"text frame", Malformed::TextFrame, true},
      {"not gzip", Malformed::NotGzip, true},               {"gzip around garbage", Malformed::GzipGarbage, true},
      {"inflates past the cap", Malformed::InflateBomb, true}, {"over the read limit", Malformed::OverOneMiB, false},
  };
  ConnectOnFakeClock();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const uint64_t connection = node.wss().log().Handshakes().back().conn;
    ASSERT_TRUE(node.wss().SendMalformed(c.kind));
    // The client closed the connection, and with it its read deadline.
    ASSERT_TRUE(node.wss().log().WaitForEnd(connection));
    if (c.backOff) {
      ASSERT_TRUE(clock->WaitForTimers(2)) << "no back-off wait";
      EXPECT_EQ(Handshakes(), i + 1);
      clock->Advance(1s);
    }
    ASSERT_TRUE(node.wss().log().WaitForHandshakes(i + 2));
    ASSERT_TRUE(logs->WaitFor("long conn establish success", i + 2));
  }
  EXPECT_TRUE(logs->WaitFor("readMessage err"));
  EXPECT_TRUE(mgr->PumpsStartedOnLock());
}

TEST_F(OnDevNode, AKickEndsTheConnectionWithTheTrimmedReason) {
  ConnectOnFakeClock();
  ASSERT_TRUE(node.wss().SendMalformed(Malformed::Kicked));
  ASSERT_TRUE(logs->WaitFor("readPump closed"));
  ASSERT_TRUE(apiErr->WaitCodes(1));
  EXPECT_EQ(apiErr->Codes(), std::vector<std::string>{"1506 kicked by another device"});
  ASSERT_TRUE(node.wss().log().WaitForEnd(node.wss().log().Handshakes().at(0).conn));
  clock->Advance(1min);
  EXPECT_EQ(Handshakes(), 1u);
}

TEST_F(OnDevNode, HeartbeatPingsAndTheServersControlFramesKeepTheReadAlive) {
  ConnectOnFakeClock();
  auto& log = node.wss().log();
  const timer::TimePoint start = clock->Now();

  // A ping every period, carrying a decimal operation identifier, answered by the node's pong.
  ASSERT_TRUE(clock->WaitForTimers(2));  // heartbeat and read deadline
  clock->Advance(kPingPeriod.Get());
  ASSERT_TRUE(log.WaitForEvents(WssEvent::PingIn, 1));
  const std::string opid = log.Events(WssEvent::PingIn).at(0).detail;
  EXPECT_FALSE(opid.empty());
  EXPECT_EQ(opid.find_first_not_of("0123456789"), std::string::npos) << opid;
  ASSERT_TRUE(logs->WaitFor("server Pong Message Received"));
  EXPECT_EQ(logs->Field("server Pong Message Received", "appData"), opid);

  // The node's ping is answered with a pong echoing its data.
  ASSERT_TRUE(node.wss().SendPing("srv-ping"));
  ASSERT_TRUE(log.WaitForEvents(WssEvent::PongIn, 1));
  EXPECT_EQ(log.Events(WssEvent::PongIn).at(0).detail, "srv-ping");

  // From now on the node is silent: the read fails 30 s after the last pong or ping and the
  // client dials again at once.
  node.wss().SetAutoPong(false);
  clock->Advance(kPongWait.Get() - 1ms);  // a heartbeat ping on the way stays unanswered
  EXPECT_EQ(Handshakes(), 1u);
  clock->Advance(1ms);
  ASSERT_TRUE(log.WaitForHandshakes(2));
  EXPECT_EQ(clock->Now() - start, kPingPeriod.Get() + kPongWait.Get());
  ASSERT_TRUE(logs->WaitFor("readMessage err"));
  EXPECT_EQ(logs->Field("readMessage err", "error"), "i/o timeout");
}

TEST_F(OnDevNode, ACloseFrameOrADroppedConnectionIsAFailedReadAndRedialsAtOnce) {
  ConnectOnFakeClock();
  ASSERT_TRUE(node.wss().SendClose(1000, "bye"));
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(2));
  ASSERT_TRUE(logs->WaitFor("long conn establish success", 2));
  EXPECT_NE(logs->Field("readMessage err", "error").get<std::string>().find("websocket: close 1000 bye"),
            std::string::npos);
  ASSERT_TRUE(node.wss().Drop());
  ASSERT_TRUE(node.wss().log().WaitForHandshakes(3));
  ASSERT_TRUE(logs->WaitFor("long conn establish success", 3));
  EXPECT_EQ(listener->Events().back(), "OnConnectSuccess");
}

}  // namespace
}  // namespace pc::interaction::testing
