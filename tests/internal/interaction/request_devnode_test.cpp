// Requests end to end against the development node's long-connection listener, through the real
// TLS WebSocket connection, with the manager's waits on a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/platform/holders.h"
#include "pkg/api/records.h"
#include "protocol/msg/msg.h"
#include "request_fixture.h"
#include "tools/gzip/gzip.h"

namespace pc::interaction::testing {
namespace {

using namespace std::chrono_literals;
using devnode::AnswerStep;
using devnode::HandshakeStep;
using devnode::WssEvent;

// Reads an unsigned integer of the stream encoding at `pos`, moving `pos` past it.
uint64_t ReadUnsigned(std::string_view s, size_t& pos) {
  // A first byte below 128 is the value itself. Otherwise 256 minus that byte is the number of
  // bytes that follow, highest first: FE 01 2C means 2 bytes and the value 300. at() throws
  // std::out_of_range when the data ends too early.
  const auto first = static_cast<uint8_t>(s.at(pos++));
  if (first < 128) return first;
  uint64_t v = 0;
  for (int n = 256 - first; n > 0; --n) v = (v << 8) | static_cast<uint8_t>(s.at(pos++));
  return v;
}

// The field number of the second field written in the request value: the request identifier is
// field 0, so 2 means the token (field 1) was left out.
int SecondFieldOfValue(const std::string& frame) {
  auto stream = gzip::Gunzip(frame, {.limit = 1 << 20});
  if (!stream) return -1;
  // The bytes before the value are skipped by a fixed count, so a change to the envelope's fields
  // that alters their length must be matched here, or the reads below begin at the wrong place.
  constexpr size_t kDescriptionBytes = 114;
  size_t pos = kDescriptionBytes;
  ReadUnsigned(*stream, pos);                        // message length
  // Signed numbers are stored doubled when not negative, so 64 appears as 128. Another number here
  // means that the position does not point at the request value, and -1 is returned.
  if (ReadUnsigned(*stream, pos) != 128) return -1;  // type number 64, signed
  // Fields are written as the distance from the field before, counting from -1, and omitted fields
  // leave a larger step. The identifier at field 0 has distance 1; a following 2 gives field 2,
  // while a written token would give 1.
  int field = -1 + static_cast<int>(ReadUnsigned(*stream, pos));
  if (field != 0) return -1;
  ReadUnsigned(*stream, pos);  // the identifier
  return field + static_cast<int>(ReadUnsigned(*stream, pos));
}

class Requests : public DevNodeRequests {};

TEST_F(Requests, EachIdentifierGoesOutThroughItsSenderWithTheEnvelopeOfTheCaller) {
  Connect();
  struct Case {
    const char* name;
    int64_t id;
    // The bound space wins over the configured one: s-bound against main sends s-bound, an empty
    // bound space falls back to main, and with both empty the envelope's space is empty.
    std::string bound;        // space bound to the caller's context
    std::string configSpace;  // space of the sign-in configuration
    std::string wantSpace;
    std::function<errs::Error(const ccontext::ContextPtr&)> call;
  } cases[] = {
      {"message send, binary", ReqIdSendMsg, "", "main", "main",
       [this](const ccontext::ContextPtr& ctx) -> errs::Error {
         protocol::msg::SendMsgResp resp;
         if (auto err = SendReqWaitResp(mgr, ctx, Msg("c-e2e"), ReqIdSendMsg, resp)) return err;
         if (resp.ClientMsgID != "c-e2e" || resp.ServerMsgID.empty()) return errs::New("unexpected send answer");
         return nullptr;
       }},
      {"history pull, JSON of an engine record", ReqIdPullMsg, "s-bound", "main", "s-bound",
       [this](const ccontext::ContextPtr& ctx) -> errs::Error {
         api::PullMsgResultReq req;
         req.convId = "si_u1_u2";
         req.convType = 1;
         req.wantUi = 20;
         api::PullMsgResultResp resp;
         resp.curSeq = -7;
         if (auto err = SendJSONReqWaitResp(mgr, ctx, req, ReqIdPullMsg, &resp)) return err;
         if (resp.curSeq == -7) return errs::New("the answer was not read");
         return nullptr;
       }},
      {"mark read, JSON, no space configured", ReqIdMarkRead, "", "", "",
       [this](const ccontext::ContextPtr& ctx) -> errs::Error {
         MarkReadReq req{"main", "si_u1_u2", 1, {3, 4}};
         MarkReadResp resp;
         if (auto err = SendJSONReqWaitResp(mgr, ctx, req, ReqIdMarkRead, &resp)) return err;
         return resp.ok ? nullptr : errs::New("mark read not ok");
       }},
      {"background report, binary, bound space wins", ReqIdSetBackground, "s-2", "main", "s-2",
       [this](const ccontext::ContextPtr& ctx) -> errs::Error {
         protocol::sdkws::SetAppBackgroundStatusReq req;
         req.UserID = "u1";
         req.IsBackground = true;
         protocol::sdkws::SetAppBackgroundStatusResp resp;
         return SendReqWaitResp(mgr, ctx, req, ReqIdSetBackground, resp);
       }},
  };
  size_t frames = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager stays the same across the cases, so the configured space must be read for each
    // request and not kept from the connect.
    config->SetSpaceId(c.configSpace);
    const std::string op = std::string("op-") + std::to_string(c.id);
    EXPECT_EQ(errs::Text(c.call(Ctx(op, nullptr, c.bound))), "");
    ASSERT_TRUE(WaitFrames(++frames));
    const auto f = wss->log().Frames().back();
    ASSERT_TRUE(f.req) << f.error;
    EXPECT_EQ(f.req->ReqIdentifier, c.id);
    EXPECT_EQ(f.req->SendID, "u1");
    EXPECT_EQ(f.req->OperationID, op);
    EXPECT_EQ(f.req->SpaceId, c.wantSpace);
    EXPECT_TRUE(f.req->Token.empty());
    // The decoded token is empty whether the field was written empty or left out; only the raw
    // bytes tell the two apart.
    EXPECT_EQ(SecondFieldOfValue(f.raw), 2) << "the token field is written";
    const std::string& key = f.req->MsgIncr;
    // The key is the user id, an underscore and at least one digit: u1_ is three characters long,
    // so the size must be above 3 and the digit check starts at index 3.
    EXPECT_TRUE(key.starts_with("u1_") && key.size() > 3 && key.find_first_not_of("0123456789", 3) == std::string::npos)
        << key;
  }
  // Every key is gone once its answer came.
  EXPECT_EQ(mgr->Syncer().Pending(), 0u);
}

TEST_F(Requests, JsonPayloadsAreTheRecordsJsonTexts) {
  Connect();
  api::PullMsgResultReq pull;
  pull.convId = "si_u1_u2";
  pull.wantUi = 5;
  ASSERT_EQ(errs::Text(SendJSONReqWaitResp(mgr, Ctx("op-pull"), pull, ReqIdPullMsg)), "");
  // A generated record travels in its field-name JSON form.
  protocol::sdkws::SetAppBackgroundStatusReq generated;
  generated.UserID = "u1";
  ASSERT_EQ(errs::Text(SendJSONReqWaitResp(mgr, Ctx("op-gen"), generated, ReqIdSetBackground)), "");
  ASSERT_TRUE(WaitFrames(2));
  const auto frames = wss->log().Frames();
  EXPECT_EQ(frames[0].req->Data, jsonx::Write(pull));
  EXPECT_EQ(frames[1].req->Data, protocol::MarshalJSON(generated).value());
}

TEST_F(Requests, OnlyOneRequestIsInFlightUntilItsAnswerOrTheAnswerWait) {
  // One Never is scripted, so it meets r1, the first request to arrive; r2 and r3 get the node's
  // usual answer.
  wss->answers().Script(ReqIdSetBackground, {AnswerStep::Never()});
  // All three wait in the queue before the pump starts.
  auto& unanswered = SetBackground(Ctx("r1"));
  // Each call is started in the background. Waiting for its entry before starting the next fixes
  // the queue order as r1, r2, r3.
  ASSERT_TRUE(WaitQueuedOne());
  auto& second = SetBackground(Ctx("r2"));
  ASSERT_TRUE(WaitQueuedOne());
  auto& third = SetBackground(Ctx("r3"));
  ASSERT_TRUE(WaitQueuedOne());
  Connect();
  // The pump may already be pausing between attempts on the fake clock when the connection comes
  // up, so time has to be moved until r1 is written.
  ASSERT_TRUE(
      PassRetryPausesUntil([&] { return logs->Count("writePump message written, waiting for its answer") > 0; }));
  ASSERT_TRUE(WaitFrames(1));
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"r1"}));

  ASSERT_TRUE(WaitForAnswerWait());
  // The node stamps its events in real time, not on the fake clock, so the moment before the
  // time-out is taken from the steady clock to be comparable.
  const auto beforeTimeout = std::chrono::steady_clock::now();
  // The answer wait is 10 s: at 9999 ms the caller is still waiting, and the last millisecond
  // gives it 10001 and frees the pump for r2.
  clock->Advance(9999ms);
  EXPECT_FALSE(unanswered.Done());
  clock->Advance(1ms);
  ASSERT_TRUE(unanswered.Wait());
  EXPECT_EQ(unanswered.Code(), 10001);
  ASSERT_TRUE(second.Wait());
  ASSERT_TRUE(third.Wait());
  EXPECT_EQ(second.Code(), 0);
  EXPECT_EQ(third.Code(), 0);

  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"r1", "r2", "r3"}));
  ASSERT_TRUE(wss->log().WaitForEvents(WssEvent::FrameOut, 2));
  const auto in = wss->log().Events(WssEvent::FrameIn);
  const auto out = wss->log().Events(WssEvent::FrameOut);
  ASSERT_EQ(in.size(), 3u);
  ASSERT_EQ(out.size(), 2u);
  // The second request left only after the wait for the first ran out, the third only after the
  // second was answered.
  EXPECT_GT(in[1].at, beforeTimeout);
  // r1 got no answer, so out[0] is the answer to r2. The third frame in must come after it.
  EXPECT_GT(in[2].at, out[0].at);
}

TEST_F(Requests, AnswersThatNobodyWaitsForHoldNothingUp) {
  struct Case {
    const char* name;
    AnswerStep first;
    // A duplicate includes the proper answer, so the first caller succeeds and only the extra copy
    // is dropped. An answer under a foreign key replaces the proper one, so its caller runs into
    // the 10 s wait.
    bool firstTimesOut;
  } cases[] = {
      {"a duplicated answer", AnswerStep::Duplicate(), false},
      {"an answer under an unknown key", AnswerStep::UnknownKey("u1_0"), true},
  };
  Connect();
  size_t frames = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t dropped = logs->Count("notifyResp failed");
    wss->answers().Script(ReqIdSetBackground, {c.first});
    auto& first = SetBackground(Ctx(std::string(c.name) + " 1"));
    ASSERT_TRUE(WaitFrames(++frames));
    ASSERT_TRUE(logs->WaitFor("notifyResp failed", dropped + 1));
    if (c.firstTimesOut) {
      ASSERT_TRUE(WaitForAnswerWait());
      clock->Advance(10s);
    }
    ASSERT_TRUE(first.Wait());
    EXPECT_EQ(first.Code(), c.firstTimesOut ? 10001 : 0);
    // The next request goes out and is answered with the clock standing still.
    auto& next = SetBackground(Ctx(std::string(c.name) + " 2"));
    ASSERT_TRUE(WaitFrames(++frames));
    ASSERT_TRUE(next.Wait());
    EXPECT_EQ(next.Code(), 0);
  }
}

TEST_F(Requests, AnswerCodesAndPayloadsReachTheCallerAsTheErrorTableSays) {
  int versionNotes = 0;
  // The hook stays set until it is replaced and refers to a local variable, so it is removed at
  // the end. An ASSERT inside the loop would return before that and leave the hook referring to a
  // variable that is gone.
  platform::SetAppVersionUnavailableHook([&] { ++versionNotes; });
  struct Case {
    const char* name;
    int64_t id;
    AnswerStep answer;
    int64_t wantCode;
    std::string wantMsg;
    int wantVersionNotes;
  } cases[] = {
      {"a server code comes back with its text", ReqIdSetBackground, AnswerStep::Error(1504, "denied"), 1504, "denied",
       0},
      {"2001 also reports the version as unavailable", ReqIdSetBackground,
       AnswerStep::Error(2001, "version not served"), 2001, "version not served", 1},
      {"undecodable binary data", ReqIdSetBackground,
       [] {
         AnswerStep s;
         s.data = std::string("\xff\xff", 2);
         return s;
       }(),
       10002, "Invalid input arguments", 0},
      {"undecodable JSON data", ReqIdPullMsg,
       [] {
         AnswerStep s;
         s.data = std::string("not json");
         return s;
       }(),
       10002, "Invalid input arguments", 0},
      {"empty JSON data leaves the target as it was", ReqIdPullMsg,
       [] {
         AnswerStep s;
         s.data = std::string();
         return s;
       }(),
       0, "", 0},
  };
  Connect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    versionNotes = 0;
    wss->answers().Script(c.id, {c.answer});
    errs::Error err;
    if (c.id == ReqIdPullMsg) {
      api::PullMsgResultResp resp;
      resp.curSeq = 42;
      err = SendJSONReqWaitResp(mgr, Ctx("op"), api::PullMsgResultReq{}, ReqIdPullMsg, &resp);
      if (!err) {
        EXPECT_EQ(resp.curSeq, 42);
      }
    } else {
      protocol::sdkws::SetAppBackgroundStatusResp resp;
      err = SendReqWaitResp(mgr, Ctx("op"), protocol::sdkws::SetAppBackgroundStatusReq{}, ReqIdSetBackground, resp);
    }
    auto coded = errs::AsCodeError(err);
    EXPECT_EQ(coded ? coded->Code() : 0, c.wantCode) << errs::Text(err);
    EXPECT_EQ(coded ? coded->Msg() : "", c.wantMsg);
    EXPECT_EQ(versionNotes, c.wantVersionNotes);
  }
  platform::SetAppVersionUnavailableHook({});
}

TEST_F(Requests, AJsonRequestWithoutTargetSucceedsOnCodeZeroWhateverTheData) {
  Connect();
  AnswerStep garbage;
  garbage.data = std::string("not json at all");
  // The scripted answers are used in order: the first call gets the garbage with code 0 and the
  // second gets 1504, which shows that an error code still counts when no target is given.
  wss->answers().Script(ReqIdMarkRead, {garbage, AnswerStep::Error(1504, "denied")});
  EXPECT_EQ(errs::Text(SendJSONReqWaitResp(mgr, Ctx("op-1"), MarkReadReq{}, ReqIdMarkRead)), "");
  auto coded = errs::AsCodeError(SendJSONReqWaitResp(mgr, Ctx("op-2"), MarkReadReq{}, ReqIdMarkRead));
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->Code(), 1504);
}

TEST_F(Requests, ARequestThatCannotBeEncodedFailsWithoutAFrame) {
  Connect();
  // The byte FF is not valid anywhere in UTF-8, so the message cannot be encoded. The length 10
  // counts it as one byte between the two hyphens.
  auto msg = Msg(std::string("bad-\xff-utf8", 10));
  protocol::msg::SendMsgResp resp;
  auto coded = errs::AsCodeError(SendReqWaitResp(mgr, Ctx("op-bad"), msg, ReqIdSendMsg, resp));
  ASSERT_TRUE(coded);
  EXPECT_EQ(coded->Code(), 10002);
  // The next request is the first frame the node sees.
  EXPECT_EQ(SetBackground(Ctx("op-next")).Wait(), true);
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"op-next"}));
}

// ---- lanes ------------------------------------------------------------------------------------------

class Lanes : public DevNodeRequests {
 protected:
  // Sends of lane 1 numbered `seqs`, queued one after another, each answered at once.
  void Queue(std::initializer_list<int64_t> seqs) {
    for (int64_t s : seqs) {
      // The operation id names the lane and number, which is how OpsSeen shows the order of
      // writing. Waiting after each send keeps the arrival order equal to the order of seqs.
      SendMsg(Ctx("L1#" + std::to_string(s), Text(s)), Msg("c" + std::to_string(s)));
      ASSERT_TRUE(WaitQueuedOne());
    }
  }
  // Waits until the pump holds `n` entries in all.
  bool WaitHeld(size_t n) {
    return Pulse::Get()->WaitUntil([&] { return logs->Count("writePump hold message") >= n; });
  }
};

TEST_F(Lanes, HeldSendsGoOutInOrderWhenTheGapFillsWithinTheWait) {
  Connect();
  Queue({1, 3, 4});
  ASSERT_TRUE(WaitHeld(2));
  // The pump has to have set its gap timer before the clock moves; otherwise the 2999 ms would not
  // be counted against the wait.
  ASSERT_TRUE(WaitForGapWait());
  clock->Advance(2999ms);
  Queue({2});
  ASSERT_TRUE(WaitFrames(4));
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"L1#1", "L1#2", "L1#3", "L1#4"}));
}

TEST_F(Lanes, AGapIsGivenUpAfterTheWaitAndALateSendGoesOutAtOnce) {
  Connect();
  Queue({1, 3, 4});
  ASSERT_TRUE(WaitHeld(2));
  ASSERT_TRUE(WaitFrames(1));
  ASSERT_TRUE(WaitForGapWait());
  // Giving up 2 makes 3 the next number, and 4 follows directly, so a single time-out lets both go
  // as the second and third frames.
  clock->Advance(3s);
  ASSERT_TRUE(WaitFrames(3));
  Queue({2});
  ASSERT_TRUE(WaitFrames(4));
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"L1#1", "L1#3", "L1#4", "L1#2"}));
}

TEST_F(Lanes, OneTimeOutWritesTheNextHeldSendAndWaitsAgainForTheNextGap) {
  Connect();
  Queue({1, 3, 6});
  ASSERT_TRUE(WaitHeld(2));
  ASSERT_TRUE(WaitForGapWait());
  clock->Advance(3s);
  ASSERT_TRUE(WaitFrames(2));
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"L1#1", "L1#3"}));
  // 6 waits a full new gap time for 4; unordered requests pass meanwhile.
  SetBackground(Ctx("unordered"));
  ASSERT_TRUE(WaitQueuedOne());
  SendMsg(Ctx("L2-unordered", std::make_shared<const ccontext::SendOrderInfo>(
                                  ccontext::SendOrderInfo{ccontext::SendOrderLane::Media, false, 0, {}})));
  ASSERT_TRUE(WaitQueuedOne());
  ASSERT_TRUE(WaitFrames(4));
  // Only 6 is left, waiting for 4. The two unordered frames must not have restarted or shortened
  // its wait: nothing leaves at 2999 ms, and 6 leaves 1 ms later.
  clock->Advance(2999ms);
  EXPECT_EQ(OpsSeen().size(), 4u);
  clock->Advance(1ms);
  ASSERT_TRUE(WaitFrames(5));
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"L1#1", "L1#3", "unordered", "L2-unordered", "L1#6"}));
}

// ---- callers that give up ---------------------------------------------------------------------------

TEST_F(Requests, ARequestWhoseCallerGaveUpIsNeverWritten) {
  Connect();
  // An unanswered request keeps the pump busy, so the following two are sure to be still in the
  // queue when one of them is given up.
  wss->answers().Script(ReqIdSetBackground, {AnswerStep::Never()});
  auto& blocking = SetBackground(Ctx("blocking"));
  ASSERT_TRUE(WaitFrames(1));
  auto [c, giveUp] = ccontext::WithCancel(callers);
  auto& abandoned = SetBackground(Ctx("abandoned", nullptr, {}, c));
  // The count takes in entries already taken by the pump: blocking is the first, abandoned the
  // second.
  ASSERT_TRUE(WaitQueued(2));
  auto& after = SetBackground(Ctx("after"));
  ASSERT_TRUE(WaitQueued(3));
  ASSERT_TRUE(WaitForAnswerWait());
  giveUp();
  // The caller returns with 10003 at once, while its entry is still queued. The pump finds it only
  // after the 10 s wait for blocking is over, and skips it then.
  ASSERT_TRUE(abandoned.Wait());
  EXPECT_EQ(abandoned.Code(), 10003);
  clock->Advance(10s);
  ASSERT_TRUE(blocking.Wait());
  ASSERT_TRUE(after.Wait());
  EXPECT_EQ(after.Code(), 0);
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"blocking", "after"}));
  EXPECT_EQ(logs->Count("writePump skip message, its caller has given up"), 1u);
}

TEST_F(Lanes, AnAbandonedSendCountsAsWrittenSoTheLaneDoesNotWaitForIt) {
  Connect();
  wss->answers().Script(ReqIdSendMsg, {AnswerStep::Never()});
  Queue({1});
  ASSERT_TRUE(WaitFrames(1));
  ASSERT_TRUE(WaitForAnswerWait());
  auto [c, giveUp] = ccontext::WithCancel(callers);
  auto& abandoned = SendMsg(Ctx("L1#2", Text(2), {}, c), Msg("c2"));
  ASSERT_TRUE(WaitQueuedOne());
  // 3 enters the queue behind 2 while the pump still waits for the answer to 1. When that wait
  // ends, the pump meets the abandoned 2 first, moves the lane on to 3, and so has no need to hold
  // it.
  Queue({3});
  giveUp();
  ASSERT_TRUE(abandoned.Wait());
  clock->Advance(10s);
  // 3 follows at once: no gap wait for the skipped 2.
  ASSERT_TRUE(WaitFrames(2));
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"L1#1", "L1#3"}));
  EXPECT_EQ(logs->Count("writePump hold message"), 0u);
}

TEST_F(Requests, RequestsWaitInTheQueueBeforeThePumpAndTheEleventhWaitsForRoomOrItsContext) {
  std::vector<AsyncCall*> first;
  // The ten are started without waiting in between, so their order among themselves is open; the
  // test compares only their number and the place of the eleventh.
  for (int i = 0; i < 10; ++i) first.push_back(&SetBackground(Ctx("q" + std::to_string(i))));
  ASSERT_TRUE(WaitQueued(10));
  EXPECT_EQ(WritePumpTestAccess::Queue(*mgr).Size(), 10u);

  auto [c, giveUp] = ccontext::WithCancel(callers);
  auto& leaving = SetBackground(Ctx("leaving", nullptr, {}, c));
  ASSERT_TRUE(logs->WaitFor("send channel full, waiting for room"));
  giveUp();
  ASSERT_TRUE(leaving.Wait());
  EXPECT_EQ(leaving.Code(), 10003);
  EXPECT_EQ(WritePumpTestAccess::Queue(*mgr).Size(), 10u);

  auto& eleventh = SetBackground(Ctx("eleventh"));
  ASSERT_TRUE(logs->WaitFor("send channel full, waiting for room", 2));
  EXPECT_EQ(WritePumpTestAccess::Queue(*mgr).Size(), 10u);
  Connect();
  ASSERT_TRUE(PassRetryPausesUntil([&] { return eleventh.Done(); }));
  EXPECT_EQ(eleventh.Code(), 0);
  for (auto* call : first) {
    ASSERT_TRUE(call->Wait());
    EXPECT_EQ(call->Code(), 0);
  }
  auto ops = OpsSeen();
  ASSERT_EQ(ops.size(), 11u);
  // The eleventh could enter only after the pump had taken one out, so it is written behind the
  // ten.
  EXPECT_EQ(ops.back(), "eleventh");
}

// ---- the connection going away ----------------------------------------------------------------------

TEST_F(Requests, ASendWhileConnectingFailsAtOnceWithoutAFrame) {
  wss->ScriptHandshakes({HandshakeStep::Hang()});
  mgr->Run(signIn, fg);
  ASSERT_TRUE(wss->log().WaitForHandshakes(1));
  auto& send = SendMsg(Ctx("op-send"));
  ASSERT_TRUE(send.Wait());
  EXPECT_EQ(send.Code(), 10000);
  EXPECT_EQ(mgr->GetConnectionStatusOnLock(), ConnStatusConnecting);
  EXPECT_TRUE(wss->log().Frames().empty());
}

TEST_F(Requests, AfterADropOtherRequestsAreRetriedUntilTheConnectionIsBackWhileSendsFailAtOnce) {
  Connect();
  const uint64_t firstConn = wss->OpenConnections().back();
  // The node drops the connection at the next request and takes no new ones for a while.
  ASSERT_TRUE(wss->SetPortClosed(true));
  wss->answers().DropAtRequest(1);
  auto& dropped = SetBackground(Ctx("dropped"));
  ASSERT_TRUE(wss->log().WaitForEvents(WssEvent::Dropped, 1));
  // Its answer can no longer come: it fails as unanswered as soon as the connection is seen closed,
  // without waiting out the answer wait (the clock does not move).
  ASSERT_TRUE(dropped.Wait());
  EXPECT_EQ(dropped.Code(), 10001);
  EXPECT_FALSE(mgr->IsConnectedOnLock());

  // A message send fails at once while the connection is down.
  auto& send = SendMsg(Ctx("send-while-down"));
  ASSERT_TRUE(send.Wait());
  EXPECT_EQ(send.Code(), 10000);

  // A pull keeps trying and goes out once the node takes connections again. The pause between
  // attempts is moved off the back-off steps (1, 2, 4, ... s) so that its due time tells it apart
  // from the read pump's back-off.
  timer::TimingConstant::Override pause{kWriteRetryWait, 1500ms};
  auto& pull =
      Start([this] { return SendJSONReqWaitResp(mgr, Ctx("pull-after-drop"), api::PullMsgResultReq{}, ReqIdPullMsg); });
  for (int step = 0; step < 200 && !pull.Done(); ++step) {
    // Time moves only once both pumps are parked on the clock: the write pump in its pause after a
    // failed attempt, the read pump in its back-off (or connected again).
    ASSERT_TRUE(Pulse::Get()->WaitUntil([&] {
      const auto now = clock->Now();
      // A timer due exactly 1.5 s from now is the write pump's fresh pause. While the connection
      // is down, a second timer within 16 s is the read pump's back-off. Advancing before both are
      // set would let one of them miss the step.
      return pull.Done() || (clock->PendingAt(now + kWriteRetryWait.Get()) > 0 &&
                             (mgr->IsConnectedOnLock() || clock->PendingDueBy(now + 16s) >= 2));
    }));
    if (pull.Done()) break;
    // Steps 0, 1 and 2 each begin in the pause after a failed attempt, so at least three attempts
    // have failed when the port opens, as the count of errors below expects.
    if (step == 2) {
      ASSERT_TRUE(wss->SetPortClosed(false));
    }
    clock->Advance(kWriteRetryWait.Get());
  }
  ASSERT_TRUE(pull.Wait());
  EXPECT_EQ(pull.Code(), 0) << pull.Text();
  EXPECT_GE(logs->Count("send binary message error"), 3u);
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"dropped", "pull-after-drop"}));
  EXPECT_NE(wss->log().Frames().back().conn, firstConn);
}

// ---- the end of the pump ----------------------------------------------------------------------------

TEST_F(Requests, AClosedSendQueueEndsThePumpWithACloseFrameAndLaterRequestsFail) {
  Connect();
  ASSERT_EQ(SetBackground(Ctx("before")).Wait(), true);
  // Closes the queue itself while the sign-in and the connection go on, so the close frame comes
  // from the pump's reaction to the closed queue.
  WritePumpTestAccess::Queue(*mgr).Close();
  ASSERT_TRUE(wss->log().WaitForEvents(WssEvent::CloseIn, 1));
  ASSERT_TRUE(logs->WaitFor("writePump closed"));
  auto& after = SetBackground(Ctx("after"));
  ASSERT_TRUE(after.Wait());
  EXPECT_TRUE(errs::Is(after.Result(), ErrSendChanClosed())) << after.Text();
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"before"}));
}

TEST_F(Requests, SignOutEndsThePumpReleasesEveryCallerAndLaterRequestsFail) {
  Connect();
  // Number 2 arrives while the lane expects 1, so the pump holds it. Together with the unanswered
  // request and the one behind it, there is a caller at each stage: held, written and still
  // queued.
  auto& held = SendMsg(Ctx("held", Text(2)));
  ASSERT_TRUE(Pulse::Get()->WaitUntil([&] { return logs->Count("writePump hold message") == 1; }));
  wss->answers().Script(ReqIdSetBackground, {AnswerStep::Never()});
  auto& inFlight = SetBackground(Ctx("in flight"));
  ASSERT_TRUE(WaitFrames(1));
  auto& queued = SetBackground(Ctx("queued"));
  ASSERT_TRUE(WaitQueued(3));
  signOut();
  ASSERT_TRUE(logs->WaitFor("writePump done, sdk logout....."));
  for (auto* call : {&inFlight, &queued, &held}) ASSERT_TRUE(call->Wait());
  // The written request ends with code 10000, while the two that were never written have their
  // answer queues closed and get ErrResponseChanClosed.
  EXPECT_EQ(inFlight.Code(), 10000);
  EXPECT_TRUE(errs::Is(queued.Result(), ErrResponseChanClosed())) << queued.Text();
  EXPECT_TRUE(errs::Is(held.Result(), ErrResponseChanClosed())) << held.Text();
  auto& later = SetBackground(Ctx("later"));
  ASSERT_TRUE(later.Wait());
  EXPECT_TRUE(errs::Is(later.Result(), ErrSendChanClosed())) << later.Text();
  EXPECT_EQ(OpsSeen(), (std::vector<std::string>{"in flight"}));
}

}  // namespace
}  // namespace pc::interaction::testing
