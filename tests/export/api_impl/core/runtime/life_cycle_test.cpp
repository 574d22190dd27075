// Life-cycle states and network changes applied to the registered instances, on a fake clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "compat/platform/holders.h"
#include "engine_fake.h"
#include "export/api_impl/core/manager/manager_state.h"
#include "export/api_impl/core/runtime/install.h"
#include "export/api_impl/core/runtime/life_cycle.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/core/startup/app_state.h"
#include "pkg/timer/fake_clock.h"

namespace pc::api_impl::engine_runtime {
namespace {

// Every life-cycle and connection step of the engines, in the order they happened.
struct Journal {
  // Guards steps; cv is paired with it so that waitFor can sleep until add appends something.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> steps;
  void add(std::string s) {
    std::lock_guard lock(mu);
    steps.push_back(std::move(s));
    cv.notify_all();
  }
  // The 20 seconds are real time, not fake-clock time. The predicate is tested before sleeping, so
  // a step recorded earlier returns true at once, and a second occurrence of the same step cannot
  // be awaited this way. A timeout returns false.
  bool waitFor(const std::string& s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(20),
                       [&] { return std::find(steps.begin(), steps.end(), s) != steps.end(); });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mu);
    return steps;
  }
  // Does not wait: a false result says only that the step has not been recorded yet.
  bool has(const std::string& s) {
    auto v = snapshot();
    return std::find(v.begin(), v.end(), s) != v.end();
  }
};

// Prefixes each step with the engine's name, so one journal shows the order across several
// instances, such as "a:hangup" before "b:hangup".
class RecordingEngine : public pc::testing::ScriptedUserContext {
 public:
  RecordingEngine(std::string name, Journal* journal) : name_(std::move(name)), journal_(journal) {}
  errs::Error SetAppBackgroundStatus(const ccontext::ContextPtr&, bool isBackground) override {
    journal_->add(name_ + (isBackground ? ":background" : ":foreground"));
    return nullptr;
  }
  void ApplyHangup(const ccontext::ContextPtr&) override { journal_->add(name_ + ":hangup"); }
  void NetworkStatusChanged(const ccontext::ContextPtr&) override { journal_->add(name_ + ":reconnect"); }
  errs::Error LongConnDisConn(const ccontext::ContextPtr&) override {
    journal_->add(name_ + ":drop");
    return nullptr;
  }
  bool IsLongConnConnected() const override { return connected.load(); }
  // Atomic because a test flips it while the reconnect waits may be reading it through
  // IsLongConnConnected.
  std::atomic<bool> connected{false};

 private:
  std::string name_;
  // Not owned. The fixture declares its journal before the map of cores, so the journal is
  // destroyed after that map.
  Journal* journal_;
};

class LifeCycleTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    Install();
    // The state is global to the process, so it is set to 1 (foreground) before and after each
    // test.
    platform::SetLfc(1);
  }
  void TearDown() override {
    {
      // The manager is shared between tests. Slots left here would be picked up by the next test's
      // dispatch and would write to a journal that no longer exists.
      auto& m = core_manager::theManager();
      std::unique_lock lock(m.mu);
      m.slots.clear();
      m.activeKey.clear();
    }
    platform::SetLfc(1);
    CoreEnvTest::TearDown();
  }
  // Registers a core for "n1_<name>"; signed in (flags and engine) when asked.
  std::shared_ptr<RecordingEngine> add(const std::string& name, bool signedIn, bool active = false) {
    auto engine = std::make_shared<RecordingEngine>(name, &journal_);
    auto inst = std::make_shared<core::CoreInstance>(engine, "000000" + name);
    auto cfg = std::make_shared<core::CoreCfg>();
    cfg->selectNodeId = "n1";
    cfg->selectAccountId = name;
    inst->cfg = cfg;
    inst->accountID = name;
    if (signedIn) {
      inst->ombrixInited = true;
      inst->loggedIn = true;
      EXPECT_EQ(engine->Login(ccontext::Context::Background(), name, "t"), nullptr);
    }
    auto c = std::make_shared<core::Core>(inst);
    auto& m = core_manager::theManager();
    // The slot and the active key change under one lock, so a reader never finds an active key
    // without its slot.
    std::unique_lock lock(m.mu);
    m.slots["n1_" + name] = c;
    if (active) m.activeKey = "n1_" + name;
    cores_[name] = c;
    return engine;
  }
  // Clears just the flag and leaves the engine signed in, so a skipped reconnect can be traced to
  // the flag.
  void signOutFlags(const std::string& name) {
    auto inst = cores_[name]->Inst();
    std::unique_lock lock(inst->mu);
    inst->loggedIn = false;
  }

  Journal journal_;
  std::map<std::string, core::CorePtr> cores_;
  // Must stay above scoped_, which is initialised from it; members are initialised in declaration
  // order.
  std::shared_ptr<timer::FakeClock> clock_ = timer::FakeClock::Make();
  timer::ScopedDefaultClock scoped_{clock_};
};

TEST_F(LifeCycleTest, BackgroundOncePerSignedInInstanceAndNoAutomaticHangup) {
  // b is registered first, yet a is expected first below, so the dispatch order is not the order
  // of registration.
  add("b", true);
  add("a", true, /*active=*/true);
  add("c", false);
  ASSERT_EQ(startup::SetAppLifeCycleStatic("t1", 2), nullptr);
  EXPECT_EQ(journal_.snapshot(), (std::vector<std::string>{"a:background", "b:background"}));
  EXPECT_FALSE(backgroundHangupTimerPending()) << "never armed on the desktop";
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  // State 4 hangs up and state 1 returns to the foreground. The journal is cumulative, so the
  // background steps stay in front; c is not signed in and never appears.
  ASSERT_EQ(startup::SetAppLifeCycleStatic("t2", 4), nullptr);
  ASSERT_EQ(startup::SetAppLifeCycleStatic("t3", 1), nullptr);
  EXPECT_EQ(journal_.snapshot(), (std::vector<std::string>{"a:background", "b:background", "a:hangup", "b:hangup",
                                                             "a:foreground", "b:foreground"}));
}

TEST_F(LifeCycleTest, LocalSignOutReachesEveryInstanceBeforeTheCallReturns) {
  auto a = add("a", true, true);
  auto b = add("b", true);
  add("c", false);
  // The checks follow without any waitFor, so state 3 has to finish its sign-outs inside this
  // call.
  ASSERT_EQ(startup::SetAppLifeCycleStatic("t1", 3), nullptr);
  EXPECT_EQ(a->GetLoginStatus(nullptr), engine::LoginStatus::LoggedOut);
  EXPECT_EQ(b->GetLoginStatus(nullptr), engine::LoginStatus::LoggedOut) << "also the instance that is not active";
  for (auto& [name, c] : cores_) {
    std::shared_lock lock(c->Inst()->mu);
    EXPECT_FALSE(c->Inst()->loggedIn) << name;
  }
}

TEST_F(LifeCycleTest, HangupTimerExpiryActsOnlyWhileStillInTheBackground) {
  add("a", true, true);
  // Sets the state without dispatching it, so no "a:background" step is recorded and the hangup
  // stands alone in the journal.
  platform::SetLfc(2);
  scheduleBackgroundHangupTimer("t1");
  EXPECT_TRUE(backgroundHangupTimerPending());
  // The clock moves only once the timer is on it; an earlier advance would leave the timer due a
  // full delay later.
  ASSERT_TRUE(clock_->WaitForTimerDueIn(kHangupDelay));
  clock_->Advance(kHangupDelay);
  ASSERT_TRUE(journal_.waitFor("a:hangup"));
  EXPECT_FALSE(backgroundHangupTimerPending());
  // Expiry also moves the state from 2 to 4.
  EXPECT_EQ(platform::GetLfc(), 4);
  EXPECT_EQ(journal_.snapshot(), std::vector<std::string>{"a:hangup"});
  // Back in the foreground, even a direct call of the expiry handler must add no second hangup.
  platform::SetLfc(1);
  fireBackgroundHangupTimer("t2");
  EXPECT_EQ(journal_.snapshot().size(), 1u);
  scheduleBackgroundHangupTimer("t3");
  // A foreground state cancels the pending timer, both in the flag and on the clock.
  syncBackgroundHangupTimer("t4", 1);
  EXPECT_FALSE(backgroundHangupTimerPending());
  EXPECT_EQ(clock_->PendingTimers(), 0u);
}

TEST_F(LifeCycleTest, NetworkBackWaitsForTheActiveInstanceThenReconnectsTheOthers) {
  auto a = add("a", true, true);
  add("b", true);
  add("c", true);
  EXPECT_EQ(dispatchAppNetStatusToCores("t1", 0, 1), 3);
  ASSERT_TRUE(journal_.waitFor("a:reconnect"));
  // a reconnected at once; the two timers are the waits of b and c.
  ASSERT_TRUE(clock_->WaitForTimers(2));
  clock_->Advance(kActiveConnectCheck);
  // The check found a unconnected, so both waits have set a new timer.
  ASSERT_TRUE(clock_->WaitForTimers(2));
  EXPECT_FALSE(journal_.has("b:reconnect")) << "still waiting for the active connection";
  a->connected = true;
  clock_->Advance(kActiveConnectCheck);
  ASSERT_TRUE(journal_.waitFor("b:reconnect"));
  ASSERT_TRUE(journal_.waitFor("c:reconnect"));
  // b and c wait separately, so only the first place is fixed.
  EXPECT_EQ(journal_.snapshot().front(), "a:reconnect");
}

TEST_F(LifeCycleTest, OthersReconnectAfterTwoSecondsWhenTheActiveNeverConnects) {
  add("a", true, true);
  add("b", true);
  // A change from 2 to 1 counts as a return of the network, just like 0 to 1.
  EXPECT_EQ(dispatchAppNetStatusToCores("t1", 2, 1), 2);
  ASSERT_TRUE(journal_.waitFor("a:reconnect"));
  // 40 checks of 50 ms make 2000 ms. The last look, at i = 39, comes after 1950 ms, and the
  // advance that follows completes the two seconds.
  for (int i = 0; i < 40; ++i) {
    EXPECT_FALSE(journal_.has("b:reconnect")) << "after " << i * 50 << " ms";
    ASSERT_TRUE(clock_->WaitForTimers(1));
    clock_->Advance(kActiveConnectCheck);
  }
  EXPECT_TRUE(journal_.waitFor("b:reconnect"));
}

TEST_F(LifeCycleTest, WithoutAnEligibleActiveInstanceTheOthersAreStaggered) {
  add("a", false, true);  // active, not signed in
  add("b", true);         // position 0
  add("c", false);        // position 1, not eligible but counted
  add("d", true);         // position 2
  // Position p waits p + 1 staggers: b fires after one, d after three. The second advance passes
  // c's place, where nothing happens. The result counts b and d only.
  EXPECT_EQ(dispatchAppNetStatusToCores("t1", 0, 1), 2);
  ASSERT_TRUE(clock_->WaitForTimers(2));
  clock_->Advance(kNonActiveStagger);
  ASSERT_TRUE(journal_.waitFor("b:reconnect"));
  clock_->Advance(kNonActiveStagger);
  ASSERT_TRUE(clock_->WaitForTimers(1));
  EXPECT_FALSE(journal_.has("d:reconnect"));
  clock_->Advance(kNonActiveStagger);
  ASSERT_TRUE(journal_.waitFor("d:reconnect"));
  EXPECT_EQ(journal_.snapshot(), (std::vector<std::string>{"b:reconnect", "d:reconnect"}));
}

TEST_F(LifeCycleTest, AnInstanceSignedOutDuringItsWaitIsSkipped) {
  add("a", false, true);
  add("b", true);
  add("c", true);
  EXPECT_EQ(dispatchAppNetStatusToCores("t1", 0, 1), 2);
  ASSERT_TRUE(clock_->WaitForTimers(2));
  // Both timers are already set, so the flag has to be read again after the wait and not just at
  // dispatch.
  signOutFlags("b");
  clock_->Advance(kNonActiveStagger * 2);
  ASSERT_TRUE(journal_.waitFor("c:reconnect"));
  EXPECT_FALSE(journal_.has("b:reconnect"));
}

TEST_F(LifeCycleTest, ChangesThatAreNotAReturnOfTheNetworkDoNothing) {
  add("a", true, true);
  add("b", true);
  // None of these pairs goes from 0 or 2 to 1, so the dispatch reports 0 instances and sets no
  // timer.
  for (auto [prev, now] : std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {1, 0}, {1, 2}, {0, 0}, {0, 2}}) {
    EXPECT_EQ(dispatchAppNetStatusToCores("t1", prev, now), 0) << prev << "->" << now;
  }
  EXPECT_EQ(clock_->PendingTimers(), 0u);
  EXPECT_TRUE(journal_.snapshot().empty());
}

}  // namespace
}  // namespace pc::api_impl::engine_runtime
