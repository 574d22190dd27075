// The write pump on the scripted connection and the fake clock, where writes can be made to fail or
// to throw on demand: the frame it writes, its bounded retries, callers that give up, failures
// inside the pump, and starting it.
#include <dirent.h>
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mgr_fixture.h"
#include "pkg/common/thread_name.h"
#include "protocol/msg/msg.h"
#include "request_fixture.h"

namespace pc::interaction::testing {
namespace {

using namespace std::chrono_literals;

// The scripted connection with binary writes that fail or throw when asked to.
class FaultyWrites final : public LongConn {
 public:
  // The wrapper shares the fixture's scripted connection, so a test injects faults here and still
  // reads what reached the wire through conn.
  explicit FaultyWrites(std::shared_ptr<FakeLongConn> inner) : inner_(std::move(inner)) {}

  // One entry per binary write the pump tries, kept even when the write then fails or throws.
  // BinaryWrites() shows only the ones that got through.
  struct Attempt {
    timer::TimePoint at;
    std::string thread;
  };
  // Binary writes fail while this is not 0; a positive count goes down with each failure.
  std::atomic<int> failures{0};
  // Consumed by exchange(false), so just one write throws and the following one goes ahead.
  std::atomic<bool> throwOnce{false};
  std::vector<Attempt> Attempts() const {
    std::lock_guard lock(mu_);
    return attempts_;
  }

  errs::Error WriteMessage(int kind, std::string_view data) override {
    if (kind == BinaryMessage) {
      {
        // The inner block frees mu_ before the beat, because predicates waiting on the pulse call
        // Attempts(), which takes the same lock.
        std::lock_guard lock(mu_);
        attempts_.push_back({clock_->Now(), common::CurrentThreadName()});
      }
      // Beats before the outcome is decided, so a test waiting for an attempt is woken even when
      // that attempt throws or fails.
      Pulse::Get()->Beat();
      if (throwOnce.exchange(false)) throw std::runtime_error("write exploded");
      int left = failures.load();
      // With 7, seven writes fail and the counter reaches 0, so the eighth passes. With -1 nothing
      // is subtracted and writes fail until the test stores 0.
      if (left != 0) {
        if (left > 0) failures.fetch_sub(1);
        // Returns before inner_ is touched, so a failed attempt leaves no trace in conn->Writes().
        return errs::New("write: broken pipe");
      }
    }
    errs::Error err = inner_->WriteMessage(kind, data);
    // A second beat is needed because waiters on BinaryWrites() look at the inner connection's
    // list, and the first beat came before the write was there.
    Pulse::Get()->Beat();
    return err;
  }
  // Closing is passed on unchanged, which lets the retry test count closes with conn->Closes().
  errs::Error Close() override { return inner_->Close(); }
  DialResult Dial(const ccontext::ContextPtr& ctx, std::string_view url) override { return inner_->Dial(ctx, url); }
  bool IsNil() const override { return inner_->IsNil(); }
  std::string LocalAddr() const override { return inner_->LocalAddr(); }
  ReadResult ReadMessage() override { return inner_->ReadMessage(); }
  void SetPingHandler(ControlHandler handler) override { inner_->SetPingHandler(std::move(handler)); }
  void SetPongHandler(ControlHandler handler) override { inner_->SetPongHandler(std::move(handler)); }
  errs::Error SetReadDeadline(timer::Duration d) override { return inner_->SetReadDeadline(d); }
  void SetReadLimit(int64_t bytes) override { inner_->SetReadLimit(bytes); }
  errs::Error SetWriteDeadline(timer::Duration d) override { return inner_->SetWriteDeadline(d); }

  // Set by the fixture after construction. It must be in place before the first binary write,
  // which reads the time through it.
  std::shared_ptr<timer::FakeClock> clock_;

 private:
  std::shared_ptr<FakeLongConn> inner_;
  mutable std::mutex mu_;
  std::vector<Attempt> attempts_;
};

// Threads of this process with the given name.
size_t ThreadsNamed(const std::string& name) {
  size_t n = 0;
  // On Linux this directory holds one entry per live thread, named by its thread id.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return 0;
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..", which are not threads.
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this open. The read then leaves the line empty,
    // which matches no real name.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    n += line == name;
  }
  closedir(dir);
  return n;
}

// Runs the manager on FaultyWrites and makes requests from background threads. A test starts a
// call with Background() or Send(), steers the pump with faults and clock steps, answers through
// Answer(), then waits for the call's result.
class WritePump : public ManagerFixture, public CallOwner {
 protected:
  void SetUp() override {
    ManagerFixture::SetUp();
    vylog::AddHook(Pulse::Get());
    // The manager is given faulty instead of conn, so every socket call it makes passes through
    // the wrapper. The tag "t1" is the first part of the thread name "t1-wpump" that the tests
    // look for.
    faulty = std::make_shared<FaultyWrites>(conn);
    faulty->clock_ = clock;
    mgr = LongConnMgr::NewLongConnMgr(signIn, syncer, nullptr,
                                      {.clock = clock, .conn = faulty, .threadTag = "t1", .serverClock = &serverClock});
    mgr->SetListener([l = listener] { return l; });
  }
  void TearDown() override {
    ManagerFixture::TearDown();
    // Cancelling comes before joining: a call still waiting for an answer would otherwise keep
    // JoinCalls() from returning.
    endCalls();
    JoinCalls();
  }

  AsyncCall& Background(ccontext::ContextPtr ctx) {
    // The request and response live inside the closure, on the calling thread's stack. The closure
    // also holds this, so the call has to be joined before the fixture is destroyed.
    return Start([this, ctx = std::move(ctx)] {
      protocol::sdkws::SetAppBackgroundStatusReq req;
      req.UserID = "u1";
      protocol::sdkws::SetAppBackgroundStatusResp resp;
      return SendReqWaitResp(mgr, ctx, req, ReqIdSetBackground, resp);
    });
  }
  AsyncCall& Send(ccontext::ContextPtr ctx) {
    return Start([this, ctx = std::move(ctx)] {
      protocol::sdkws::MsgData msg;
      msg.ClientMsgID = "c1";
      protocol::msg::SendMsgResp resp;
      return SendReqWaitResp(mgr, ctx, msg, ReqIdSendMsg, resp);
    });
  }
  // Adds the sign-in configuration and an operation ID on top of the shared callers context, so
  // endCalls() ends every call made with it.
  ccontext::ContextPtr Caller(std::string op) {
    return ccontext::WithOperationID(ccontext::WithInfo(callers, config), std::move(op));
  }

  // Answers the `n`-th binary write (from 1) as the server would, with `code`.
  void Answer(size_t n, int64_t code = 0) {
    // `n` counts writes that got through, not attempts. A failed ASSERT here leaves only this
    // helper; the test itself runs on and fails at its later checks.
    ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return BinaryWrites().size() >= n; }));
    auto req = DecodeRequestFrame(BinaryWrites()[n - 1].data);
    ASSERT_TRUE(req) << errs::Text(req.error());
    GeneralWsResp resp = Resp(req->ReqIdentifier, {}, {}, req->OperationID);
    // The answer must carry the request's own MsgIncr, since that is the key under which the
    // waiting call is found.
    resp.MsgIncr = req->MsgIncr;
    resp.ErrCode = code;
    conn->PushFrame(BinaryMessage, Frame(resp));
  }
  std::vector<FakeLongConn::Written> BinaryWrites() const {
    std::vector<FakeLongConn::Written> out;
    // Other kinds, such as the close frame, are in the same list and would shift the numbering
    // that Answer() relies on.
    for (auto& w : conn->Writes()) {
      if (w.kind == BinaryMessage) out.push_back(w);
    }
    return out;
  }
  bool WaitConnected() {
    return Pulse::Get()->WaitUntil([&] { return mgr->IsConnectedOnLock(); });
  }

  // The retry test moves the clock by 312 seconds in all (5 + 7 + 300). An hour for both periods
  // keeps pings and read timeouts out of those steps.
  timer::TimingConstant::Override quietHeartbeat{kPingPeriod, std::chrono::hours(1)};
  timer::TimingConstant::Override quietReads{kPongWait, std::chrono::hours(1)};
  std::shared_ptr<FaultyWrites> faulty;
  // Callers live apart from the sign-in, as host calls do; the end of the test ends them.
  std::pair<ccontext::ContextPtr, ccontext::CancelFunc> callerScope =
      ccontext::WithCancel(ccontext::Context::Background());
  // Both members are initialised from callerScope, so they have to stay declared after it.
  ccontext::ContextPtr callers = callerScope.first;
  ccontext::CancelFunc endCalls = callerScope.second;
};

// Follows one request all the way: queued by the caller's thread, written by the pump's thread,
// then answered by the scripted server.
TEST_F(WritePump, ARequestIsOneGzipBinaryMessageWrittenByThePumpUnderATenSecondDeadline) {
  Connect();
  auto& call = Background(Caller("op-1"));
  Answer(1);
  ASSERT_TRUE(call.Wait());
  EXPECT_EQ(call.Code(), 0) << call.Text();
  const auto w = BinaryWrites().at(0);
  // Nothing moves the fake clock during this test, so the difference is exactly the deadline the
  // pump set.
  EXPECT_EQ(w.writeDeadline - w.at, 10s);
  auto req = DecodeRequestFrame(w.data);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->OperationID, "op-1");
  EXPECT_EQ(faulty->Attempts().at(0).thread, "t1-wpump");
}

// Each case is stepped by hand, one fake second per retry, so attempts, gaps and closes can be
// checked exactly, even for 300 attempts.
TEST_F(WritePump, WriteAttemptsAreBoundedPerIdentifierOneSecondApartEachClosingTheSocket) {
  struct Case {
    const char* name;
    bool send;     // a message send, else a background report
    int failures;  // -1: every attempt fails
    size_t wantAttempts;
    int64_t wantCode;
  } cases[] = {
      {"a message send gives up after 5 attempts", true, -1, 5, 10000},
      {"other requests go on past 5 attempts", false, 7, 8, 0},
      {"other requests give up after 300 attempts", false, -1, 300, 10000},
  };
  Connect();
  size_t attemptsBefore = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the call starts, so that its very first write already fails.
    faulty->failures = c.failures;
    const size_t closesBefore = conn->Closes();
    const size_t writesBefore = BinaryWrites().size();
    auto& call = c.send ? Send(Caller(c.name)) : Background(Caller(c.name));
    // Steps through all attempts but the last. For the case of 8 attempts this runs 7 times, once
    // for each failure, and the last step releases the eighth write.
    for (size_t attempt = 1; attempt < c.wantAttempts; ++attempt) {
      ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return faulty->Attempts().size() >= attemptsBefore + attempt; }));
      // The failed attempt closed the socket; the pump pauses while the read pump dials again.
      ASSERT_TRUE(clock->WaitForTimerDueIn(1s));
      // The clock moves only after the reconnect, so the next attempt starts with a connected
      // socket.
      ASSERT_TRUE(WaitConnected());
      clock->Advance(1s);
    }
    // Failed attempts never reach conn, so the successful one is the next binary write after
    // writesBefore, however many failures came first.
    if (c.wantCode == 0) Answer(writesBefore + 1);
    if (c.wantCode != 0) {
      // The last failure is followed by a one-second pause too. With 5 attempts the loop moved the
      // clock 4 times, and this is the fifth step.
      ASSERT_TRUE(clock->WaitForTimerDueIn(1s));
      clock->Advance(1s);
    }
    ASSERT_TRUE(call.Wait());
    EXPECT_EQ(call.Code(), c.wantCode) << call.Text();
    const auto attempts = faulty->Attempts();
    ASSERT_EQ(attempts.size(), attemptsBefore + c.wantAttempts);
    // Starts one past the case's first attempt, so the gap to the previous case is not measured.
    for (size_t i = attemptsBefore + 1; i < attempts.size(); ++i) EXPECT_EQ(attempts[i].at - attempts[i - 1].at, 1s);
    // A case that succeeds has one attempt that closes nothing: 8 attempts give 7 closes, while
    // the failing cases give 5 and 300.
    const size_t failed = c.wantCode == 0 ? c.wantAttempts - 1 : c.wantAttempts;
    EXPECT_EQ(conn->Closes() - closesBefore, failed);
    // The attempt list is never cleared, so each case counts from where the last one ended.
    attemptsBefore = attempts.size();
    ASSERT_TRUE(WaitConnected());
  }
}

TEST_F(WritePump, RetriesStopWhenTheCallerGivesUpAndThePumpMovesOn) {
  Connect();
  faulty->failures = -1;
  // A cancel of its own below the shared context, so that only this caller leaves and the next one
  // is unaffected.
  auto [c, giveUp] = ccontext::WithCancel(Caller("leaving"));
  auto& leaving = Background(c);
  ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return faulty->Attempts().size() >= 1; }));
  ASSERT_TRUE(clock->WaitForTimerDueIn(1s));
  ASSERT_TRUE(WaitConnected());
  clock->Advance(1s);
  ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return faulty->Attempts().size() >= 2; }));
  // The pump is now in its pause after the second failure. The clock is not moved after giveUp(),
  // so the log line can only appear if the cancellation itself ends the pause.
  ASSERT_TRUE(clock->WaitForTimerDueIn(1s));
  giveUp();
  ASSERT_TRUE(leaving.Wait());
  EXPECT_EQ(leaving.Code(), 10003);
  ASSERT_TRUE(logs->WaitFor("send binary message retry stopped, caller has given up"));

  faulty->failures = 0;
  ASSERT_TRUE(WaitConnected());
  auto& next = Background(Caller("next"));
  Answer(1);
  ASSERT_TRUE(next.Wait());
  EXPECT_EQ(next.Code(), 0);
  // Two failed attempts plus the write of "next". Only that last one reached conn, which is why it
  // is answered as number 1.
  EXPECT_EQ(faulty->Attempts().size(), 3u);
}

TEST_F(WritePump, AnAnswerForACallerThatHasLeftIsDroppedAtOnceAndThePumpGoesOn) {
  Connect();
  auto [c, giveUp] = ccontext::WithCancel(Caller("leaving"));
  auto& leaving = Background(c);
  // The request must be on the wire before the caller leaves, otherwise there would be no write to
  // answer late.
  ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return BinaryWrites().size() >= 1; }));
  giveUp();
  ASSERT_TRUE(leaving.Wait());
  EXPECT_EQ(leaving.Code(), 10003);
  Answer(1);
  ASSERT_TRUE(logs->WaitFor("TriggerCmdNewMsgCome failed"));
  // The clock stands still: the pump did not wait for room in the queue of a caller that left.
  auto& next = Background(Caller("next"));
  // Number 2, because the departed caller's request did get through and counts as the first write.
  Answer(2);
  ASSERT_TRUE(next.Wait());
  EXPECT_EQ(next.Code(), 0);
}

TEST_F(WritePump, AFailureInsideThePumpIsLoggedItsCallerReleasedAndThePumpGoesOn) {
  Connect();
  faulty->throwOnce = true;
  auto& failed = Background(Caller("boom"));
  ASSERT_TRUE(failed.Wait());
  // No answer is ever pushed for this call, so it can only end because the pump released it.
  EXPECT_TRUE(errs::Is(failed.Result(), ErrResponseChanClosed())) << failed.Text();
  ASSERT_TRUE(logs->WaitFor("writePump panic"));
  EXPECT_NE(logs->WithMessage("writePump panic").at(0).find("write exploded"), std::string::npos);

  auto& next = Background(Caller("next"));
  // The write that threw never reached conn, so this request is the first binary write there.
  Answer(1);
  ASSERT_TRUE(next.Wait());
  EXPECT_EQ(next.Code(), 0);
}

TEST_F(WritePump, AClosedQueueIsAnnouncedWithACloseFrameUnderTheWriteDeadline) {
  Connect();
  // Closes the queue directly, leaving the connection up, so there is still a socket to carry the
  // close frame.
  WritePumpTestAccess::Queue(*mgr).Close();
  ASSERT_TRUE(logs->WaitFor("writePump closed"));
  auto writes = conn->Writes();
  ASSERT_FALSE(writes.empty());
  // The log line is awaited first, as the close frame has to be the last write by then. It is not
  // a binary message, so it appears in conn->Writes() but not in Attempts().
  const auto& close = writes.back();
  EXPECT_EQ(close.kind, CloseMessage);
  EXPECT_TRUE(close.data.empty());
  EXPECT_EQ(close.writeDeadline - close.at, 10s);
}

TEST_F(WritePump, WithoutSignInConfigurationOrManagerNothingIsQueued) {
  protocol::sdkws::SetAppBackgroundStatusResp resp;
  // Carries an operation ID but no sign-in configuration, so the call must fail before anything is
  // queued.
  auto noConfig = ccontext::WithOperationID(ccontext::Context::Background(), "op");
  auto err = SendReqWaitResp(mgr, noConfig, protocol::sdkws::SetAppBackgroundStatusReq{}, ReqIdSetBackground, resp);
  auto coded = errs::AsCodeError(err);
  ASSERT_TRUE(coded) << errs::Text(err);
  EXPECT_EQ(coded->Code(), 10006);
  EXPECT_EQ(coded->Msg(), "Internal SDK error");
  EXPECT_NE(coded->Detail().find("no GlobalConfig in context"), std::string::npos);
  EXPECT_EQ(WritePumpTestAccess::Queue(*mgr).Size(), 0u);

  // Here the configuration is present and the manager is null, which is reported as a closed send
  // channel.
  err = SendJSONReqWaitResp(nullptr, Caller("op"), MarkReadReq{}, ReqIdMarkRead);
  EXPECT_TRUE(errs::Is(err, ErrSendChanClosed())) << errs::Text(err);
}

TEST_F(WritePump, OneWritePumpPerManagerWhateverStartsThePumps) {
  Connect();
  // The pump's start is awaited before its thread is counted, since the thread comes up on its own
  // time.
  ASSERT_TRUE(logs->WaitFor("writePump start"));
  EXPECT_EQ(ThreadsNamed("t1-wpump"), 1u);
  // The read pump ends; starting the pumps again brings a new read pump but no second writer.
  mgr->StopRetry();
  // With retries stopped, the read error ends the read pump instead of making it dial again.
  conn->PushReadError("connection reset");
  ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return !mgr->PumpsStartedOnLock(); }));
  // The stop has to be lifted before connecting again.
  mgr->ClearStopRetry();
  Connect();
  EXPECT_EQ(logs->Count("writePump already running"), 1u);
  // A second way to start the pumps. The thread count afterwards shows that it adds no writer
  // either.
  mgr->ResumeForegroundTasks(signIn, fg);
  EXPECT_EQ(ThreadsNamed("t1-wpump"), 1u);

  // Shows that the one remaining writer serves the new connection, not merely that its thread is
  // alive.
  auto& call = Background(Caller("still written"));
  Answer(1);
  ASSERT_TRUE(call.Wait());
  EXPECT_EQ(call.Code(), 0);
}

}  // namespace
}  // namespace pc::interaction::testing
