/*
 * Checks how the core manager turns an init JSON into an active core. In these tests loadType 0 is
 * a cold start from the saved sign-ins, 1 signs a slot out, 2 switches to a slot and 3 opens an
 * "add-node" core. Cores live in a map from slot key to core, guarded by the manager's mutex;
 * cleanups are collected under that lock and run after it is released, since a sign-out may call
 * back into the manager. The tests read the map, the saved session list and the fake engine's
 * journal, and the last one covers the parsing and key helpers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/logined_list.h"
#include "compat/session/slot_tokens.h"
#include "engine_fake.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/api_impl/core/platform_session/base/slot_generation.h"
#include "export/pc_impl/active_core.h"

namespace pc::api_impl::core_manager {
namespace {

using pc::testing::SaveSignIn;
using pc::testing::Script;

// The emitter further down is a free function and cannot reach the fixture's protected counter, so
// its count is kept here.
int& ManagerTestEvents() {
  static int n = 0;
  return n;
}

class ManagerTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallActiveCoreSource();
    SetLoginedNodesChangedEmitter([](std::string_view) { ++emitted; });
    // The counter is static and survives from one test to the next, so it starts again at zero
    // here.
    emitted = 0;
  }
  void TearDown() override {
    SetLoginedNodesChangedEmitter(nullptr);
    CoreEnvTest::TearDown();
  }
  static std::vector<std::string> Keys() {
    auto& m = theManager();
    std::shared_lock lock(m.mu);
    std::vector<std::string> out;
    for (const auto& [k, c] : m.slots) out.push_back(k);
    return out;
  }
  static bool QueueAlive(const CorePtr& c) {
    std::shared_lock lock(c->Inst()->mu);
    return c->Inst()->instanceListenerQueue != nullptr;
  }
  // Gives the accounts in their saved order. A list that cannot be loaded also gives an empty
  // result, so an empty vector alone does not tell the two apart.
  static std::vector<std::string> SavedAccounts() {
    std::vector<std::string> out;
    if (auto list = session::LoadLoginedList()) {
      for (const auto& e : *list) out.push_back(e.AccountId);
    }
    return out;
  }
  static inline int emitted = 0;
};

TEST_F(ManagerTest, FirstStartCreatesTheActiveAddNodeCore) {
  auto active = InitCoreFromInitJSON(R"({"loadType":0})");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(Keys(), std::vector<std::string>{"add-node"});
  EXPECT_EQ(ActiveSlotKey(), "add-node");
  EXPECT_EQ(GetActiveCore(), active);
  // The boundary lookup has to hand out the same core the manager holds, along with the text form
  // of its pointer.
  auto boundary = pc_impl::GetActiveCore();
  EXPECT_EQ(boundary.core, active);
  EXPECT_EQ(boundary.ptrText, active->PtrText());
  EXPECT_TRUE(boundary.ptrText.starts_with("0x"));
}

TEST_F(ManagerTest, ColdStartMakesEverySlotAndRestoresTheSelectedOneFirst) {
  SaveSignIn("n1", "a", true);
  SaveSignIn("n1", "b", false);
  SaveSignIn("n2", "c", false);
  auto active = InitCoreFromInitJSON(R"({"loadType":0,"selectNodeId":" n1 ","selectAccountId":"b"})");
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"n1_a", "n1_b", "n2_c"}));
  EXPECT_EQ(ActiveSlotKey(), "n1_b");
  // The requested account "b" wins over the saved selection "a" and is restored first; the others
  // follow in the order they were saved.
  EXPECT_EQ(Script().logins, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(active->Inst()->isSessionActive("t"));
  EXPECT_EQ(safeFindCoreBySlot("n1", "b"), active);
  EXPECT_EQ(safeFindCoreBySlot("", "b"), nullptr);
  EXPECT_EQ(safeFindCoreBySlot("n1", ""), nullptr);

  auto [first, others] = snapshotCoresActiveFirst();
  EXPECT_EQ(first, active);
  // The active core is returned apart from the rest and is not repeated among them: three slots
  // give one core plus two others.
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0], safeFindCoreBySlot("n1", "a"));
}

TEST_F(ManagerTest, ColdStartVariants) {
  struct Case {
    const char* json;
    std::string activeKey;
  } cases[] = {
      {R"({"loadType":7})", "n1_a"},                                            // 7 behaves like 0
      {R"({"loadType":0,"selectNodeId":"n9","selectAccountId":"z"})", "n9_z"},  // unsaved selection
      {R"({"loadType":)", "n1_a"},                                              // malformed: cold start
      {R"({"loadType":"2","selectNodeId":5})", "n1_a"},                         // wrong types ignored
  };
  SaveSignIn("n1", "a", true);
  for (const auto& c : cases) {
    // Cleared on each pass, because the check below expects exactly one restore per start. The
    // unsaved selection "n9_z" adds no second sign-in, as there is nothing saved to restore for
    // it.
    Script().logins.clear();
    auto active = InitCoreFromInitJSON(c.json);
    ASSERT_NE(active, nullptr) << c.json;
    EXPECT_EQ(ActiveSlotKey(), c.activeKey) << c.json;
    EXPECT_EQ(Script().logins, std::vector<std::string>{"a"}) << c.json;
  }
  // The unsaved slot's core has no session.
  InitCoreFromInitJSON(R"({"loadType":0,"selectNodeId":"n9","selectAccountId":"z"})");
  EXPECT_FALSE(GetActiveCore()->Inst()->isSessionActive("t"));
}

TEST_F(ManagerTest, UnreadableSessionStoreFallsBackToAddNode) {
  // The stored bytes are not valid JSON. The start must still succeed and behave as if no sign-in
  // had been saved.
  ASSERT_EQ(kv::PutBytes("", session::kLoginedListKey, "{not json"), nullptr);
  ASSERT_NE(InitCoreFromInitJSON(R"({"loadType":0})"), nullptr);
  EXPECT_EQ(Keys(), std::vector<std::string>{"add-node"});
}

TEST_F(ManagerTest, SignOutActivatesTheNextSlotAndCleansUpAfterTheLock) {
  SaveSignIn("n1", "a", true);
  SaveSignIn("n1", "b", false);
  InitCoreFromInitJSON(R"({"loadType":0})");
  auto a = GetActiveCore();
  ASSERT_EQ(ActiveSlotKey(), "n1_a");
  Script().logouts.clear();  // the cold start signed out the cores of earlier tests

  // A sign-out that asks the manager for the active core must not deadlock.
  CorePtr seenDuringLogout;
  Script().onLogout = [&] { seenDuringLogout = GetActiveCore(); };
  auto b = InitCoreFromInitJSON(R"({"loadType":1,"selectNodeId":"n1","selectAccountId":"a"})");
  Script().onLogout = nullptr;

  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ActiveSlotKey(), "n1_b");
  // Shows the order of the steps: by the time the engine of "a" signs out, "b" is already the
  // active core.
  EXPECT_EQ(seenDuringLogout, b);
  EXPECT_EQ(Keys(), std::vector<std::string>{"n1_b"});
  EXPECT_EQ(Script().logouts, std::vector<std::string>{"a"});
  EXPECT_FALSE(QueueAlive(a));
  EXPECT_EQ(SavedAccounts(), std::vector<std::string>{"b"});
  EXPECT_EQ(emitted, 1);

  // Signing out the last one leaves a fresh "add-node" core.
  auto addNode = InitCoreFromInitJSON(R"({"loadType":1,"selectNodeId":"n1","selectAccountId":"b"})");
  ASSERT_NE(addNode, nullptr);
  EXPECT_EQ(Keys(), std::vector<std::string>{"add-node"});
  EXPECT_EQ(ActiveSlotKey(), "add-node");
  EXPECT_FALSE(QueueAlive(b));
}

TEST_F(ManagerTest, SignOutOfTheLastSlotCleansUpAReplacedAddNodeCore) {
  SaveSignIn("n1", "a", true);
  InitCoreFromInitJSON(R"({"loadType":0})");
  // The active core is now "add-node" while "n1_a" is still saved. Signing out "n1_a" leaves no
  // saved slot, so a new "add-node" core is made under a key that is already in use, and the
  // earlier one must be cleaned up.
  auto oldAddNode = InitCoreFromInitJSON(R"({"loadType":3})");
  ASSERT_EQ(ActiveSlotKey(), "add-node");
  auto fresh = InitCoreFromInitJSON(R"({"loadType":1,"selectNodeId":"n1","selectAccountId":"a"})");
  ASSERT_NE(fresh, oldAddNode);
  EXPECT_EQ(Keys(), std::vector<std::string>{"add-node"});
  EXPECT_FALSE(QueueAlive(oldAddNode));
  EXPECT_TRUE(QueueAlive(fresh));
}

TEST_F(ManagerTest, SwitchToANewSlotKeepsThePreviousCoreRunning) {
  SaveSignIn("n1", "a", true);
  SaveSignIn("n2", "b", false);
  InitCoreFromInitJSON(R"({"loadType":0,"selectNodeId":"n1","selectAccountId":"a"})");
  auto a = GetActiveCore();

  // Drop b's core so the switch has to make one.
  {
    auto& m = theManager();
    std::vector<pendingCoreCleanup> cleanups;
    {
      std::unique_lock lock(m.mu);
      // Called with the write lock held. It removes the slot and leaves the cleanup in
      // m.pendingCleanups, which the swap takes out before the lock is released.
      _innerRemoveCore(m, "n2_b", "remove-core");
      cleanups.swap(m.pendingCleanups);
    }
    // Runs outside the lock, since the cleanup signs an engine out and a sign-out may ask the
    // manager for the active core.
    flushPendingCoreCleanups(cleanups);
  }
  Script().logins.clear();
  auto b = InitCoreFromInitJSON(R"({"loadType":2,"selectNodeId":"n2","selectAccountId":"b","selectSpaceId":"s2"})");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b, a);
  EXPECT_EQ(ActiveSlotKey(), "n2_b");
  EXPECT_EQ(Script().logins, std::vector<std::string>{"b"});  // queued once, run once
  EXPECT_EQ(b->Inst()->uiSpaceId(), "s2");
  EXPECT_TRUE(QueueAlive(a));
  EXPECT_EQ(safeFindCoreBySlot("n1", "a"), a);
  auto list = session::LoadLoginedList();
  ASSERT_TRUE(list);
  // The switch is also written to the saved list: the selected flag moves from "a" to "b", and no
  // other entry keeps it.
  for (const auto& e : *list) EXPECT_EQ(e.Selected, e.AccountId == "b") << e.AccountId;

  // An empty account keeps the active core.
  EXPECT_EQ(InitCoreFromInitJSON(R"({"loadType":2,"selectNodeId":"n1"})"), b);
  // Switching back to a signed-in core queues no restore.
  Script().logins.clear();
  EXPECT_EQ(InitCoreFromInitJSON(R"({"loadType":2,"selectNodeId":"n1","selectAccountId":"a"})"), a);
  EXPECT_TRUE(Script().logins.empty());
}

TEST_F(ManagerTest, AddNodeTwiceCleansUpTheFirst) {
  InitCoreFromInitJSON(R"({"loadType":0})");
  auto first = InitCoreFromInitJSON(R"({"loadType":3})");
  auto second = InitCoreFromInitJSON(R"({"loadType":3})");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  // The first core is still held by this test, so its address cannot have been reused and the two
  // texts have to differ.
  EXPECT_NE(first->PtrText(), second->PtrText());
  EXPECT_EQ(GetActiveCore(), second);
  EXPECT_FALSE(QueueAlive(first));
  EXPECT_TRUE(QueueAlive(second));
  EXPECT_EQ(Keys(), std::vector<std::string>{"add-node"});
}

TEST_F(ManagerTest, RegisteringUnderANewKeyDropsTheOldKey) {
  InitCoreFromInitJSON(R"({"loadType":0})");
  auto c = GetActiveCore();
  {
    auto& m = theManager();
    std::unique_lock lock(m.mu);
    // The core is already registered as "add-node". Registering it again moves it and the active
    // key along; since the same core stays in use, no cleanup may be queued for it.
    _innerRegisterCore(m, "n1_a", c);
    EXPECT_EQ(m.activeKey, "n1_a");
    EXPECT_TRUE(m.pendingCleanups.empty());
  }
  // Keys() takes the manager's lock itself, so the block above has to release the write lock
  // first.
  EXPECT_EQ(Keys(), std::vector<std::string>{"n1_a"});
  EXPECT_EQ(snapshotCoresUnordered().size(), 1u);
}

TEST_F(ManagerTest, SignOutEndsTheRemovedCoresSessionForGood) {
  SaveSignIn("n1", "a", true);
  SaveSignIn("n1", "b", false);
  InitCoreFromInitJSON(R"({"loadType":0})");
  auto a = GetActiveCore();
  ASSERT_TRUE(a->Inst()->isSessionActive("t"));
  // Read before the sign-out. The later check needs just a different value, whatever the step
  // between them is.
  const uint64_t generation = platform_session::SlotSessionGeneration("n1", "a");

  InitCoreFromInitJSON(R"({"loadType":1,"selectNodeId":"n1","selectAccountId":"a"})");

  EXPECT_FALSE(a->Inst()->isSessionActive("t"));
  EXPECT_EQ(a->Inst()->loginUserID(), "");
  EXPECT_FALSE(session::LoadSlotTokens("n1", "a"));
  // A refresh that began before the sign-out can tell that its slot's session ended.
  EXPECT_NE(platform_session::SlotSessionGeneration("n1", "a"), generation);
  // The other account's tokens on the same node must survive, so the removal has to go by the full
  // slot and not by the node.
  EXPECT_TRUE(session::LoadSlotTokens("n1", "b"));
}

// The change event's queue asks the manager for the active core: an event raised under the
// manager's write lock would fail here.
void EmitAskingForTheActiveCore(std::string_view) {
  (void)GetActiveCore();
  ++ManagerTestEvents();
}

TEST_F(ManagerTest, ASavedSignInDroppedAtStartUpEndsItsSessionAndIsReportedOnce) {
  // {"pid":99}: a token issued for another platform.
  const std::string foreignToken = "h.eyJwaWQiOjk5fQ.s";
  struct Case {
    const char* name;
    std::string accessToken;
    std::function<errs::Error(const std::string&)> loginResult;
  } cases[] = {
      {"token refused at restore", "atk",
       [](const std::string&) -> errs::Error { return errs::NewCodeError(1503, "token invalid"); }},
      {"token of another platform", foreignToken, nullptr},
  };
  SetLoginedNodesChangedEmitter(&EmitAskingForTheActiveCore);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SaveSignIn("n1", "a", true, c.accessToken);
    const uint64_t generation = platform_session::SlotSessionGeneration("n1", "a");
    ManagerTestEvents() = 0;
    Script().loginResult = c.loginResult;
    auto active = InitCoreFromInitJSON(R"({"loadType":0})");
    Script().loginResult = nullptr;
    ASSERT_NE(active, nullptr);
    EXPECT_TRUE(SavedAccounts().empty());
    EXPECT_FALSE(session::LoadSlotTokens("n1", "a"));
    EXPECT_NE(platform_session::SlotSessionGeneration("n1", "a"), generation);
    // One dropped sign-in gives one event per start. The emitter also asks for the active core, so
    // reaching this line shows that the event was not raised under the write lock.
    EXPECT_EQ(ManagerTestEvents(), 1);
  }
}

TEST_F(ManagerTest, ConcurrentInitSdkCallsRunOneAfterAnother) {
  SaveSignIn("n1", "a", true);
  InitCoreFromInitJSON(R"({"loadType":0})");
  std::latch release(1);
  std::promise<void> restoring;
  // Holds the first call inside its restore until the latch opens. A promise can be set just once,
  // so the script relies on a single engine sign-in during this test.
  Script().loginResult = [&](const std::string&) -> errs::Error {
    restoring.set_value();
    release.wait();
    return nullptr;
  };
  // std::launch::async is needed to start the call on its own thread; a deferred call would not
  // run until get() and the wait below would hang.
  auto first = std::async(std::launch::async, [] { return InitCoreFromInitJSON(R"({"loadType":0})"); });
  restoring.get_future().wait();  // the first call is inside its restore, without the manager's lock
  auto second = std::async(std::launch::async, [] { return InitCoreFromInitJSON(R"({"loadType":3})"); });

  // The second call waits for the first; meanwhile it has dispatched nothing.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (InitSdkCallsWaiting() == 0 && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_EQ(InitSdkCallsWaiting(), 1u);
  // Reading the keys here also shows that the manager's lock is free during the restore. The
  // waiting loadType 3 call has not added its "add-node" core yet.
  EXPECT_EQ(Keys(), std::vector<std::string>{"n1_a"});

  release.count_down();
  auto restored = first.get();
  auto addNode = second.get();
  Script().loginResult = nullptr;
  ASSERT_NE(restored, nullptr);
  EXPECT_TRUE(restored->Inst()->isSessionActive("t"));
  EXPECT_EQ(addNode, GetActiveCore());
  // The second call ran after the first had restored "n1_a", so its "add-node" core was added next
  // to that slot and became the active one.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"add-node", "n1_a"}));
  EXPECT_EQ(InitSdkCallsWaiting(), 0u);
}

TEST(CoreCfgParsing, SlotKeysAndSelectionCopies) {
  EXPECT_EQ(makeCoreSlotKey("n", "a"), "n_a");
  EXPECT_EQ(makeCoreSlotKey("", "a"), "");
  // The key is split at the first underscore, so an account id may contain one: "n_a_b" gives node
  // "n" and account "a_b". A key without an underscore gives two empty strings.
  EXPECT_EQ(splitCoreSlotKey("n_a_b"), (std::pair<std::string, std::string>{"n", "a_b"}));
  EXPECT_EQ(splitCoreSlotKey("add-node"), (std::pair<std::string, std::string>{}));

  auto cfg = parseCoreCfg(R"({"loadType":2,"selectNodeId":" n ","selectAccountId":"a","selectSpaceId":" s "})");
  EXPECT_EQ(cfg.loadType, 2);
  EXPECT_EQ(cfg.selectNodeId, "n");
  EXPECT_EQ(cfg.selectSpaceId, "s");
  EXPECT_EQ(cloneCoreCfgWithSelect(&cfg, "n", "a")->selectSpaceId, "s");
  // A space belongs to the account it was chosen for. The copy keeps "s" for account "a" and drops
  // it for "b", while other settings such as loadType carry over.
  EXPECT_EQ(cloneCoreCfgWithSelect(&cfg, "n", "b")->selectSpaceId, "");
  EXPECT_EQ(cloneCoreCfgWithSelect(&cfg, "n", "b")->loadType, 2);

  std::vector<LoginedSlot> slots{{"n1", "a", false, {}}, {"n2", "b", true, {}}};
  // The order of choice is the configured selection, even when it is not among the slots, then the
  // slot marked as selected, then the first slot, and "add-node" when there are none.
  EXPECT_EQ(pickActiveSlotKey(cfg, slots), "n_a");
  EXPECT_EQ(pickActiveSlotKey({}, slots), "n2_b");
  slots[1].Selected = false;
  EXPECT_EQ(pickActiveSlotKey({}, slots), "n1_a");
  EXPECT_EQ(pickActiveSlotKey({}, {}), "add-node");
}

}  // namespace
}  // namespace pc::api_impl::core_manager
