/*
 * Exercises the restoring of saved sign-ins into a core: what a failed restore clears, when a slow
 * one is logged, which stored tokens are dropped for their platform, and when a node switch queues
 * a restore. A typical test saves a sign-in, adjusts the signed-in mark or the stored tokens,
 * scripts the fake engine's login answer, runs the restore and compares mark, store, announcements
 * and log lines. The clock, the emitter and the login script live outside the fixture object, so
 * they are put back after the test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "pkg/ccontext/ccontext.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/api_impl/core/manager/session_restore.h"

namespace pc::api_impl::core_manager {
namespace {

using pc::testing::SaveSignIn;
using pc::testing::Script;

// Fake time in milliseconds. A scripted login moves it forward and nothing sets it back, so just
// the difference between two readings has a meaning.
std::atomic<int64_t> g_restoreNowMs{0};
std::chrono::steady_clock::time_point RestoreTestNow() {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(g_restoreNowMs.load()));
}

class SessionRestoreTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallActiveCoreSource();
    // Stands in for the real announcement and counts it. The lambda needs no capture because
    // `events` is static.
    SetLoginedNodesChangedEmitter([](std::string_view) { ++events; });
    events = 0;
  }
  void TearDown() override {
    // The hooks come out before the base fixture is torn down; otherwise a later test would
    // inherit the counter, the fake clock or a scripted login.
    SetLoginedNodesChangedEmitter(nullptr);
    SetRestoreClock(nullptr);
    Script().loginResult = nullptr;
    CoreEnvTest::TearDown();
  }
  // A core whose instance carries the saved sign-in's signed-in mark, as the start-up preparation
  // leaves it, and the saved entry (read before the test changes the stored tokens).
  static std::pair<CorePtr, LoginedAccountEntry> PreparedSlot(const std::string& accessToken) {
    SaveSignIn("n1", "a", true);
    auto core = NewCore(std::make_shared<core::CoreCfg>());
    auto list = session::LoadLoginedList();
    EXPECT_TRUE(list && !list->empty());
    LoginedAccountEntry entry = list->front();
    applyLoginStateFromEntry(core->Inst().get(), entry);
    EXPECT_EQ(session::SaveSlotTokens("n1", "a", accessToken, "rtk"), nullptr);
    return {core, entry};
  }
  // Reads the flag under the instance's mutex, in shared mode, so the check cannot race with a
  // writer that holds it.
  static bool SignedInMark(const CorePtr& c) {
    std::shared_lock lock(c->Inst()->mu);
    return c->Inst()->loggedIn;
  }
  static inline int events = 0;
};

// The mark and the saved tokens are judged separately. A blank token clears the mark but leaves
// the tokens, a foreign or refused token loses both, and a network failure keeps both, since it
// says nothing about whether the sign-in is still valid.
TEST_F(SessionRestoreTest, ARestoreThatCannotSucceedClearsTheSignedInMark) {
  struct Case {
    const char* name;
    std::string accessToken;
    // Null leaves the login unscripted, so the first two cases fail because of their token and not
    // because of a scripted engine error.
    std::function<errs::Error(const std::string&)> loginResult;
    bool markKept;
    bool savedKept;
  } cases[] = {
      {"blank token", " ", nullptr, false, true},
      {"token of another platform", "h.eyJwaWQiOjk5fQ.s", nullptr, false, false},
      {"token refused", "atk",
       [](const std::string&) -> errs::Error { return errs::NewCodeError(1503, "token invalid"); }, false, false},
      {"network failure", "atk", [](const std::string&) -> errs::Error { return errs::New("connection reset"); }, true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saves the sign-in anew, so a case that removed the stored tokens does not affect the next
    // one.
    auto [core, entry] = PreparedSlot(c.accessToken);
    // Without this precondition a mark that was never set would pass as cleared.
    ASSERT_TRUE(SignedInMark(core));
    Script().loginResult = c.loginResult;
    // Reset after the preparation, so just the announcements made by the restore are counted.
    events = 0;
    EXPECT_FALSE(restoreSessionOmbrix(core, &entry, "t-restore"));
    Script().loginResult = nullptr;
    EXPECT_EQ(SignedInMark(core), c.markKept);
    EXPECT_EQ(session::LoadSlotTokens("n1", "a").has_value(), c.savedKept);
    // The announcement follows the removal of the saved sign-in, not the mark: the blank token
    // clears the mark and still gives 0 events.
    EXPECT_EQ(events, c.savedKept ? 0 : 1);
  }
}

// The limit itself is not slow: a cost of kSlowRestoreMs adds no line, one millisecond more adds
// one warning.
TEST_F(SessionRestoreTest, ASlowRestoreIsWarnedWithItsSlot) {
  SetRestoreClock(&RestoreTestNow);
  for (int64_t costMs : {kSlowRestoreMs, kSlowRestoreMs + 1}) {
    SCOPED_TRACE(costMs);
    auto [core, entry] = PreparedSlot("atk");
    Script().loginResult = [costMs](const std::string&) -> errs::Error {
      // The login advances the fake clock and then succeeds, so the measured time is exactly
      // costMs without any real waiting.
      g_restoreNowMs += costMs;
      return nullptr;
    };
    // The log keeps the lines of earlier rounds, so the result is compared with a count taken
    // beforehand.
    const size_t before = EntriesWith("restoreSessionOmbrix slow").size();
    EXPECT_TRUE(restoreSessionOmbrix(core, &entry, "t-slow"));
    Script().loginResult = nullptr;
    auto slow = EntriesWith("restoreSessionOmbrix slow");
    ASSERT_EQ(slow.size(), before + (costMs > kSlowRestoreMs ? 1 : 0));
    if (costMs > kSlowRestoreMs) {
      EXPECT_EQ(slow.back().level, vylog::Level::Warn);
      EXPECT_NE(slow.back().Message.find("accountId=a nodeId=n1"), std::string::npos) << slow.back().Message;
    }
  }
}

// Discarding needs a pid claim that differs from this platform's. A token without the claim, or
// one with no readable claims, is kept, so doubt never costs the user a sign-in. A discard removes
// the tokens, logs one warning and announces once.
TEST_F(SessionRestoreTest, OnlyTokensIssuedForAnotherPlatformAreDiscarded) {
  // The environment's platform is "OSX" (4).
  struct Case {
    const char* name;
    std::string token;
    bool discarded;
  } cases[] = {
      {"pid of another platform", "h.eyJwaWQiOjF9.s", true},
      {"pid of this platform", "h.eyJwaWQiOjR9.s", false},
      {"no pid claim", "h.eyJzdWIiOiJ4In0.s", false},
      {"not a token with claims", "atk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSignIn("n1", "a", true, c.token);
    auto list = session::LoadLoginedList();
    // The same slot is saved again in each round, so the list stays at one entry and front() is
    // the entry under test.
    ASSERT_TRUE(list && list->size() == 1u);
    events = 0;
    const size_t warnings = EntriesWith("discard stale platform session").size();
    EXPECT_EQ(discardStalePlatformSession(list->front(), "t"), c.discarded);
    EXPECT_EQ(session::LoadSlotTokens("n1", "a").has_value(), !c.discarded);
    EXPECT_EQ(EntriesWith("discard stale platform session").size(), warnings + (c.discarded ? 1 : 0));
    EXPECT_EQ(events, c.discarded ? 1 : 0);
  }
}

// Start-up has to pass over account "a", whose token belongs to another platform, and still log in
// "b" on the same node.
TEST_F(SessionRestoreTest, AStalePlatformEntryNeverReachesTheEngine) {
  SaveSignIn("n1", "a", true, "h.eyJwaWQiOjF9.s");
  SaveSignIn("n1", "b", false);
  Script().logins.clear();
  ASSERT_NE(InitCoreFromInitJSON(R"({"loadType":0})"), nullptr);
  EXPECT_EQ(Script().logins, std::vector<std::string>{"b"});
}

TEST_F(SessionRestoreTest, ASingleQueuedRestoreRunsWithNoActiveCore) {
  auto [core, entry] = PreparedSlot("atk");
  {
    // The block releases the exclusive lock before the restore starts. The restore empties this
    // same queue, and the mutex cannot be taken twice by one thread.
    auto& m = theManager();
    std::unique_lock lock(m.mu);
    m.activeKey.clear();
    m.pendingRestores = {{core, entry}};
  }
  Script().logins.clear();
  safePostInitRestoreSessions("t-single");
  EXPECT_EQ(Script().logins, std::vector<std::string>{"a"});
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  auto& m = theManager();
  std::shared_lock lock(m.mu);
  // The entry has been taken off the queue, not just read from it.
  EXPECT_TRUE(m.pendingRestores.empty());
}

// A restore is queued when the instance says signed in but the engine does not. If both agree, or
// the mark is missing, there is nothing to restore.
TEST_F(SessionRestoreTest, ASwitchQueuesARestoreOnlyForASignedInMarkWithoutEngineSession) {
  enum class State { EngineSignedIn, EngineSignedOut, NotMarked };
  struct Case {
    const char* name;
    State state;
    size_t queued;
  } cases[] = {
      {"engine already signed in as the account", State::EngineSignedIn, 0},
      {"marked signed in, engine signed out", State::EngineSignedOut, 1},
      {"not marked signed in", State::NotMarked, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSignIn("n1", "a", true);
    auto core = InitCoreFromInitJSON(R"({"loadType":0})");
    ASSERT_NE(core, nullptr);
    auto* inst = core->Inst().get();
    // Start-up has already logged the engine in, so the first case needs no further preparation.
    ASSERT_EQ(inst->getOmbrixLoginStatus("t"), engine::LoginStatus::Logged);
    if (c.state == State::EngineSignedOut) {
      // Logging out through the engine's user context leaves the instance's mark standing, which
      // creates the mismatch; logoutOmbrixLocal below takes the mark away as well.
      ASSERT_EQ(inst->userCtx->Logout(ccontext::Context::Background(), true), nullptr);
    } else if (c.state == State::NotMarked) {
      ASSERT_EQ(core::logoutOmbrixLocal(core.get(), "t"), nullptr);
    }
    const size_t lines = EntriesWith("core-mgr switch queue restore nodeId=n1 accountId=a").size();
    // Two switches before the restore runs.
    for (int i = 0; i < 2; ++i) safeQueueSwitchRestore(core, " n1 ", "a", "t-switch");
    std::vector<pendingSessionRestore> queued;
    {
      auto& m = theManager();
      std::unique_lock lock(m.mu);
      // Swapping takes the entries out and leaves the queue empty for the next case.
      queued.swap(m.pendingRestores);
    }
    // Two switches for the same slot still give one queued entry, so the account is not restored
    // twice.
    ASSERT_EQ(queued.size(), c.queued);
    if (c.queued) {
      EXPECT_EQ(queued[0].core, core);
      EXPECT_EQ(queued[0].entry.AccountId, "a");
      std::shared_lock lock(inst->mu);
      EXPECT_FALSE(inst->ombrixInited) << "the restore initialises the engine again";
    }
    // The line is written per switch, so two are expected although the queue holds one entry. It
    // shows "n1" for the " n1 " passed in, so the node id is trimmed.
    EXPECT_EQ(EntriesWith("core-mgr switch queue restore nodeId=n1 accountId=a").size() - lines, c.queued ? 2u : 0u);
  }
}

}  // namespace
}  // namespace pc::api_impl::core_manager
