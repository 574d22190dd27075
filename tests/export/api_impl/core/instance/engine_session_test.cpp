// The local sign-out of a core's engine and the end of its event queues.
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "engine_fake.h"
#include "export/api_impl/core/instance/core.h"
#include "export/api_impl/core/instance/engine_session.h"

namespace pc::api_impl::core {
namespace {

using pc::testing::CoreEnvTest;
using pc::testing::Script;

// Sets the session fields by hand, as if acc1 were signed in with a cache at version 3 and one
// face for "main". The engine itself stays signed out, so a test that needs it signed in calls
// loginOmbrix as well.
CorePtr SignedInCore() {
  auto cfg = std::make_shared<CoreCfg>();
  cfg->selectNodeId = "n1";
  cfg->selectAccountId = "acc1";
  auto c = NewCore(cfg);
  std::unique_lock lk(c->Inst()->mu);
  c->Inst()->loggedIn = true;
  c->Inst()->accountID = "acc1";
  c->Inst()->accountCacheValue = accountCache{{"acc1", "no-1", "a@x"}, false, 3};
  c->Inst()->spaceFaces["main"] = spaceSelfFace{};
  return c;
}

struct Marks {
  bool loggedIn;
  bool ombrixInited;
  std::string accountID;
  bool hasCache;
  size_t faces;
};

// Copies the values under one shared lock, so they describe the same moment and the checks can run
// after the lock is gone.
Marks MarksOf(const CoreInstance& inst) {
  std::shared_lock lk(inst.mu);
  return {inst.loggedIn, inst.ombrixInited, inst.accountID, inst.accountCacheValue.has_value(), inst.spaceFaces.size()};
}

TEST_F(CoreEnvTest, LocalSignOutEndsTheSessionWhateverTheEngineState) {
  struct Case {
    const char* name;
    std::function<void(const CorePtr&)> prepare;
    // Whether one engine sign-out is expected. It follows the engine's own status and not the
    // instance's marks: with the marks cleared the engine is still signed out once, while loggedIn
    // alone causes no sign-out.
    bool engineSignedOut;
    bool initedAfter;
  } cases[] = {
      {"engine signed in",
       [](const CorePtr& c) { ASSERT_EQ(loginOmbrix(c.get(), "acc1", "atk", "t"), nullptr); }, true, false},
      // The token session clears the marks before it signs the engine out.
      {"marks cleared, engine still signed in",
       [](const CorePtr& c) {
         ASSERT_EQ(loginOmbrix(c.get(), "acc1", "atk", "t"), nullptr);
         c->Inst()->clearSessionLoggedOut();
       },
       true, false},
      {"configured, engine not signed in",
       [](const CorePtr& c) {
         std::unique_lock lk(c->Inst()->mu);
         c->Inst()->ombrixInited = true;
       },
       false, true},
      {"engine not configured", [](const CorePtr&) {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto core = SignedInCore();
    c.prepare(core);
    // The last engine the fake made is taken as this row's, so it has to be read before another
    // core is built. Counting from logoutsBefore leaves out sign-outs that came before the call.
    auto* engine = Script().made.back().get();
    const int logoutsBefore = engine->logouts;

    EXPECT_EQ(logoutOmbrixLocal(core.get(), "remove-core"), nullptr);

    EXPECT_EQ(engine->logouts - logoutsBefore, c.engineSignedOut ? 1 : 0);
    EXPECT_EQ(engine->GetLoginStatus(nullptr), engine::LoginStatus::LoggedOut);
    EXPECT_FALSE(core->Inst()->isSessionActive("t"));
    const Marks m = MarksOf(*core->Inst());
    EXPECT_FALSE(m.loggedIn);
    EXPECT_EQ(m.ombrixInited, c.initedAfter);
    EXPECT_EQ(m.accountID, "");
    EXPECT_FALSE(m.hasCache);
    EXPECT_EQ(m.faces, 0u);
  }
  EXPECT_EQ(logoutOmbrixLocal(nullptr, "t"), nullptr);
}

TEST_F(CoreEnvTest, AFailedEngineSignOutIsReturnedAndChangesNothing) {
  auto core = SignedInCore();
  ASSERT_EQ(loginOmbrix(core.get(), "acc1", "atk", "t"), nullptr);
  Script().logoutResult = [] { return errs::New("database busy"); };
  auto err = logoutOmbrixLocal(core.get(), "remove-core");
  // The script outlives the call, so the failure is taken out again before the first ASSERT, which
  // could leave the test early.
  Script().logoutResult = nullptr;
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(errs::Text(err), "database busy");
  const Marks m = MarksOf(*core->Inst());
  EXPECT_TRUE(m.loggedIn);
  EXPECT_TRUE(m.ombrixInited);
  EXPECT_EQ(m.accountID, "acc1");
  EXPECT_TRUE(m.hasCache);
  EXPECT_TRUE(core->Inst()->isSessionActive("t"));
  EXPECT_EQ(EntriesWith("logoutOmbrixLocal LogoutLocal failed").size(), 1u);
}

TEST_F(CoreEnvTest, QuittingTheEventQueueEndsTheFolderUnreadQueue) {
  auto core = SignedInCore();
  auto& inst = *core->Inst();
  auto folders = queue::MakeAsyncSerialReplaceQueue();
  {
    std::lock_guard lk(inst.folderUnreadMu);
    inst.folderUnreadQueue = folders;
    inst.folderUnreadLast["f1"] = 4;
  }
  std::latch release(1);
  std::promise<void> running;
  bool pendingRan = false;
  folders->Dispatch(queue::MakeSimpleReplaceTask("folderUnread", [&] {
    running.set_value();
    release.wait();
  }));
  // The second task has to be dispatched while the first is running and blocked, so that it is
  // still pending when the queue is quit.
  running.get_future().wait();
  folders->Dispatch(queue::MakeSimpleReplaceTask("folderUnread", [&] { pendingRan = true; }));

  // Runs while the first task still waits on the latch. The quit must return without waiting for
  // that task, since release is counted down after it.
  inst.quitInstanceListenerQueue();
  release.count_down();
  // Once the queue is idle, no task can still write pendingRan, so the read below does not race.
  folders->WaitIdle();

  EXPECT_FALSE(pendingRan);
  std::lock_guard lk(inst.folderUnreadMu);
  EXPECT_EQ(inst.folderUnreadQueue, nullptr);
  EXPECT_TRUE(inst.folderUnreadLast.empty());
}

}  // namespace
}  // namespace pc::api_impl::core
