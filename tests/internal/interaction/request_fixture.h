// Requests over the long connection in tests: calls made on threads of their own, a wait that wakes
// on every log line and every finished call, and a manager connected to the development node's
// long-connection listener through the real TLS WebSocket connection, on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/platform/identity.h"
#include "devnode_fixture.h"
#include "internal/interaction/default_long_conn.h"
#include "internal/interaction/long_conn_mgr.h"
#include "internal/interaction/ordered_lanes.h"
#include "internal/interaction/request_sender.h"
#include "internal/interaction/write_pump.h"
#include "long_conn_fakes.h"
#include "pkg/ccontext/ccontext.h"
#include "pkg/timer/fake_clock.h"
#include "pkg/timeutil/server_clock.h"
#include "tools/devnode/wss_listener.h"
#include "vylog/vylog.h"

namespace pc::interaction {

// Friend of the manager: the send queue of the write pump.
struct WritePumpTestAccess {
  static SendQueue& Queue(LongConnMgr& m) { return *m.send_; }
};

}  // namespace pc::interaction

namespace pc::interaction::testing {

// Wakes waiters on every log line and every finished call, so a test can wait for whichever of
// several things happens first.
class Pulse final : public vylog::Hook {
 public:
  static std::shared_ptr<Pulse> Get() {
    static const std::shared_ptr<Pulse> p(new Pulse());
    return p;
  }
  void Beat() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
  // Waits until `ready` holds, at most the guard of real time.
  bool WaitUntil(const std::function<bool()>& ready) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kGuard, ready);
  }
  errs::Error Fire(const vylog::Entry&, std::string_view) override {
    Beat();
    return nullptr;
  }
  std::vector<vylog::Level> Levels() const override { return {}; }

 private:
  Pulse() = default;
  std::mutex mu_;
  std::condition_variable cv_;
};

// The fake clock, beating the pulse whenever a task starts a timer, so that a test can wait for
// the moment a task under test parks on the clock.
class PulsingClock final : public timer::Clock {
 public:
  explicit PulsingClock(std::shared_ptr<timer::FakeClock> clock) : clock_(std::move(clock)) {}
  timer::TimePoint Now() const override { return clock_->Now(); }
  timer::WallTime WallNow() const override { return clock_->WallNow(); }
  std::shared_ptr<timer::Timer> AfterFunc(timer::Duration d, std::function<void()> fn) override {
    auto t = clock_->AfterFunc(d, std::move(fn));
    Pulse::Get()->Beat();
    return t;
  }

 private:
  std::shared_ptr<timer::FakeClock> clock_;
};

// One request made on a thread of its own.
class AsyncCall {
 public:
  explicit AsyncCall(std::function<errs::Error()> body)
      : thread_([this, body = std::move(body)] {
          errs::Error err = body();
          {
            std::lock_guard lock(mu_);
            result_ = std::move(err);
            done_ = true;
          }
          Pulse::Get()->Beat();
        }) {}
  ~AsyncCall() { thread_.join(); }
  AsyncCall(const AsyncCall&) = delete;
  AsyncCall& operator=(const AsyncCall&) = delete;

  bool Done() const {
    std::lock_guard lock(mu_);
    return done_;
  }
  bool Wait() const {
    return Pulse::Get()->WaitUntil([this] { return Done(); });
  }
  errs::Error Result() const {
    std::lock_guard lock(mu_);
    return result_;
  }
  // 0 for success, the code of a coded error, -1 for an uncoded one.
  int64_t Code() const {
    auto err = Result();
    if (!err) return 0;
    auto coded = errs::AsCodeError(err);
    return coded ? coded->Code() : -1;
  }
  std::string Text() const { return errs::Text(Result()); }

 private:
  mutable std::mutex mu_;
  bool done_ = false;
  errs::Error result_;
  std::thread thread_;
};

// The mark-read request and answer of the message engine, as JSON records.
struct MarkReadReq {
  std::string spaceId;
  std::string convId;
  int32_t convType = 0;
  std::vector<int64_t> seqs;
  PC_JSONX_FIELDS(MarkReadReq, PC_JX(spaceId), PC_JX(convId), PC_JX(convType), PC_JX(seqs))
};
struct MarkReadResp {
  bool ok = false;
  PC_JSONX_FIELDS(MarkReadResp, PC_JX(ok))
};

// A failed test shows the log lines that led to it.
inline void DumpLogsOnFailure(const LogWatch& logs) {
  if (!::testing::Test::HasFailure()) return;
  for (const auto& line : logs.Lines()) std::fprintf(stderr, "%s\n", line.c_str());
}

// Calls the tests make, each owned by the fixture so that a failing test never leaves a thread
// behind: the fixture's end releases every caller (sign-out) before it joins them.
class CallOwner {
 protected:
  AsyncCall& Start(std::function<errs::Error()> body) {
    calls_.push_back(std::make_unique<AsyncCall>(std::move(body)));
    return *calls_.back();
  }
  void JoinCalls() { calls_.clear(); }

 private:
  std::vector<std::unique_ptr<AsyncCall>> calls_;
};

// A manager signed in as "u1" in space "main", connected to a long-connection listener of the
// development node over mutual TLS; every deadline and wait of the manager runs on `clock`.
class DevNodeRequests : public ::testing::Test, public CallOwner {
 protected:
  void SetUp() override {
    logs = LogWatch::Install();
    vylog::AddHook(Pulse::Get());
    platform::SetFixedClientHeaders("5", "dev-1", "1.2.3", "3.8.0", "14.1", "mac", "m1", "prod1");
    devnode_fixture::LoadPki(&pki);
    devnode::WssListenerConfig cfg;
    cfg.server_cert_pem = pki.server_cert_pem;
    cfg.server_key_pem = pki.server_key_pem;
    cfg.client_ca_pem = pki.ca_pem;
    wss = std::make_unique<devnode::WssListener>(std::move(cfg));
    std::string err;
    ASSERT_TRUE(wss->Start(&err)) << err;

    config = std::make_shared<ccontext::GlobalConfig>();
    config->SetUserID("u1");
    config->SetToken("tok-1");
    config->SetSpaceId("main");
    auto im = std::make_shared<ccontext::IMConfig>();
    im->WsAddr = wss->url();
    im->PlatformID = 5;
    config->SetIMConfig(im);
    auto [s, signOutFn] = ccontext::WithCancel(ccontext::Context::Background());
    signIn = ccontext::WithInfo(s, config);
    signOut = signOutFn;
    auto [f, hang] = ccontext::WithCancelCause(ccontext::Context::Background());
    fg = f;
    hangUp = hang;
    // Callers live apart from the sign-in, as host calls do.
    auto [c, endCallsFn] = ccontext::WithCancel(ccontext::Context::Background());
    callers = ccontext::WithInfo(c, config);
    endCalls = endCallsFn;
    auto pulsing = std::make_shared<PulsingClock>(clock);
    mgr = LongConnMgr::NewLongConnMgr(
        signIn, common::CmdQueue::Make(common::kCmdQueueCapacity, pulsing), nullptr,
        {.clock = pulsing,
         .conn = NewDefaultLongConn({.tls = devnode_fixture::TlsFrom(pki), .clock = pulsing, .threadTag = "rq"}),
         .threadTag = "rq",
         .serverClock = &serverClock});
  }

  void TearDown() override {
    DumpLogsOnFailure(*logs);
    if (mgr) {
      mgr->StopRetry();
      signOut();
      hangUp(nullptr);
      if (wss) wss->Stop();
      mgr->JoinPumps();
    }
    endCalls();
    JoinCalls();
    mgr.reset();
    vylog::ResetToDefault();
  }

  // Starts the pumps and waits for the connection.
  void Connect() {
    const size_t before = logs->Count("long conn establish success");
    mgr->Run(signIn, fg);
    ASSERT_TRUE(logs->WaitFor("long conn establish success", before + 1));
  }

  // A caller's context with an operation identifier, and optionally a bound space and a send order.
  ccontext::ContextPtr Ctx(std::string op, ccontext::SendOrderInfoPtr order = nullptr, std::string bound = {},
                           ccontext::ContextPtr base = nullptr) {
    auto ctx = ccontext::WithOperationID(base ? base : callers, std::move(op));
    if (!bound.empty()) ctx = ccontext::WithBoundSpaceId(ctx, bound);
    if (order) ctx = ccontext::WithSendOrderInfo(ctx, std::move(order));
    return ctx;
  }
  static ccontext::SendOrderInfoPtr Text(int64_t seq) {
    return std::make_shared<const ccontext::SendOrderInfo>(
        ccontext::SendOrderInfo{ccontext::SendOrderLane::Text, true, seq, {}});
  }

  static protocol::sdkws::MsgData Msg(std::string clientMsgID) {
    protocol::sdkws::MsgData m;
    m.SendID = "u1";
    m.RecvID = "u2";
    m.ClientMsgID = std::move(clientMsgID);
    m.SessionType = 1;
    m.ContentType = 101;
    m.Content = std::string(R"({"content":"hello"})");
    return m;
  }
  // A message send (1001) under `ctx`.
  AsyncCall& SendMsg(ccontext::ContextPtr ctx, protocol::sdkws::MsgData msg = Msg("c1")) {
    return Start([this, ctx = std::move(ctx), msg = std::move(msg)] {
      protocol::msg::SendMsgResp resp;
      return SendReqWaitResp(mgr, ctx, msg, ReqIdSendMsg, resp);
    });
  }
  // A background report (2004) under `ctx`.
  AsyncCall& SetBackground(ccontext::ContextPtr ctx) {
    return Start([this, ctx = std::move(ctx)] {
      protocol::sdkws::SetAppBackgroundStatusReq req;
      req.UserID = "u1";
      req.IsBackground = true;
      protocol::sdkws::SetAppBackgroundStatusResp resp;
      return SendReqWaitResp(mgr, ctx, req, ReqIdSetBackground, resp);
    });
  }

  // Operation identifiers of the request frames the node received, in arrival order.
  std::vector<std::string> OpsSeen() const {
    std::vector<std::string> out;
    for (const auto& f : wss->log().Frames()) out.push_back(f.req ? f.req->OperationID : "<undecoded>");
    return out;
  }
  // Waits until the node has received `n` request frames.
  bool WaitFrames(size_t n) const { return wss->log().WaitForFrames(n, std::chrono::seconds(30)); }
  // Requests queued before the connection is up meet a closed connection and pause a second
  // before the next attempt: lets those pauses pass until `done` holds.
  bool PassRetryPausesUntil(const std::function<bool()>& done) {
    size_t seen = 0;
    for (int pauses = 0; pauses < 100; ++pauses) {
      if (!Pulse::Get()->WaitUntil([&] { return done() || logs->Count("send binary message error") > seen; })) {
        return false;
      }
      if (done()) return true;
      seen = logs->Count("send binary message error");
      if (!clock->WaitForTimerDueIn(kWriteRetryWait.Get())) return false;
      clock->Advance(kWriteRetryWait.Get());
    }
    return done();
  }

  // Waits until the write pump waits for an answer, or a lane for its gap, from this moment on.
  bool WaitForAnswerWait() const { return clock->WaitForTimerDueIn(kRespWait.Get()); }
  bool WaitForGapWait() const { return clock->WaitForTimerDueIn(kSendGapWait.Get()); }
  // Waits until one more request has entered the send queue, so that calls started one after the
  // other are queued in that order.
  bool WaitQueuedOne() { return WaitQueued(++queued_); }
  // Waits until `n` requests have entered the send queue.
  bool WaitQueued(size_t n) const {
    return Pulse::Get()->WaitUntil([&] {
      return logs->Count("send message to send channel success") +
                 logs->Count("send json message to send channel success") >=
             n;
    });
  }

  std::shared_ptr<LogWatch> logs;
  std::shared_ptr<timer::FakeClock> clock = timer::FakeClock::Make();
  // Only the waits a test drives are on the clock: the heartbeat and the read deadline stay out of the way.
  timer::TimingConstant::Override quietHeartbeat{kPingPeriod, std::chrono::hours(1)};
  timer::TimingConstant::Override quietReads{kPongWait, std::chrono::hours(1)};
  // Write deadlines far off, so that no short-lived timer shares a due time with the waits below.
  timer::TimingConstant::Override quietWrites{kWriteWait, std::chrono::hours(1)};
  devnode::TestPki pki;
  std::unique_ptr<devnode::WssListener> wss;
  timeutil::ServerClock serverClock;
  ccontext::GlobalConfigPtr config;
  ccontext::ContextPtr signIn;
  ccontext::CancelFunc signOut;
  ccontext::ContextPtr fg;
  ccontext::CancelCauseFunc hangUp;
  ccontext::ContextPtr callers;
  ccontext::CancelFunc endCalls;
  LongConnMgrPtr mgr;
  size_t queued_ = 0;
};

}  // namespace pc::interaction::testing
