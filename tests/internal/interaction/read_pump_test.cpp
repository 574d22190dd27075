// The read pump's reading, heartbeat and inbound dispatch on the scripted connection and the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "internal/interaction/gzip_compressor.h"
#include "mgr_fixture.h"
#include "pkg/common/thread_name.h"
#include "protocol/runtime/codec.h"

namespace pc::interaction::testing {
namespace {

using namespace std::chrono_literals;

// A push holding one message for conversation conv; the sequence also names the message, so 7
// gives client id c7.
protocol::sdkws::PushMessages PushOf(const std::string& conv, int64_t seq) {
  protocol::sdkws::MsgData msg;
  msg.ClientMsgID = "c" + std::to_string(seq);
  msg.TSeq = seq;
  protocol::sdkws::PullMsgs pull;
  pull.Msgs = std::vector<protocol::sdkws::MsgData>{msg};
  protocol::sdkws::PushMessages push;
  push.Msgs[conv] = pull;
  return push;
}

std::string Encoded(const protocol::sdkws::PushMessages& push) {
  auto bytes = protocol::Marshal(push);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or(std::string());
}

// Payloads handed to a registered handler, with the name of the thread that ran it.
struct PayloadLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::string>> calls;  // payload, thread name
  // The returned handler keeps a pointer to this log, so the log must outlive any task that may
  // still run it.
  LongConnMgr::PayloadHandler Handler() {
    return [this](std::string payload) {
      {
        std::lock_guard lock(mu);
        calls.emplace_back(std::move(payload), common::CurrentThreadName());
      }
      cv.notify_all();
    };
  }
  // The same for watermarks, whose arrivals are kept beside, in call order.
  std::vector<uint64_t> arrivals;
  LongConnMgr::WatermarkHandler WatermarkHandler() {
    return [this, record = Handler()](std::string payload, uint64_t arrival) {
      {
        // The arrival is stored before record adds the call, so once Wait(n) returns true there
        // are at least n arrivals too. Index i of both lists belongs to the same frame as long as
        // handler runs do not overlap.
        std::lock_guard lock(mu);
        arrivals.push_back(arrival);
      }
      record(std::move(payload));
    };
  }
  bool Wait(size_t n) {
    std::unique_lock lock(mu);
    return WaitGuarded(cv, lock, [&] { return calls.size() >= n; });
  }
};

class ReadPump : public ManagerFixture {};

TEST_F(ReadPump, HeartbeatPingsEveryPeriodOnlyWhileConnected) {
  Connect();
  EXPECT_EQ(conn->ReadLimit(), 1 << 20);
  const timer::TimePoint start = clock->Now();
  for (size_t beat = 1; beat <= 2; ++beat) {
    // Both timers must be set before the clock moves. Otherwise a tick set after the jump would
    // count its period from the later time and the ping would miss its expected moment.
    ASSERT_TRUE(clock->WaitForTimers(2));  // the heartbeat's tick and the read deadline
    clock->Advance(kPingPeriod.Get());
    ASSERT_TRUE(conn->WaitWrites(beat));
    auto ping = conn->Writes().back();
    EXPECT_EQ(ping.kind, PingMessage);
    EXPECT_FALSE(ping.data.empty());
    // The payload must be plain decimal digits: no sign, space or letter.
    EXPECT_EQ(ping.data.find_first_not_of("0123456789"), std::string::npos) << ping.data;
    EXPECT_EQ(ping.at - start, kPingPeriod.Get() * static_cast<int64_t>(beat));
    EXPECT_EQ(ping.writeDeadline - ping.at, kWriteWait.Get());
    // A pong moves the read deadline, so the idle connection stays up.
    conn->PushServerPong(ping.data);
    // Connecting leaves one read blocked and the handled pong leads to one more, hence beat + 1.
    // Waiting for it makes sure the new deadline is set before it is compared.
    ASSERT_TRUE(conn->WaitBlockedReads(beat + 1));
    EXPECT_EQ(conn->ReadDeadline(), clock->Now() + kPongWait.Get());
  }
  ASSERT_TRUE(logs->WaitFor("server Pong Message Received", 2));
  EXPECT_EQ(conn->Dials().size(), 1u);

  // In any other status no ping goes out.
  mgr->SetConnectionStatusOnLock(ConnStatusConnecting);
  const size_t writes = conn->Writes().size();
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(kPingPeriod.Get());
  ASSERT_TRUE(logs->WaitFor("ping Message failed, connection"));
  EXPECT_EQ(conn->Writes().size(), writes);
}

TEST_F(ReadPump, ASilentServerFailsTheReadAfterTheWaitAndTheClientRedialsAtOnce) {
  // With pings an hour apart, no heartbeat falls into the 50 s of this test, so the pong to the
  // server is the only write and only the read deadline can end the connection.
  timer::TimingConstant::Override quietHeartbeat(kPingPeriod, std::chrono::hours(1));
  Connect();
  const timer::TimePoint start = clock->Now();

  // A pong after 10 s and a server ping after 20 s each move the deadline 30 s on.
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(10s);
  conn->PushServerPong("p");
  ASSERT_TRUE(conn->WaitBlockedReads(2));
  clock->Advance(10s);
  conn->PushServerPing("srv-ping");
  ASSERT_TRUE(conn->WaitBlockedReads(3));
  // The pong at 10 s had set the deadline to 40 s, and the ping at 20 s moves it to 20 + 30 = 50
  // s.
  EXPECT_EQ(conn->ReadDeadline(), start + 50s);
  // The server's ping got its pong with the same data.
  ASSERT_EQ(conn->Writes().size(), 1u);
  EXPECT_EQ(conn->Writes()[0].kind, PongMessage);
  EXPECT_EQ(conn->Writes()[0].data, "srv-ping");

  clock->Advance(30s - 1ms);
  EXPECT_EQ(conn->Dials().size(), 1u);
  clock->Advance(1ms);
  ASSERT_TRUE(conn->WaitDials(2));
  // The dial carries the very time of the read failure, so no back-off wait came between them.
  EXPECT_EQ(conn->Dials()[1].at, start + 50s);
  ASSERT_TRUE(logs->WaitFor("readMessage err"));
  EXPECT_EQ(conn->Closes(), 1u);
}

TEST_F(ReadPump, FramesAreDispatchedByIdentifierAndReadingGoesOn) {
  PayloadLog notices;
  PayloadLog watermarks;
  mgr->SetPlatformNotifyHandlerOnLock(notices.Handler());
  mgr->SetSyncWatermarkHandlerOnLock(watermarks.WatermarkHandler());
  Connect();
  // Connecting puts a connSuccess command in the syncer's queue. It is taken out here so that the
  // next command read below is the push.
  auto connected = NextCmd();
  ASSERT_TRUE(connected);
  ASSERT_EQ(connected->Cmd, common::CmdConnSuccess);
  // Registers a waiter, and its key goes into reply so that this frame finds it. The stray frame
  // uses a key with no waiter.
  auto [key, answer] = mgr->Syncer().AddCh("u1");

  struct Case {
    std::string name;
    GeneralWsResp frame;
    std::string logged;  // a message the frame must produce
  };
  GeneralWsResp reply = Resp(ReqIdPullMsg, "page");
  reply.MsgIncr = key;
  GeneralWsResp stray = Resp(ReqIdMarkRead);
  stray.MsgIncr = "u1_gone";
  const std::vector<Case> cases = {
      {"push without a space", Resp(ReqIdPushMsg, Encoded(PushOf("c1", 1)), "   "), "2001 missing spaceId"},
      {"push that does not decode", Resp(ReqIdPushMsg, "\xff\xff\xff", "main"), "doWSPushMsg failed"},
      {"answer to a waiting request", reply, "recv msg"},
      {"answer nobody waits for", stray, "notifyResp failed"},
      {"notice without data", Resp(ReqIdPlatformNotify), "accountExtProp WS2006 frame received"},
      {"notice", Resp(ReqIdPlatformNotify, "ntf-bytes"), "accountExtProp WS2006 frame received"},
      {"watermark without data", Resp(ReqIdSyncWatermark), "recv msg"},
      {"watermark", Resp(ReqIdSyncWatermark, "wm-bytes"), "recv msg"},
      {"push", Resp(ReqIdPushMsg, Encoded(PushOf("c1", 7)), " s1 ", "op-push"), "recv push msg"},
  };
  size_t reads = conn->BlockedReads();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases expect the same text, such as recv msg, so each compares with the count from
    // before its own frame.
    const size_t seen = logs->Count(c.logged);
    conn->PushFrame(BinaryMessage, Frame(c.frame));
    // The next blocked read shows two things: the frame did not end the pump, and its dispatch on
    // the read pump is over, so the log can be counted without a further wait.
    ASSERT_TRUE(conn->WaitBlockedReads(++reads)) << "reading stopped";
    EXPECT_EQ(logs->Count(c.logged), seen + 1);
  }
  EXPECT_EQ(conn->Dials().size(), 1u);
  EXPECT_EQ(conn->Closes(), 0u);

  auto got = answer->Receive(nullptr, std::nullopt);
  ASSERT_EQ(got.outcome, RespChan::Outcome::Got);
  EXPECT_EQ(got.resp->Data, "page");

  // Handlers ran once each, with data only, on tasks of their own.
  ASSERT_TRUE(notices.Wait(1));
  ASSERT_TRUE(watermarks.Wait(1));
  // The frames without data left no entry here. The thread name is the engine's tag t1 with the
  // role behind it.
  EXPECT_EQ(notices.calls, (std::vector<std::pair<std::string, std::string>>{{"ntf-bytes", "t1-ntf"}}));
  EXPECT_EQ(watermarks.calls, (std::vector<std::pair<std::string, std::string>>{{"wm-bytes", "t1-wmark"}}));

  // Only the good push reached the syncer, bound to its trimmed space, under the frame's operation.
  auto pushed = NextCmd();
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->Cmd, common::CmdPushMsg);
  EXPECT_EQ(ccontext::BoundSpaceId(pushed->Ctx.get()), "s1");
  EXPECT_EQ(ccontext::OperationID(pushed->Ctx.get()), "op-push");
  auto* batch = pushed->Value.Get<protocol::sdkws::PushMessages>();
  ASSERT_NE(batch, nullptr);
  EXPECT_EQ(batch->Msgs.at("c1").GetMsgs().at(0).TSeq, 7);
  // An empty queue after one push shows that neither the push with a blank space nor the
  // undecodable one was posted.
  EXPECT_EQ(syncer->Size(), 0u);

  // The batcher's delivery worker carries the engine's name, and a sign-out ends it with the pumps.
  auto names = ThreadNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "t1-batch"), 1);
  signOut();
  conn->Shutdown();
  mgr->JoinPumps();
  for (const char* gone : {"t1-batch", "t1-rpump", "t1-hbeat"}) EXPECT_TRUE(WaitNoThreadNamed(gone)) << gone;
}

TEST_F(ReadPump, NoticesRunOnTheOwnersTasksAndAreDroppedOnceItRefuses) {
  std::mutex mu;
  std::vector<std::string> roles;
  bool open = true;
  // Replaces the fixture's manager with one whose payload tasks go to this owner function.
  // Returning true means the task was taken; false means refusal, and the pump then drops the
  // frame.
  mgr = LongConnMgr::NewLongConnMgr(
      signIn, syncer, nullptr,
      {.clock = clock,
       .conn = conn,
       .threadTag = "t1",
       .serverClock = &serverClock,
       .payloadTasks = [&](std::string_view role, std::function<void()> body) {
         {
           std::lock_guard lock(mu);
           if (!open) return false;
           roles.emplace_back(role);
         }
         // The body runs here on the calling thread, after the lock is released, so mu is not held
         // while the handler runs.
         body();
         return true;
       }});
  PayloadLog notices;
  PayloadLog watermarks;
  mgr->SetPlatformNotifyHandlerOnLock(notices.Handler());
  mgr->SetSyncWatermarkHandlerOnLock(watermarks.WatermarkHandler());
  Connect();
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdPlatformNotify, "n1")));
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdSyncWatermark, "w1")));
  ASSERT_TRUE(notices.Wait(1));
  ASSERT_TRUE(watermarks.Wait(1));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(roles, (std::vector<std::string>{"ntf", "wmark"}));
    open = false;
  }
  const size_t reads = conn->BlockedReads();
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdPlatformNotify, "n2")));
  ASSERT_TRUE(conn->WaitBlockedReads(reads + 1));
  EXPECT_EQ(logs->Count("server frame dropped, sign-in ending"), 1u);
  std::lock_guard lock(notices.mu);
  EXPECT_EQ(notices.calls.size(), 1u);
}

// The owner may start the frames' tasks in any order: each watermark still carries its place in
// read order, taken by the read pump.
TEST_F(ReadPump, WatermarksCarryTheirReadOrderWhateverOrderTheirTasksRunIn) {
  std::mutex mu;
  std::condition_variable started;
  std::vector<std::function<void()>> held;
  auto holdTasks = [&](std::string_view, std::function<void()> body) {
    {
      std::lock_guard lock(mu);
      held.push_back(std::move(body));
    }
    started.notify_all();
    return true;
  };
  auto heldTasks = [&](size_t n) {
    std::unique_lock lock(mu);
    EXPECT_TRUE(WaitGuarded(started, lock, [&] { return held.size() >= n; }));
    return std::exchange(held, {});
  };
  mgr = LongConnMgr::NewLongConnMgr(
      signIn, syncer, nullptr,
      {.clock = clock, .conn = conn, .threadTag = "t1", .serverClock = &serverClock, .payloadTasks = holdTasks});
  PayloadLog watermarks;
  mgr->SetSyncWatermarkHandlerOnLock(watermarks.WatermarkHandler());
  Connect();
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdSyncWatermark, "w1")));
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdSyncWatermark, "w2")));
  // Both frames have been read before either task runs. If the place were taken inside the task,
  // running w2 first would give it the lower number; taken at read time, w2 keeps the higher one.
  auto tasks = heldTasks(2);
  ASSERT_EQ(tasks.size(), 2u);
  tasks[1]();
  tasks[0]();
  ASSERT_TRUE(watermarks.Wait(2));
  {
    std::lock_guard lock(watermarks.mu);
    ASSERT_EQ(watermarks.calls.size(), 2u);
    EXPECT_EQ(watermarks.calls[0].first, "w2");
    EXPECT_EQ(watermarks.calls[1].first, "w1");
    EXPECT_GT(watermarks.arrivals[0], watermarks.arrivals[1]);
    EXPECT_GT(watermarks.arrivals[1], 0u);
  }
}

TEST_F(ReadPump, ANoticeWithoutAHandlerIsLoggedAndDropped) {
  Connect();
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdPlatformNotify, "x")));
  ASSERT_TRUE(conn->WaitBlockedReads(2));
  EXPECT_EQ(logs->Count("accountExtProp WS2006 handler not registered"), 1u);
}

TEST_F(ReadPump, AKickClosesTheBatcherReportsTheTrimmedReasonAndEndsThePump) {
  Connect();
  (void)NextCmd();  // connSuccess
  // Enough pushes to make the batcher hold the later ones for a merged batch.
  for (int64_t seq = 1; seq <= 25; ++seq) {
    conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdPushMsg, Encoded(PushOf("c1", seq)), "main")));
  }
  GeneralWsResp kick = Resp(ReqIdKicked);
  kick.ErrMsg = "  signed in on another device \n";
  conn->PushFrame(BinaryMessage, Frame(kick));
  // Each push is one message, and the kick comes behind them on the same connection, so the pump
  // has read the 25 before it ends.
  ASSERT_TRUE(logs->WaitFor("readPump closed"));

  ASSERT_TRUE(apiErr->WaitCodes(1));
  EXPECT_EQ(apiErr->Codes(), std::vector<std::string>{"1506 signed in on another device"});
  // Every push reached the syncer: what the batcher held was handed over when the kick closed it,
  // without any time passing.
  int64_t lastSeq = 0;
  size_t messages = 0;
  // Counts messages, not commands, because a merged batch carries several. Comparing each number
  // with lastSeq + 1 catches a lost, repeated or reordered message anywhere from 1 to 25.
  while (messages < 25) {
    auto cmd = NextCmd();
    ASSERT_TRUE(cmd);
    ASSERT_EQ(cmd->Cmd, common::CmdPushMsg);
    for (const auto& m : cmd->Value.Get<protocol::sdkws::PushMessages>()->Msgs.at("c1").GetMsgs()) {
      EXPECT_EQ(m.TSeq, lastSeq + 1);
      lastSeq = m.TSeq;
      ++messages;
    }
  }
  EXPECT_EQ(syncer->Size(), 0u);
  EXPECT_FALSE(mgr->PumpsStartedOnLock());
  EXPECT_EQ(mgr->GetConnectionStatusOnLock(), ConnStatusClosed);
  // A minute without a second dial: after a kick the client does not reconnect on its own.
  clock->Advance(1min);
  EXPECT_EQ(conn->Dials().size(), 1u);
}

TEST_F(ReadPump, ASignOutAnswerIsDeliveredAndEndsThePumpWithLoggedOut) {
  Connect();
  auto [key, answer] = mgr->Syncer().AddCh("u1");
  GeneralWsResp bye = Resp(ReqIdLogout);
  bye.MsgIncr = key;
  conn->PushFrame(BinaryMessage, Frame(bye));
  ASSERT_TRUE(logs->WaitFor("readPump closed"));
  // The closing log entry carries the error that ended the pump, here the logged-out code and not
  // a read failure.
  EXPECT_NE(logs->WithMessage("readPump closed").at(0).find("10101 User has logged out"), std::string::npos);
  // The frame that ends the pump is still passed to its waiter, so the caller that asked to sign
  // out gets an answer.
  EXPECT_EQ(answer->Receive(nullptr, std::nullopt).outcome, RespChan::Outcome::Got);
  EXPECT_FALSE(mgr->PumpsStartedOnLock());
  clock->Advance(1min);
  EXPECT_EQ(conn->Dials().size(), 1u);
}

// Frames this client cannot read, and failures that escape a turn of the pump, close the
// connection, count a failure and re-dial after the back-off wait instead of silencing it.
TEST_F(ReadPump, AnUnreadableFrameReconnectsAfterTheBackOff) {
  timer::TimingConstant::Override quietHeartbeat(kPingPeriod, std::chrono::hours(1));
  GzipCompressor gz;
  struct Case {
    std::string name;
    int kind;
    std::string data;
    std::string logged;
    bool throws = false;  // a failure escapes the turn instead (memory running out, a broken step)
  };
  const std::vector<Case> cases = {
      {"a failure escaping the turn", 0, "", "readPump panic", true},
      {"unknown identifier 2005", BinaryMessage, Frame(Resp(2005)), "bad frame, reconnecting"},
      {"text frame", TextMessage, "{\"hello\":1}", "bad frame, reconnecting"},
      {"not gzip", BinaryMessage, "plain bytes", "DeCompress failed"},
      {"gzip around garbage", BinaryMessage, gz.Compress("not an envelope").value(), "decodeBinaryWs err"},
  };
  Connect();
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const size_t seen = logs->Count(c.logged);
    if (c.throws) {
      conn->PushReadThrow();
    } else {
      conn->PushFrame(c.kind, c.data);
    }
    // One connection exists before the first case, and each case adds one close and one new dial.
    // For i = 0 there is 1 close, still 1 dial during the wait, and 2 blocked reads after the
    // reconnect.
    ASSERT_TRUE(conn->WaitCloses(i + 1));
    // The heartbeat's hourly tick is one timer; the second is the back-off wait. It must be set
    // before the clock moves, or the 1 s would pass without counting towards it and no dial would
    // follow.
    ASSERT_TRUE(clock->WaitForTimers(2)) << "no back-off wait";
    EXPECT_EQ(conn->Dials().size(), i + 1);
    // Each reconnect succeeded, so each wait is the first step again.
    clock->Advance(1s);
    ASSERT_TRUE(conn->WaitBlockedReads(i + 2));
    EXPECT_EQ(logs->Count(c.logged), seen + 1);
  }
  EXPECT_TRUE(mgr->PumpsStartedOnLock());
}

TEST_F(ReadPump, MergedBatchesCarryTheJoinedOperationIds) {
  struct Case {
    std::vector<std::string> ops;
    std::string want;  // empty: nothing posted
  };
  // One context keeps its own id, even an empty one. Two or more give Batch, followed by an
  // underscore and the non-empty ids joined with a dollar sign: a, empty, b becomes Batch_a$b, and
  // two empty ids leave just Batch.
  const std::vector<Case> cases = {
      {{}, ""},
      {{"a"}, "a"},
      {{""}, ""},
      {{"a", "", "b"}, "Batch_a$b"},
      {{"", ""}, "Batch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    std::vector<ccontext::ContextPtr> contexts;
    for (const auto& op : c.ops) {
      auto ctx = ccontext::WithBoundSpaceId(ccontext::Context::Background(), "main");
      contexts.push_back(op.empty() ? ctx : ccontext::WithOperationID(ctx, op));
    }
    LongConnMgrTestAccess::DoBatch(*mgr, contexts, PushOf("c1", 1));
    // The branch looks at ops and not at want, since a single context without an id also has an
    // empty want but does post a command.
    if (c.ops.empty()) {
      EXPECT_EQ(syncer->Size(), 0u);
      continue;
    }
    auto cmd = NextCmd();
    ASSERT_TRUE(cmd);
    EXPECT_EQ(ccontext::OperationID(cmd->Ctx.get()), c.want);
    EXPECT_EQ(ccontext::BoundSpaceId(cmd->Ctx.get()), "main");
  }
}

}  // namespace
}  // namespace pc::interaction::testing
