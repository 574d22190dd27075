/*
 * Checks the small parts under the long connection one at a time, without a socket: the reconnect
 * delays, the address parser, and the table that hands each answer to the call waiting for it. The
 * table gives out a key with a one-place queue, an answer is matched by that key, and removing the
 * key closes the queue. Waits run on a fake clock, so a test lets the waiter register its timer
 * before moving time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "internal/interaction/reconnect_strategy.h"
#include "internal/interaction/ws_resp_asyn.h"
#include "internal/interaction/ws_url.h"
#include "pkg/timer/fake_clock.h"

namespace pc::interaction {
namespace {

using namespace std::chrono_literals;

TEST(ExponentialRetry, CyclesThroughTheStepsAndStartsOverAfterReset) {
  ExponentialRetry retry;
  std::vector<timer::Duration> got;
  // Seven draws go through the five steps and two into the second round. The next would be 4s, so
  // the 1s after Reset() shows that the position was cleared.
  for (int i = 0; i < 7; ++i) got.push_back(retry.GetSleepInterval());
  EXPECT_EQ(got, (std::vector<timer::Duration>{1s, 2s, 4s, 8s, 16s, 1s, 2s}));
  retry.Reset();
  EXPECT_EQ(retry.GetSleepInterval(), 1s);
}

TEST(ParseWsURL, AcceptsTheAddressFormsAndRejectsTheRest) {
  struct Case {
    std::string address;
    bool ok;
    std::string host;
    uint16_t port;
    std::string target;
  };
  // Accepted forms show the normalising: the scheme ignores case, ports default to 443 and 80,
  // query pairs are sorted by key, and the fragment and badly escaped pairs are dropped. Port 0,
  // ports above 65535, trailing letters and user data make the address fail.
  const std::vector<Case> cases = {
      {"wss://node.example:8443/msg_gateway?b=2&a=1#frag", true, "node.example", 8443, "/msg_gateway?a=1&b=2"},
      {"WSS://node.example", true, "node.example", 443, "/"},
      {"ws://10.0.0.1/ws", true, "10.0.0.1", 80, "/ws"},
      {"wss://[::1]:9000/x?k=a+b%21", true, "::1", 9000, "/x?k=a+b%21"},
      {"wss://h/p?bad=%zz&good=1", true, "h", 443, "/p?good=1"},
      {"https://node.example/ws", false, "", 0, ""},
      {"node.example:8443", false, "", 0, ""},
      {"wss:///path", false, "", 0, ""},
      {"wss://h:0/", false, "", 0, ""},
      {"wss://h:70000/", false, "", 0, ""},
      {"wss://h:12ab/", false, "", 0, ""},
      {"wss://user:pw@h/", false, "", 0, ""},
      {"wss://[::1/", false, "", 0, ""},
      {"", false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto u = ParseWsURL(c.address);
    ASSERT_EQ(u.has_value(), c.ok) << (u ? "" : errs::Text(u.error()));
    // A rejected address has no value, so the field checks below must not run for it.
    if (!u) continue;
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->Target(), c.target);
  }
}

// Matching goes by MsgIncr alone in these tests; the error code serves as a mark to tell one
// answer from another.
GeneralWsResp AnswerFor(const std::string& key, int64_t code = 0) {
  GeneralWsResp r;
  r.ReqIdentifier = ReqIdPullMsg;
  r.MsgIncr = key;
  r.ErrCode = code;
  return r;
}

TEST(WsRespAsyn, KeysAreSenderAndAFreshIdDrawnAgainOnAClash) {
  // The first key takes one "7". The second draws "7" twice, finds it in use, and settles on "8",
  // which uses up the list.
  std::vector<std::string> ids = {"7", "7", "7", "8"};
  size_t next = 0;
  WsRespAsyn table(timer::FakeClock::Make(), [&] { return ids[next++]; });
  auto [first, ch1] = table.AddCh("u1");
  auto [second, ch2] = table.AddCh("u1");
  EXPECT_EQ(first, "u1_7");
  EXPECT_EQ(second, "u1_8");  // "u1_7" was taken twice before "8" came up
  EXPECT_EQ(table.Pending(), 2u);

  // Built without arguments, so the table draws ids from its own generator.
  WsRespAsyn real;
  auto [key, ch] = real.AddCh("u9");
  ASSERT_TRUE(key.starts_with("u9_"));
  // Three characters for "u9_" and more than 19 after them, so the id has at least 20 digits.
  EXPECT_GT(key.size(), 3u + 19u);
  EXPECT_EQ(key.find_first_not_of("0123456789", 3), std::string::npos) << key;
}

TEST(WsRespAsyn, DeliversOneAnswerAndDropsWhatNobodyWaitsFor) {
  auto clock = timer::FakeClock::Make();
  WsRespAsyn table(clock);
  auto [key, ch] = table.AddCh("u1");

  EXPECT_EQ(table.NotifyResp(nullptr, AnswerFor(key, 7)), nullptr);
  // A duplicate finds the slot full: dropped at once, never waited for.
  auto dup = table.NotifyResp(nullptr, AnswerFor(key, 8));
  ASSERT_NE(dup, nullptr);
  // The answer is already in the queue, so this returns at once despite having no time limit. Code
  // 7 shows that the duplicate with 8 did not replace it.
  auto got = ch->Receive(nullptr, std::nullopt);
  ASSERT_EQ(got.outcome, RespChan::Outcome::Got);
  EXPECT_EQ(got.resp->ErrCode, 7);

  auto unknown = table.NotifyResp(nullptr, AnswerFor("u1_nope"));
  ASSERT_NE(unknown, nullptr);
  EXPECT_NE(errs::Text(unknown).find("no ch"), std::string::npos);
  EXPECT_NE(errs::Text(unknown).find("ConversationEventQueue failed u1_nope"), std::string::npos);

  // After DelCh the waiter sees the queue closed and the key is gone.
  table.DelCh(key);
  EXPECT_EQ(ch->Receive(nullptr, std::nullopt).outcome, RespChan::Outcome::Closed);
  EXPECT_NE(table.NotifyResp(nullptr, AnswerFor(key)), nullptr);
  EXPECT_EQ(table.Pending(), 0u);
  table.DelCh(key);  // unknown key: nothing
}

TEST(RespChan, WaitsEndOnAnswerTimeOrContext) {
  auto clock = timer::FakeClock::Make();
  auto ch = RespChan::Make(clock);

  // Time limit on the fake clock.
  auto timed = std::async(std::launch::async, [&] { return ch->Receive(nullptr, 10s).outcome; });
  // Moving the clock before the waiter has set its timer would leave it waiting for ten seconds
  // that never come.
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(10s);
  EXPECT_EQ(timed.get(), RespChan::Outcome::TimedOut);

  // The waiter's context ends first.
  auto [ctx, cancel] = ccontext::WithCancel(ccontext::Context::Background());
  // The context is copied into the task, which keeps it alive there until the wait ends.
  auto cancelled = std::async(std::launch::async, [&, c = ctx] { return ch->Receive(c.get(), 10s).outcome; });
  ASSERT_TRUE(clock->WaitForTimers(1));
  cancel();
  EXPECT_EQ(cancelled.get(), RespChan::Outcome::Done);

  // notifyCh waits for room up to its limit, then gives up with "send cmd timeout".
  ASSERT_TRUE(ch->TryPut(std::make_shared<GeneralWsResp>()));
  // The answer put just before fills the only place, so this one has to wait out its second.
  auto put = std::async(std::launch::async,
                        [&] { return WsRespAsyn::notifyCh(*ch, std::make_shared<GeneralWsResp>(), 1s); });
  ASSERT_TRUE(clock->WaitForTimers(1));
  clock->Advance(1s);
  EXPECT_EQ(errs::Text(put.get()), "send cmd timeout");

  // A held answer is still handed out after the close; then the close shows.
  ch->Close();
  // This is the answer stored by TryPut; the one that timed out was never queued. That is why the
  // next Receive already reports the close.
  EXPECT_EQ(ch->Receive(nullptr, std::nullopt).outcome, RespChan::Outcome::Got);
  EXPECT_EQ(ch->Receive(nullptr, std::nullopt).outcome, RespChan::Outcome::Closed);
  EXPECT_FALSE(ch->TryPut(std::make_shared<GeneralWsResp>()));
}

}  // namespace
}  // namespace pc::interaction
