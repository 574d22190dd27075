// The manager's connect step, failures and back-off, and its pump and status control, on the
// scripted connection and the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "compat/platform/holders.h"
#include "compat/platform/query.h"
#include "internal/interaction/ws_url.h"
#include "mgr_fixture.h"
#include "pkg/timer/timing_constant.h"

namespace pc::interaction::testing {
namespace {

using namespace std::chrono_literals;

// Tests of connecting, failing and backing off. They rely on two timers being on the clock during
// a back-off: the heartbeat's, an hour away and so never reached, and the read pump's own.
class ConnectStep : public ManagerFixture {
 protected:
  // Keeps the heartbeat's timer out of the way while a test counts the back-off timer.
  timer::TimingConstant::Override quietHeartbeat{kPingPeriod, std::chrono::hours(1)};

  // Waits until the read pump sleeps out a back-off, then lets `wait` pass.
  void PassBackOff(timer::Duration wait) {
    // Advancing before the back-off timer exists would not shorten it, as the wait would then
    // start from the later time. A failed ASSERT leaves only this helper, not the test that called
    // it.
    ASSERT_TRUE(clock->WaitForTimers(2)) << "the read pump never began its back-off wait";
    clock->Advance(wait);
  }
};

// Reads the keys from the text itself, so their order and any repeats survive: "h?aid=1&bg=2"
// gives aid, bg. The url must hold a question mark; without one find returns npos, adding 1 wraps
// to 0, and the whole text is taken as the query.
std::vector<std::string> QueryKeysInOrder(const std::string& url) {
  std::vector<std::string> keys;
  std::string query = url.substr(url.find('?') + 1);
  size_t start = 0;
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    keys.push_back(pair.substr(0, pair.find('=')));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  return keys;
}

TEST_F(ConnectStep, HandshakeQueryCarriesIdentitySignInAndClockKeysInByteOrder) {
  // The fake clock stands still unless it is advanced, so the time read here is also the one that
  // cSendMs gets during the dial.
  const int64_t wallMs = timeutil::UnixMilli(clock->WallNow());
  mgr->SetBackgroundOnLock(true);
  Connect();
  const std::string url = conn->Dials().at(0).url;

  auto parsed = ParseWsURL(url);
  ASSERT_TRUE(parsed) << url;
  EXPECT_EQ(parsed->host, "node.test");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->path, "/msg_gateway");
  const platform::Query want = {
      {"keep", "1"},  {"zz", "9"},       {"pid", "5"},   {"did", "dev-1"},   {"apv", "1.2.3"},
      {"sdk", "3.8.0"}, {"osv", "14.1"}, {"dnm", "mac"}, {"dmd", "m1"},      {"pdi", "prod1"},
      {"atk", std::string(kToken)},      {"aid", "u1"},  {"bg", "true"},     {"cmp", "gzip"},
      {"cSendMs", std::to_string(wallMs)}};
  for (const auto& [k, v] : want) EXPECT_EQ(parsed->query[k], v) << k;
  // The operation identifier of the attempt.
  const std::string tid = parsed->query["tid"];
  // The value of tid is not known beforehand, so only its form is checked: digits and nothing
  // else.
  ASSERT_FALSE(tid.empty());
  EXPECT_EQ(tid.find_first_not_of("0123456789"), std::string::npos);

  auto keys = QueryKeysInOrder(url);
  // std::string compares bytes, so capitals come before small letters and cSendMs belongs ahead of
  // cmp.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << url;
  // The log shows the address with the token masked.
  ASSERT_TRUE(logs->WaitFor("conn start"));
  EXPECT_NE(logs->WithMessage("conn start").at(0).find("atk=***"), std::string::npos);
}

TEST_F(ConnectStep, ConnectEventsTheSyncerNoticeAndAStreakResetBySuccess) {
  conn->ScriptDial(FakeLongConn::Fail("connection refused"));
  conn->ScriptDial(FakeLongConn::Fail("connection refused"));
  conn->ScriptDial(FakeLongConn::Accept());
  mgr->Run(signIn, fg);
  PassBackOff(1s);
  PassBackOff(2s);
  // A read that waits for the server shows that the whole connect step is over, so the events can
  // be taken without a race.
  ASSERT_TRUE(conn->WaitBlockedReads(1));
  EXPECT_EQ(listener->Take(), (std::vector<std::string>{"OnConnecting", "OnConnectFailed 10000 connection refused",
                                                        "OnConnecting", "OnConnectFailed 10000 connection refused",
                                                        "OnConnecting", "OnConnectSuccess"}));
  EXPECT_TRUE(mgr->IsConnectedOnLock());
  auto cmd = NextCmd();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->Cmd, common::CmdConnSuccess);
  // The manager's context now names the connection.
  ASSERT_TRUE(logs->WaitFor("long conn establish success"));
  const ConnContext* named = GetConnContext(LongConnMgrTestAccess::ManagerCtx(*mgr).get());
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Value("remoteAddr"), conn->LocalAddr());
  EXPECT_EQ(named->Value("other"), "");

  // Two more failures stay below the streak's threshold only if the success reset it.
  conn->ScriptDial(FakeLongConn::Fail("connection refused"));
  // The failing script is queued before the read error, because the pump re-dials at once and
  // would find an empty queue, which means an accepted dial.
  conn->PushReadError("websocket: close 1006 (abnormal closure)");
  ASSERT_TRUE(conn->WaitDials(4));  // a failed read re-dials at once
  PassBackOff(1s);                  // and the back-off starts over at 1 s
  ASSERT_TRUE(conn->WaitDials(5));
  ASSERT_TRUE(conn->WaitBlockedReads(2));
  EXPECT_EQ(listener->Take(), (std::vector<std::string>{"OnConnecting", "OnConnectFailed 10000 connection refused",
                                                        "OnConnecting", "OnConnectSuccess"}));
}

TEST_F(ConnectStep, BackOffWaitsCycleAndStartOverAfterASuccessfulConnect) {
  for (int i = 0; i < 7; ++i) conn->ScriptDial(FakeLongConn::Fail("no route"));
  conn->ScriptDial(FakeLongConn::Accept());
  conn->ScriptDial(FakeLongConn::Fail("no route"));
  mgr->Run(signIn, fg);
  ASSERT_TRUE(conn->WaitDials(1));  // the first dial waits for nothing

  const std::vector<timer::Duration> waits = {1s, 2s, 4s, 8s, 16s, 1s, 2s};
  for (size_t i = 0; i < waits.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(clock->WaitForTimers(2));
    // Stopping 1 ms short shows that the wait is not shorter than expected; the last millisecond
    // shows that it is not longer.
    clock->Advance(waits[i] - 1ms);
    EXPECT_EQ(conn->Dials().size(), i + 1) << "dialled before the wait was over";
    clock->Advance(1ms);
    ASSERT_TRUE(conn->WaitDials(i + 2));
  }
  ASSERT_TRUE(conn->WaitBlockedReads(1));
  conn->PushReadError("connection reset by peer");
  // The failed read leads to dial 9 (7 + 2) without a wait. That dial fails, and 1 s is enough for
  // dial 10; had the cycle gone on, the next wait would be 4 s.
  ASSERT_TRUE(conn->WaitDials(waits.size() + 2));
  ASSERT_TRUE(clock->WaitForTimers(2));
  clock->Advance(1s);
  ASSERT_TRUE(conn->WaitDials(waits.size() + 3));
}

// One attempt after another on one manager: what each failure tells the listener and the API-error
// callback. Reports through the streak begin at the third failure in a row.
TEST_F(ConnectStep, RetriedFailuresReportTheirEventsAndCodes) {
  int versionHook = 0;
  platform::SetAppVersionUnavailableHook([&] { ++versionHook; });
  const std::string tokenInError = "dial wss://node.test/msg_gateway?atk=" + std::string(kToken) + "&x=1: refused";
  struct Case {
    std::string name;
    std::optional<FakeLongConn::DialScript> script;  // none: the address does not parse
    std::vector<std::string> events;
    std::vector<std::string> codes;
  };
  // The order matters, since streak and back-off run on from case to case. A coded refusal gives
  // the listener no failure event in second place but one in third; a dial error reports once when
  // it comes first and twice when it comes seventh, directly and through the streak.
  const std::vector<Case> cases = {
      {"no answer", FakeLongConn::Fail("connection refused"),
       {"OnConnecting", "OnConnectFailed 10000 connection refused"}, {}},
      {"refused with 1500", FakeLongConn::Refuse(401, R"({"errCode":1500,"errMsg":"busy","errDlt":"d"})"),
       {"OnConnecting"}, {"1500 busy"}},
      {"refused with 1508, third in a row", FakeLongConn::Refuse(401, R"({"errCode":1508,"errMsg":"other"})"),
       {"OnConnecting", "OnConnectFailed 10000 1508 other"}, {"1508 other"}},
      {"body not JSON", FakeLongConn::Refuse(502, "<html>bad gateway</html>"),
       {"OnConnecting", "OnConnectFailed 10000 "}, {}},
      {"empty body", FakeLongConn::Refuse(400, ""), {"OnConnecting", "OnConnectFailed 10000 "}, {}},
      {"version no longer served", FakeLongConn::Refuse(426, R"({"errCode":2001,"errMsg":"upgrade"})"),
       {"OnConnecting", "OnConnectFailed 10000 2001 upgrade"}, {"2001 upgrade"}},
      {"error text quoting the address", FakeLongConn::Fail(tokenInError),
       {"OnConnecting", "OnConnectFailed 10000 dial wss://node.test/msg_gateway?atk=***&x=1: refused",
        "OnConnectFailed 10000 dial wss://node.test/msg_gateway?atk=***&x=1: refused"},
       {}},
      {"address does not parse", std::nullopt, {"OnConnecting", "OnConnectFailed 10000 "}, {}},
  };
  size_t codesSeen = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    if (c.script) {
      conn->ScriptDial(*c.script);
    } else {
      // Changes a copy and swaps it in, so whoever still holds the old configuration sees it
      // unchanged. This is the last case, so no later one needs a valid address.
      auto im = std::make_shared<ccontext::IMConfig>(*config->GetIMConfig());
      im->WsAddr = "not an address";
      config->SetIMConfig(im);
    }
    // The first case starts the pump, and each later one ends the wait left by the case before:
    // cases 1 to 5 advance 1, 2, 4, 8 and 16 s, case 6 again 1 s and case 7 2 s. The script or
    // address must be in place by then.
    if (i == 0) mgr->Run(signIn, fg);
    else clock->Advance(std::chrono::seconds(1LL << ((i - 1) % 5)));
    // The pump waits out its back-off only after the attempt has said all it says.
    ASSERT_TRUE(clock->WaitForTimers(2));
    auto events = listener->Take();
    // Texts of parse and body failures come from the parsers; only their presence matters.
    for (size_t e = 0; e < std::min(events.size(), c.events.size()); ++e) {
      // An expected text ending in "10000 " is a prefix: the heard event is cut to that length, so
      // "OnConnectFailed 10000 bad port" becomes "OnConnectFailed 10000 ". A different event or a
      // different number of them still fails the comparison.
      if (c.events[e].ends_with("10000 ")) events[e] = events[e].substr(0, c.events[e].size());
    }
    EXPECT_EQ(events, c.events);
    auto codes = apiErr->Codes();
    EXPECT_EQ(std::vector<std::string>(codes.begin() + static_cast<long>(codesSeen), codes.end()), c.codes);
    codesSeen = codes.size();
  }
  EXPECT_EQ(versionHook, 1);
  EXPECT_TRUE(mgr->PumpsStartedOnLock());
  // The hook refers to a local of this test and must be gone before that local is.
  platform::SetAppVersionUnavailableHook(nullptr);
}

TEST_F(ConnectStep, SignInRefusalsStopTheReadPump) {
  for (int code = 1501; code <= 1507; ++code) {
    SCOPED_TRACE(code);
    auto local = std::make_shared<FakeLongConn>(clock);
    // The write pump lives for the sign-in: each manager has one of its own, ended before the join.
    auto [caseSignIn, endCase] = ccontext::WithCancel(signIn);
    auto m =
        LongConnMgr::NewLongConnMgr(caseSignIn, syncer, nullptr, {.clock = clock, .conn = local, .threadTag = "t2"});
    auto heard = std::make_shared<RecordingConnListener>();
    m->SetListener([heard] { return heard; });
    local->ScriptDial(FakeLongConn::Refuse(401, R"({"errCode":)" + std::to_string(code) + R"(,"errMsg":"token"})"));
    // The callback and the log are shared by all seven rounds, so each round compares with the
    // counts it started from.
    const size_t codes = apiErr->Codes().size();
    const size_t stops = logs->Count("readPump closed");
    m->Run(caseSignIn, fg);
    ASSERT_TRUE(logs->WaitFor("readPump closed", stops + 1));
    EXPECT_FALSE(m->PumpsStartedOnLock());
    EXPECT_EQ(apiErr->Codes().size(), codes + 1);
    EXPECT_EQ(apiErr->Codes().back(), std::to_string(code) + " token");
    // The refusal reaches the app through the API-error callback alone; the listener hears of the
    // attempt but not of a failure.
    EXPECT_EQ(heard->Events(), std::vector<std::string>{"OnConnecting"});
    endCase();
    m->JoinPumps();
    // A minute is longer than the longest back-off of 16 s, so a pump still retrying would have
    // dialled again.
    clock->Advance(1min);
    EXPECT_EQ(local->Dials().size(), 1u);
  }
}

TEST_F(ConnectStep, EventsOfAStaleAttemptAreDropped) {
  // The hook runs inside each dial, after OnConnecting and before the result, so both attempts are
  // outdated by the time they end.
  conn->OnDial([this] { LongConnMgrTestAccess::StartNewerAttempt(*mgr); });
  conn->ScriptDial(FakeLongConn::Fail("refused"));
  conn->ScriptDial(FakeLongConn::Accept());
  mgr->Run(signIn, fg);
  ASSERT_TRUE(logs->WaitFor("ignore stale OnConnectFailed"));
  PassBackOff(1s);
  ASSERT_TRUE(logs->WaitFor("ignore stale OnConnectSuccess"));
  ASSERT_TRUE(conn->WaitBlockedReads(1));
  EXPECT_EQ(listener->Events(), (std::vector<std::string>{"OnConnecting", "OnConnecting"}));
  // Only the event is dropped: the connection itself is kept and in use.
  EXPECT_TRUE(mgr->IsConnectedOnLock());
}

TEST_F(ConnectStep, WithoutGlobalConfigTheAddressFailsAndIsRetried) {
  // This context carries no configuration, so the attempt fails before any dial. The second reConn
  // line shows that it was tried again.
  auto bare = ccontext::WithCancel(ccontext::Context::Background());
  mgr->Run(bare.first, fg);
  PassBackOff(1s);
  ASSERT_TRUE(logs->WaitFor("reConn", 2));
  EXPECT_TRUE(conn->Dials().empty());
  bare.second();
}

// ---- pump and status control -----------------------------------------------------------------------

class PumpControl : public ManagerFixture {};

TEST_F(PumpControl, PumpsStartOnceAndARestartBringsOneNewHeartbeat) {
  Connect();
  auto names = ThreadNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "t1-rpump"), 1);
  EXPECT_EQ(std::count(names.begin(), names.end(), "t1-hbeat"), 1);
  // The pumps already run, so none of these three calls may start a second one; the log and the
  // single dial confirm it.
  mgr->Run(signIn, fg);
  mgr->ResumeForegroundTasks(signIn, fg);
  mgr->EnsureReadPumpOnLock(signIn, fg);
  EXPECT_EQ(logs->Count("LongConnMgr Run skip, pumps already started"), 2u);
  EXPECT_EQ(logs->Count("readPump start"), 1u);
  EXPECT_EQ(conn->Dials().size(), 1u);

  // stopRetry ends the read pump at its next turn: after the current read returns.
  mgr->StopRetry();
  conn->PushFrame(BinaryMessage, Frame(Resp(ReqIdSyncWatermark)));
  ASSERT_TRUE(logs->WaitFor("readPump closed"));
  ASSERT_TRUE(logs->WaitFor("heartbeat closed"));
  EXPECT_EQ(logs->Count("readPump stop retry"), 1u);
  EXPECT_FALSE(mgr->PumpsStartedOnLock());
  EXPECT_EQ(mgr->GetConnectionStatusOnLock(), ConnStatusClosed);
  EXPECT_EQ(conn->Dials().size(), 1u);

  mgr->ClearStopRetry();
  mgr->EnsureReadPumpOnLock(signIn, fg);
  ASSERT_TRUE(conn->WaitBlockedReads(2));
  EXPECT_EQ(conn->Dials().size(), 2u);
  ASSERT_TRUE(logs->WaitFor("heartbeat start", 2));
  // One heartbeat runs: one ping per beat.
  const size_t before = conn->Writes().size();
  ASSERT_TRUE(clock->WaitForTimers(2));
  // One period brings one beat. A heartbeat left over from before the restart would ping as well
  // and make it two.
  clock->Advance(kPingPeriod.Get());
  ASSERT_TRUE(conn->WaitWrites(before + 1));
  ASSERT_TRUE(logs->WaitFor("sendPingMessage"));
  EXPECT_EQ(conn->Writes().size(), before + 1);
  EXPECT_EQ(logs->Count("sendPingMessage"), 1u);
}

TEST_F(PumpControl, CloseActsOnlyOnAnOpenConnection) {
  for (int32_t status : {ConnStatusNone, ConnStatusClosed, ConnStatusConnecting}) {
    SCOPED_TRACE(status);
    // Each status is set by hand without a connection; closing must neither change it nor reach
    // the connection.
    mgr->SetConnectionStatusOnLock(status);
    EXPECT_EQ(mgr->closeOnLock(), nullptr);
    EXPECT_EQ(mgr->GetConnectionStatusOnLock(), status);
  }
  EXPECT_EQ(conn->Closes(), 0u);
  mgr->Close(signIn);
  EXPECT_EQ(logs->Count("conn already closed"), 1u);
  EXPECT_EQ(conn->Closes(), 0u);

  // The network-change close of an open connection: the read pump re-dials at once.
  Connect();
  // Close makes the blocked read fail, and the pump dials again without the clock being moved.
  mgr->Close(signIn);
  EXPECT_EQ(logs->Count("network change conn close"), 1u);
  EXPECT_EQ(conn->Closes(), 1u);
  ASSERT_TRUE(conn->WaitBlockedReads(2));
  EXPECT_EQ(conn->Dials().size(), 2u);
}

TEST_F(PumpControl, ShutdownCutsADialAndABackOffShort) {
  conn->ScriptDial(FakeLongConn::Hang());
  mgr->Run(signIn, fg);
  // The fake records a dial before it hangs, so the sign-out is sure to come after the dial has
  // begun.
  ASSERT_TRUE(conn->WaitDials(1));
  signOut();
  ASSERT_TRUE(logs->WaitFor("readPump closed"));
  ASSERT_TRUE(logs->WaitFor("heartbeat done sdk logout....."));
  mgr->JoinPumps();

  // A hang-up during the back-off wait ends the pump without waiting it out.
  auto [again, cancel] = ccontext::WithCancel(ccontext::Context::Background());
  auto signIn2 = ccontext::WithApiErrCode(ccontext::WithInfo(again, config), apiErr);
  conn->ScriptDial(FakeLongConn::Fail("refused"));
  mgr->Run(signIn2, fg);
  ASSERT_TRUE(logs->WaitFor("reConn"));
  ASSERT_TRUE(clock->WaitForTimers(2));
  // The clock is not advanced, so it is the hang-up and not the end of the wait that stops the
  // pump.
  hangUp(errs::New("hang-up"));
  ASSERT_TRUE(logs->WaitFor("readPump closed", 2));
  EXPECT_EQ(logs->Count("readPump done, app went to background"), 1u);
  EXPECT_TRUE(logs->WaitFor("heartbeat done, app went to background"));
  EXPECT_EQ(conn->Dials().size(), 2u);
  cancel();
}

}  // namespace
}  // namespace pc::interaction::testing
