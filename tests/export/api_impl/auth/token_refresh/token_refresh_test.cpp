#include <future>
#include <thread>

#include "../../core/platform_session/fixture.h"
#include "compat/errcode/errcode.h"
#include "compat/platform/transport/http_error.h"
#include "compat/session/logined_list.h"
#include "export/api_impl/core/platform_session/base/slot_generation.h"

namespace pc::api_impl::testing {
namespace {

using namespace std::chrono_literals;
using devnode::RefreshStep;

class TokenRefreshTest : public SessionFixture {
 protected:
  size_t Refreshes() const { return auth_->Count("POST", devnode::kRefreshRoutePath); }
  // The route counts a request once it has answered it, so its count is polled, within a limit.
  bool WaitForRefreshes(size_t n) const {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (Refreshes() < n) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // For a held request that only the refresh's deadline may end: the deadline is raised far beyond
  // the test's run, and the client's own limit on a request (and the real-time limit a request
  // derives from the deadline) beyond that, so the request can end in time only by the deadline's
  // cancel on the test clock. Without it the leader never ends and the test runs out of time.
  void OnlyTheDeadlineEndsARequest() {
    deadline_.emplace(token_refresh::kRefreshOverallDeadline, kFarDeadline);
    auto pki = devnode::TestPki::Load();
    ASSERT_TRUE(pki);
    client_ = devnode_fixture::UseNodeForPlatformCalls(*pki, std::chrono::duration_cast<std::chrono::milliseconds>(2 * kFarDeadline));
  }
  static constexpr timer::Duration kFarDeadline = 24h;
  std::optional<timer::TimingConstant::Override> deadline_;

  std::future<errs::Error> RefreshAsync() {
    return std::async(std::launch::async,
                      [this] { return token_refresh::refreshTokenSingleFlightFor("t-refresh", host_.get()); });
  }
  // Before each expected wait: the refresh sleeps, and it sleeps exactly `d`. Beside the sleep the
  // refresh keeps one timer, its overall deadline (while a request is in flight, its limit too).
  void ExpectWaits(std::initializer_list<timer::Duration> waits) {
    for (auto d : waits) {
      ASSERT_TRUE(clock_->WaitForTimerDueIn(d));
      // The attempt before the wait has been answered, so the node has counted it.
      const size_t seen = Refreshes();
      clock_->Advance(d - 1ms);
      EXPECT_EQ(clock_->PendingTimers(), 2u) << "woke early";
      EXPECT_EQ(Refreshes(), seen);
      clock_->Advance(1ms);
      // The next attempt follows the wait.
      ASSERT_TRUE(WaitForRefreshes(seen + 1));
      EXPECT_EQ(Refreshes(), seen + 1);
    }
  }
};

TEST_F(TokenRefreshTest, BacksOffOneTwoFourEightSecondsPlusJitter) {
  SignIn();
  token_refresh::SetRefreshJitterSource([](timer::Duration) { return 250ms; });
  auth_->ScriptRefresh(std::vector<RefreshStep>(4, RefreshStep::Network()));
  const auto start = clock_->Now();
  auto f = RefreshAsync();
  ExpectWaits({1250ms, 2250ms, 4250ms, 8250ms});
  ASSERT_EQ(f.get(), nullptr);
  EXPECT_EQ(Refreshes(), 5u);
  EXPECT_EQ(clock_->Now() - start, 16s);
  EXPECT_EQ(StoredTokens().AccessToken, "atk-1");
}

TEST_F(TokenRefreshTest, RetryableFailuresStopAfterSixAttempts) {
  SignIn();
  token_refresh::SetRefreshJitterSource([](timer::Duration max) { return max; });
  auth_->ScriptRefresh(std::vector<RefreshStep>(10, RefreshStep::Fail(1504, "TOKEN_INVALID", "token invalid")));
  auto f = RefreshAsync();
  // The maximum caps delay plus jitter: 16 s, not 17 s.
  ExpectWaits({2s, 3s, 5s, 9s, 16s});
  EXPECT_EQ(CodeOf(f.get()), 1504);
  EXPECT_EQ(Refreshes(), 6u);
  EXPECT_EQ(StoredTokens().AccessToken, "atk-old");
}

TEST_F(TokenRefreshTest, DeadCredentialStopsAtOnce) {
  for (int code : {1501, 1502, 1503, 1506, 1507}) {
    SCOPED_TRACE(code);
    SignIn();
    const size_t before = Refreshes();
    auth_->ScriptRefresh({RefreshStep::Fail(code, "TOKEN_INVALID", "token invalid")});
    EXPECT_EQ(CodeOf(token_refresh::refreshTokenSingleFlightFor("t", host_.get())), code);
    EXPECT_EQ(Refreshes(), before + 1);
    EXPECT_EQ(clock_->PendingTimers(), 0u);
  }
}

TEST_F(TokenRefreshTest, MissingOrBlankTokensAnswerNotLoggedInAndStoreNothing) {
  // No stored refresh token: nothing is sent.
  EXPECT_EQ(CodeOf(token_refresh::refreshTokenSingleFlightFor("t", host_.get())), errcode::kNotLoggedIn);
  ASSERT_EQ(session::SaveSlotTokens("n1", "acc1", "atk-old", "  "), nullptr);
  EXPECT_EQ(CodeOf(token_refresh::refreshTokenSingleFlightFor("t", host_.get())), errcode::kNotLoggedIn);
  EXPECT_EQ(Refreshes(), 0u);
  // An answer without a token.
  SignIn();
  auth_->ScriptRefresh({RefreshStep::Blank()});
  EXPECT_EQ(CodeOf(token_refresh::refreshTokenSingleFlightFor("t", host_.get())), errcode::kNotLoggedIn);
  EXPECT_EQ(Refreshes(), 1u);
  EXPECT_EQ(StoredTokens().AccessToken, "atk-old");
  EXPECT_EQ(StoredTokens().RefreshToken, "rtk-0");
}

TEST_F(TokenRefreshTest, ARefreshThatOutlivesItsSessionDropsThePair) {
  struct Case {
    const char* name;
    std::function<void()> signOut;
  } cases[] = {
      {"slot removed", [] { session_persist::removeLoginSession("n1", "acc1"); }},
      {"instance signed out", [this] { host_->ClearSessionLoggedOut(); }},
      {"generation moved", [] { platform_session::EndSlotSession("n1", "acc1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_->active = true;
    SignIn();
    auth_->ScriptRefresh({RefreshStep::Network()});
    token_refresh::SetRefreshJitterSource([](timer::Duration) { return timer::Duration(0); });
    auto f = RefreshAsync();
    ASSERT_TRUE(clock_->WaitForTimerDueIn(1s));  // the first attempt failed and the refresh waits
    c.signOut();
    clock_->Advance(1s);
    EXPECT_EQ(CodeOf(f.get()), errcode::kNotLoggedIn);
    auto stored = session::LoadSlotTokens("n1", "acc1");
    EXPECT_TRUE(!stored || stored->AccessToken != auth_->AccessToken()) << "the new pair must not be stored";
  }
}

TEST_F(TokenRefreshTest, AMissingEntryOfASignedInSlotIsRecreated) {
  SignIn();
  host_->cache = SessionAccount{"acc1", "no-1", "a@x", false, 3};
  // The entry is gone (an earlier save failed) but the tokens and the session are live.
  auto list = session::LoadLoginedList();
  ASSERT_TRUE(list);
  ASSERT_EQ(kv::PutBytes(kv::kScopeBlank, "logined_list", "[]"), nullptr);
  ASSERT_EQ(token_refresh::refreshTokenSingleFlightFor("t", host_.get()), nullptr);
  auto after = session::LoadLoginedList();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0].AccountId, "acc1");
  ASSERT_TRUE((*after)[0].Account);
  EXPECT_EQ((*after)[0].Account->AccountNo, "no-1");
  EXPECT_EQ(StoredTokens().AccessToken, "atk-1");
  EXPECT_GE(nodesChanged_.load(), 1);
}

TEST_F(TokenRefreshTest, TheOverallDeadlineEndsTheRequestInFlightAndEveryWait) {
  OnlyTheDeadlineEndsARequest();
  SignIn();
  auth_->ScriptRefresh({RefreshStep::Held()});
  auto leader = RefreshAsync();
  ASSERT_TRUE(auth_->WaitHeld(1));
  EXPECT_TRUE(token_refresh::isTokenRefreshingFor(host_.get()));
  auto joiner = RefreshAsync();
  auto caller = std::async(std::launch::async, [this] { return token_refresh::waitTokenRefreshIfNeededFor(host_.get()); });
  // The refresh's deadline and the two waiters' limits.
  ASSERT_TRUE(clock_->WaitForTimers(3));
  clock_->Advance(kFarDeadline);
  leader.wait();
  auth_->ReleaseHeld();  // the answer comes too late for anyone
  EXPECT_EQ(CodeOf(leader.get()), errcode::kNetTransport);
  EXPECT_EQ(CodeOf(joiner.get()), errcode::kNetTransport);
  EXPECT_EQ(CodeOf(caller.get()), errcode::kNetTransport);
  EXPECT_FALSE(token_refresh::isTokenRefreshingFor(host_.get()));
  EXPECT_EQ(StoredTokens().AccessToken, "atk-old");
  EXPECT_EQ(Refreshes(), 1u);
}

TEST_F(TokenRefreshTest, AnAttemptBegunNearTheDeadlineEndsWithIt) {
  OnlyTheDeadlineEndsARequest();
  SignIn();
  // The waits before attempts 2 to 6 add up to 31 s; the sixth attempt, held, meets the deadline
  // the rest of it after it began.
  std::vector<RefreshStep> steps(5, RefreshStep::Network());
  steps.push_back(RefreshStep::Held());
  auth_->ScriptRefresh(steps);
  auto leader = RefreshAsync();
  ExpectWaits({1s, 2s, 4s, 8s, 16s});
  ASSERT_TRUE(auth_->WaitHeld(1));
  clock_->Advance(kFarDeadline - 31s - 1ms);
  EXPECT_TRUE(token_refresh::isTokenRefreshingFor(host_.get()));
  clock_->Advance(1ms);
  leader.wait();
  auth_->ReleaseHeld();
  EXPECT_EQ(CodeOf(leader.get()), errcode::kNetTransport);
  EXPECT_EQ(StoredTokens().AccessToken, "atk-old");
}

TEST_F(TokenRefreshTest, HandsTheTokenToTheEngineAndOpensTheReloginWindow) {
  SignIn();
  host_->hasEngine = true;
  ASSERT_EQ(token_refresh::refreshTokenSingleFlightFor("t-9", host_.get()), nullptr);
  EXPECT_EQ(host_->reconnectTokens, std::vector<std::string>{"atk-1"});
  EXPECT_EQ(host_->readPumps, std::vector<std::string>{"t-9"});
  EXPECT_TRUE(token_refresh::isTokenReloginInProgress(host_.get()));
  clock_->Advance(7s);
  EXPECT_TRUE(token_refresh::isTokenReloginInProgress(host_.get()));
  token_refresh::markTokenReloginConnected(host_.get());  // shrinks to 2 s from now
  clock_->Advance(1999ms);
  EXPECT_TRUE(token_refresh::isTokenReloginInProgress(host_.get()));
  clock_->Advance(1ms);
  EXPECT_FALSE(token_refresh::isTokenReloginInProgress(host_.get()));
}

TEST(TokenReloginWindow, StaysClosedBeforeTheFirstRefresh) {
  FakeHost host;
  token_refresh::markTokenReloginConnected(&host);
  EXPECT_FALSE(token_refresh::isTokenReloginInProgress(&host));
  EXPECT_FALSE(token_refresh::isTokenReloginInProgress(nullptr));
}

TEST(TokenRefreshKeys, InstancesOfOneSlotShareAGate) {
  FakeHost a, b, blank;
  b.engineUser = "acc1";
  blank.account = "";
  EXPECT_EQ(token_refresh::slotRefreshKey(&a), "n1_acc1");
  EXPECT_EQ(token_refresh::slotRefreshKey(&b), "n1_acc1");
  EXPECT_EQ(token_refresh::slotRefreshKey(&blank).rfind("inst-", 0), 0u);
  EXPECT_EQ(token_refresh::slotRefreshKey(nullptr), "_");
}

TEST(TokenRefreshBackoff, DelaysDoubleFromOneSecondUpToSixteen) {
  const timer::Duration expected[] = {1s, 2s, 4s, 8s, 16s, 16s};
  for (int n = 2; n <= 7; ++n) EXPECT_EQ(token_refresh::refreshBackoffDelay(n), expected[n - 2]) << n;
  EXPECT_EQ(token_refresh::refreshBackoffDelay(200), 16s);
}

}  // namespace
}  // namespace pc::api_impl::testing
