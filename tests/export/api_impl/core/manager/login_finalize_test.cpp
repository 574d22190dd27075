/*
 * Checks what the manager does around a sign-in. Before the engine signs in, other cores that run
 * the same account on the node are signed out; afterwards the active core is moved to the slot
 * named node_account, and the core it displaces is cleaned up. Most tests build cores through
 * InitCoreFromInitJSON, call one of the two steps directly, and compare the slot map, the active
 * key, the log entries and the fake engine's journal. A second fixture covers the account fields
 * set on the instance before and after the engine sign-in, with replaced hooks that record what is
 * saved or sent.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

#include "engine_fake.h"
#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/manager/login_finalize.h"
#include "export/api_impl/core/manager/manager_state.h"

namespace pc::api_impl::core_manager {
namespace {

using pc::testing::SaveSignIn;
using pc::testing::Script;

class LoginFinalizeTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    InstallActiveCoreSource();
  }
  // Returns a copy of the map, made under the manager's shared lock. The copied pointers let a
  // test inspect a core after the manager has dropped it, as the tests do with the map they call
  // "before".
  static std::map<std::string, CorePtr> Slots() {
    auto& m = theManager();
    std::shared_lock lock(m.mu);
    return m.slots;
  }
  static std::vector<std::string> Keys() {
    std::vector<std::string> out;
    for (const auto& [k, c] : Slots()) out.push_back(k);
    return out;
  }
  // A core that was cleaned up has lost its listener queue, while one that was merely signed out
  // still has it. Together with EngineSignedIn this tells the two outcomes apart.
  static bool QueueAlive(const CorePtr& c) {
    std::shared_lock lock(c->Inst()->mu);
    return c->Inst()->instanceListenerQueue != nullptr;
  }
  static bool EngineSignedIn(const CorePtr& c) {
    return c->Inst()->getOmbrixLoginStatus("t") == engine::LoginStatus::Logged;
  }
  static std::pair<std::string, std::string> Selection(const CorePtr& c) {
    return {c->Inst()->selectNodeId(), c->Inst()->selectAccountId()};
  }
  // The cleanups the manager ran, as "slotKey reason".
  std::vector<std::string> Cleanups() {
    std::vector<std::string> out;
    for (const auto& e : EntriesWith("core-mgr cleanup logout begin")) {
      // Keeps the text from the marker to the end of the message, so the expected strings hold
      // both the slot key and the reason. A message without the marker would make substr throw and
      // fail the test.
      const auto at = e.Message.find("slotKey=");
      out.push_back(e.Message.substr(at));
    }
    return out;
  }
  // Clears what earlier steps of a test left in the journals.
  void ForgetHistory() {
    Script().logins.clear();
    Script().logouts.clear();
    // The log entries are not erased, only counted. NewCleanups skips that many from the front, so
    // it reports just the cleanups that came after this call.
    cleanupsBefore_ = EntriesWith("core-mgr cleanup logout begin").size();
  }
  std::vector<std::string> NewCleanups() {
    auto all = Cleanups();
    return {all.begin() + static_cast<std::ptrdiff_t>(cleanupsBefore_), all.end()};
  }
  size_t cleanupsBefore_ = 0;
};

TEST_F(LoginFinalizeTest, PromotingTheAddNodeCoreGivesItTheSlot) {
  auto add = InitCoreFromInitJSON(R"({"loadType":0})");
  ASSERT_NE(add, nullptr);
  ASSERT_EQ(ActiveSlotKey(), "add-node");
  ForgetHistory();

  // The spaces around the node id are deliberate: they must be trimmed before the key is built,
  // which gives "n1_a" and a stored selection of "n1".
  safeFinalizeLoginSlotAfterSuccess(add, " n1 ", "a", "t-login");

  EXPECT_EQ(Keys(), std::vector<std::string>{"n1_a"});
  EXPECT_EQ(ActiveSlotKey(), "n1_a");
  EXPECT_EQ(GetActiveCore(), add);
  EXPECT_EQ(Selection(add), std::make_pair(std::string("n1"), std::string("a")));
  EXPECT_TRUE(QueueAlive(add));
  // The core only changes its key from "add-node" to "n1_a". Nothing was displaced, so neither a
  // cleanup nor an engine sign-out may follow.
  EXPECT_TRUE(NewCleanups().empty());
  EXPECT_TRUE(Script().logouts.empty());
  auto promoted = EntriesWith("login finalize promote add-node");
  ASSERT_EQ(promoted.size(), 1u);
  EXPECT_NE(promoted[0].Message.find("slotKey=n1_a nodeId=n1 accountId=a tId=t-login"), std::string::npos)
      << promoted[0].Message;
}

TEST_F(LoginFinalizeTest, PromotingReplacesTheCoreThatHeldTheSlot) {
  SaveSignIn("n1", "a", true);
  auto old = InitCoreFromInitJSON(R"({"loadType":0})");
  ASSERT_TRUE(EngineSignedIn(old));
  // loadType 3 registers a new core as "add-node" and makes it active, while the signed-in core
  // keeps "n1_a". That gives the finalisation a slot that is already taken.
  auto add = InitCoreFromInitJSON(R"({"loadType":3})");
  ASSERT_EQ(Keys(), (std::vector<std::string>{"add-node", "n1_a"}));
  ForgetHistory();
  // The replaced core is signed out once the lock is released: a sign-out that asks the manager
  // for the active core must not deadlock, and already sees the promoted core.
  CorePtr seenDuringLogout;
  Script().onLogout = [&] { seenDuringLogout = GetActiveCore(); };

  safeFinalizeLoginSlotAfterSuccess(add, "n1", "a", "t-login");
  // The callback refers to a local variable of this test, so it must be removed before the test
  // ends.
  Script().onLogout = nullptr;

  EXPECT_EQ(seenDuringLogout, add);
  EXPECT_EQ(Slots(), (std::map<std::string, CorePtr>{{"n1_a", add}}));
  EXPECT_EQ(ActiveSlotKey(), "n1_a");
  EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=n1_a reason=login-replace-old-slot"});
  EXPECT_FALSE(EngineSignedIn(old));
  EXPECT_FALSE(QueueAlive(old));
  EXPECT_TRUE(QueueAlive(add));
  auto replaced = EntriesWith("login finalize replace old slot");
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced[0].Message.find("slotKey=n1_a accountId=a"), std::string::npos) << replaced[0].Message;
  // The state in this line is the one from before the swap: two cores registered and "add-node"
  // still active. Logging it after the swap would show one core and "n1_a".
  EXPECT_NE(replaced[0].Message.find("coreMgrState=activeKey=add-node coreCount=2"), std::string::npos)
      << replaced[0].Message;
  EXPECT_EQ(EntriesWith("login finalize promote add-node").size(), 1u);
}

TEST_F(LoginFinalizeTest, SigningInAgainOnTheActiveSlotCleansUpTheAddNodeCore) {
  SaveSignIn("n1", "a", true);
  auto slot = InitCoreFromInitJSON(R"({"loadType":0})");
  auto add = InitCoreFromInitJSON(R"({"loadType":3})");
  // loadType 2 switches back to the core that already holds "n1_a". The "add-node" core stays
  // registered but is no longer active, which is the leftover the finalisation has to clear.
  ASSERT_EQ(InitCoreFromInitJSON(R"({"loadType":2,"selectNodeId":"n1","selectAccountId":"a"})"), slot);
  ASSERT_EQ(Keys(), (std::vector<std::string>{"add-node", "n1_a"}));
  ForgetHistory();

  safeFinalizeLoginSlotAfterSuccess(slot, "n1", "a", "t-login");

  EXPECT_EQ(Slots(), (std::map<std::string, CorePtr>{{"n1_a", slot}}));
  EXPECT_EQ(ActiveSlotKey(), "n1_a");
  EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=add-node reason=login-cleanup-add-node"});
  EXPECT_FALSE(QueueAlive(add));
  EXPECT_TRUE(EngineSignedIn(slot));
  // The signed-in core already sits under its final key, so there is nothing to promote; the
  // "add-node" core is dropped with its own cleanup reason instead.
  EXPECT_TRUE(EntriesWith("login finalize promote add-node").empty());
}

TEST_F(LoginFinalizeTest, OtherCoresOfTheAccountOnTheNodeAreSignedOutBeforeAndReplacedAfter) {
  SaveSignIn("n1", "a", true);
  SaveSignIn("n10", "a", false);  // another node whose id starts with the same text
  SaveSignIn("n2", "a", false);
  SaveSignIn("n1", "b", false);
  InitCoreFromInitJSON(R"({"loadType":0})");
  // Taken before the "add-node" core is made, so the map holds just the four cores from the
  // start-up, which all have to be signed in for the checks below to mean anything.
  const auto before = Slots();
  auto add = InitCoreFromInitJSON(R"({"loadType":3})");
  for (const auto& [k, c] : before) ASSERT_TRUE(EngineSignedIn(c)) << k;
  ForgetHistory();

  safeDisconnectDuplicateAccountBeforeLogin(add, " n1 ", " a ");

  // One of the four cores matches both node and account. "n2_a" has another node, "n1_b" another
  // account, and "n10_a" shows that the node id is compared as a whole and not as a prefix.
  EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=n1_a reason=login-dedup"});
  EXPECT_EQ(Script().logouts, std::vector<std::string>{"a"});
  // The keys come in the map's byte order, in which '0' sorts before '_'; that is why "n10_a"
  // stands ahead of "n1_a".
  EXPECT_EQ(Keys(), (std::vector<std::string>{"add-node", "n10_a", "n1_a", "n1_b", "n2_a"}));
  EXPECT_FALSE(EngineSignedIn(before.at("n1_a")));
  EXPECT_TRUE(QueueAlive(before.at("n1_a")));  // signed out, still registered and listening
  for (const char* k : {"n10_a", "n2_a", "n1_b"}) EXPECT_TRUE(EngineSignedIn(before.at(k))) << k;
  EXPECT_EQ(ActiveSlotKey(), "add-node");
  auto line = EntriesWith("login dedup queue disconnect Ombrix");
  ASSERT_EQ(line.size(), 1u);
  EXPECT_NE(line[0].Message.find("slotKey=n1_a nodeId=n1 accountId=a"), std::string::npos) << line[0].Message;

  // The new engine signs in; the finalisation then takes the slot from the signed-out core.
  ForgetHistory();
  // The signed-out core still holds "n1_a", so this call replaces it and runs a second cleanup
  // with a different reason. This time its queue ends too, while the cores of other nodes and
  // accounts stay signed in.
  safeFinalizeLoginSlotAfterSuccess(add, "n1", "a", "t-login");
  EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=n1_a reason=login-replace-old-slot"});
  EXPECT_EQ(Slots().at("n1_a"), add);
  EXPECT_EQ(Keys(), (std::vector<std::string>{"n10_a", "n1_a", "n1_b", "n2_a"}));
  EXPECT_FALSE(QueueAlive(before.at("n1_a")));
  for (const char* k : {"n10_a", "n2_a", "n1_b"}) EXPECT_TRUE(EngineSignedIn(before.at(k))) << k;
}

TEST_F(LoginFinalizeTest, ACoreOfTheAccountUnderAddNodeIsSignedOutToo) {
  auto add = InitCoreFromInitJSON(R"({"loadType":0})");
  {
    std::unique_lock lock(add->Inst()->mu);
    // The key "add-node" names neither node nor account, so the account on the instance is what
    // the search can match here.
    add->Inst()->accountID = "a";
  }
  // This core is not registered with the manager. It plays the part of the one about to sign in,
  // which the search must leave alone while it signs out the other.
  auto other = core::NewCore(std::make_shared<core::CoreCfg>());
  ForgetHistory();
  safeDisconnectDuplicateAccountBeforeLogin(other, "n1", "a");
  EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=add-node reason=login-dedup"});
  EXPECT_EQ(Keys(), std::vector<std::string>{"add-node"});
  EXPECT_TRUE(QueueAlive(add));
}

TEST_F(LoginFinalizeTest, NothingChangesForAStaleCoreOrABlankSlot) {
  auto stale = InitCoreFromInitJSON(R"({"loadType":0})");
  // Both calls use the key "add-node", so the second core takes the place of the first. The first
  // pointer is then a valid core that is no longer the active one.
  auto add = InitCoreFromInitJSON(R"({"loadType":3})");
  ASSERT_NE(stale, add);
  struct Case {
    const char* name;
    CorePtr core;
    std::string node;
    std::string account;
    // A usable slot with the wrong core leaves a log line. A blank node, a blank account or a null
    // core returns without one, and in no row may the slots or the active key change.
    bool skipLine;
  } cases[] = {
      {"core no longer active", stale, "n1", "a", true},
      {"blank node", add, " ", "a", false},
      {"blank account", add, "n1", "", false},
      {"no core", nullptr, "n1", "a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetHistory();
    const size_t skips = EntriesWith("login finalize skip stale core").size();
    safeFinalizeLoginSlotAfterSuccess(c.core, c.node, c.account, "t-login");
    EXPECT_EQ(Slots(), (std::map<std::string, CorePtr>{{"add-node", add}}));
    EXPECT_EQ(ActiveSlotKey(), "add-node");
    EXPECT_TRUE(NewCleanups().empty());
    EXPECT_EQ(EntriesWith("login finalize skip stale core").size(), skips + (c.skipLine ? 1 : 0));
  }
  auto skip = EntriesWith("login finalize skip stale core");
  ASSERT_FALSE(skip.empty());
  EXPECT_NE(skip.back().Message.find("slotKey=n1_a activeKey=add-node nodeId=n1 accountId=a tId=t-login"),
            std::string::npos)
      << skip.back().Message;
}

// A core is registered under one slot only: signing in as another account of the node moves the
// active core from its old slot to the new one, so life-cycle changes reach it once.
TEST_F(LoginFinalizeTest, ASignInAsAnotherAccountMovesTheCoreToTheNewSlot) {
  // In the second pass the start-up makes both "n1_a" and "n1_b" with the latter active. The
  // active core then takes "n1_a", its former holder is cleaned up and "n1_b" disappears, so one
  // entry is left in both passes.
  for (bool slotHeld : {false, true}) {
    SCOPED_TRACE(slotHeld ? "another core holds the new slot" : "new slot free");
    SaveSignIn("n1", "b", true);
    if (slotHeld) SaveSignIn("n1", "a", false);
    auto c = InitCoreFromInitJSON(R"({"loadType":0,"selectNodeId":"n1","selectAccountId":"b"})");
    ASSERT_EQ(ActiveSlotKey(), "n1_b");
    const auto before = Slots();
    ForgetHistory();

    safeFinalizeLoginSlotAfterSuccess(c, "n1", "a", "t-login");

    EXPECT_EQ(Slots(), (std::map<std::string, CorePtr>{{"n1_a", c}}));
    EXPECT_EQ(ActiveSlotKey(), "n1_a");
    EXPECT_EQ(Selection(c), std::make_pair(std::string("n1"), std::string("a")));
    EXPECT_TRUE(QueueAlive(c));
    EXPECT_TRUE(EngineSignedIn(c));
    if (slotHeld) {
      EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=n1_a reason=login-replace-old-slot"});
      EXPECT_FALSE(QueueAlive(before.at("n1_a")));
    } else {
      EXPECT_TRUE(NewCleanups().empty());
    }
  }
}

// Fixture for the account fields of a single instance, without the manager's slots. The hooks
// write to its two vectors: saved collects account versions and senders collects the engine's
// sender details as "provider/key". They capture this, so TearDown has to remove them before the
// fixture is destroyed.
class LoginAccountStateTest : public pc::testing::CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    saved.clear();
    senders.clear();
    core::SetSaveSelfAccountVer([this](core::CoreInstance&, const std::string& account, int64_t version) {
      saved.emplace_back(account, version);
    });
    // Builds the face from the space id, so that a sender of "p-main/k-main" proves that the space
    // "main" was looked up and its avatar passed on.
    core::SetLookupSelfSpaceMemberFace([](core::CoreInstance&, const std::string& space) {
      core::SelfSpaceFace face;
      face.found = true;
      face.avatar.providerId = "p-" + space;
      face.avatar.objectKey = "k-" + space;
      return face;
    });
    core::SetEngineSelfSender([this](core::CoreInstance&, const std::string& provider, const std::string& key) {
      senders.push_back(provider + "/" + key);
      return true;
    });
  }
  void TearDown() override {
    core::SetSaveSelfAccountVer(nullptr);
    core::SetLookupSelfSpaceMemberFace(nullptr);
    core::SetEngineSelfSender(nullptr);
    CoreEnvTest::TearDown();
  }
  static core::accountCache Cache(const std::string& account, int64_t version) {
    core::accountCache c;
    c.Info.accountId = account;
    c.Info.accountNo = "no-" + account;
    c.Version = version;
    return c;
  }
  std::vector<std::pair<std::string, int64_t>> saved;
  std::vector<std::string> senders;
};

TEST_F(LoginAccountStateTest, CompleteLoginSuccessKeepsAnExistingCacheAndStillSavesTheVersion) {
  struct Case {
    const char* name;
    std::optional<core::accountCache> held;
    std::optional<core::accountCache> given;
    std::string wantAccountNo;  // "" for no cache
    std::vector<std::pair<std::string, int64_t>> wantSaved;
  } cases[] = {
      {"existing cache kept", Cache("a", 3), Cache("a", 7), "no-a", {{"a", 7}}},
      {"no cache yet", std::nullopt, Cache("a", 7), "no-a", {{"a", 7}}},
      {"version 0 not saved", std::nullopt, Cache("a", 0), "no-a", {}},
      {"none stays none", std::nullopt, std::nullopt, "", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cache() gives the held and the offered cache the same account number, "no-a". Renaming the
    // held one to "held" makes it visible which of them survives: version 7 is saved, yet the
    // cache in place stays.
    if (c.held) c.held->Info.accountNo = "held";
    if (c.held) c.wantAccountNo = "held";
    auto core = core::NewCore(std::make_shared<core::CoreCfg>());
    auto* inst = core->Inst().get();
    {
      std::unique_lock lock(inst->mu);
      inst->accountCacheValue = c.held;
      // Set to true beforehand, so the check below proves that a completed sign-in resets it.
      inst->authSessionInvalidNotified = true;
    }
    saved.clear();
    senders.clear();
    completeLoginSuccess(inst, "a", c.given);
    {
      std::shared_lock lock(inst->mu);
      EXPECT_TRUE(inst->loggedIn);
      EXPECT_FALSE(inst->authSessionInvalidNotified);
      EXPECT_EQ(inst->accountID, "a");
      EXPECT_EQ(inst->accountCacheValue ? inst->accountCacheValue->Info.accountNo : "", c.wantAccountNo);
    }
    EXPECT_EQ(saved, c.wantSaved);
    EXPECT_EQ(senders, std::vector<std::string>{"p-main/k-main"});
  }
}

// Unlike completeLoginSuccess, the bind step overwrites a cache that is already there, and an
// empty one clears it. It does not set loggedIn and saves no version, because the engine has not
// signed in yet.
TEST_F(LoginAccountStateTest, BindingBeforeTheEngineSignInReplacesTheCacheEitherWay) {
  auto core = core::NewCore(std::make_shared<core::CoreCfg>());
  auto* inst = core->Inst().get();
  bindAccountCacheBeforeOmbrix(inst, "a", Cache("a", 1));
  bindAccountCacheBeforeOmbrix(inst, "b", Cache("b", 2));
  {
    std::shared_lock lock(inst->mu);
    EXPECT_EQ(inst->accountID, "b");
    ASSERT_TRUE(inst->accountCacheValue);
    EXPECT_EQ(inst->accountCacheValue->Info.accountId, "b");
    EXPECT_FALSE(inst->loggedIn);
  }
  bindAccountCacheBeforeOmbrix(inst, "c", std::nullopt);
  std::shared_lock lock(inst->mu);
  EXPECT_EQ(inst->accountID, "c");
  EXPECT_FALSE(inst->accountCacheValue);
  EXPECT_TRUE(saved.empty());
}

// The finalisation's own duplicate search: a core left running the account under another key of
// the node (it signed in there before) is signed out and keeps its slot.
TEST_F(LoginFinalizeTest, FinalisationSignsOutTheAccountUnderAnotherKeyOfTheNode) {
  SaveSignIn("n1", "b", true);
  SaveSignIn("n1", "x", false);
  auto c = InitCoreFromInitJSON(R"({"loadType":0,"selectNodeId":"n1","selectAccountId":"b"})");
  auto x = Slots().at("n1_x");
  {
    std::unique_lock lock(x->Inst()->mu);
    // The key still says "x" while the instance now runs "a". A lookup of "n1_a" would miss this
    // core, so the search has to compare the account on the instance.
    x->Inst()->accountID = "a";
  }
  ForgetHistory();
  safeFinalizeLoginSlotAfterSuccess(c, "n1", "a", "t-login");
  EXPECT_EQ(NewCleanups(), std::vector<std::string>{"slotKey=n1_x reason=login-dedup"});
  // The active core moved from "n1_b" to "n1_a". The duplicate held a different key, so nothing
  // displaced it and it remains registered, signed out but with its queue alive.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"n1_a", "n1_x"}));
  EXPECT_TRUE(QueueAlive(x));
  EXPECT_FALSE(EngineSignedIn(x));
}

}  // namespace
}  // namespace pc::api_impl::core_manager
