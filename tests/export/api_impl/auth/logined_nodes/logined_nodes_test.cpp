/*
 * Checks the list of signed-in node and account slots, its reordering by the host, and the
 * connection state reported for a core. The tests write sign-ins, tokens, node records and account
 * snapshots through the session store, then read them back joined by loginedNodesJSON. The fixture
 * installs CountEvent as the change emitter, so a test can tell how many events a sort raised and
 * with which id. The connection test uses a scripted engine instead of stored sign-ins.
 */
#include <atomic>

#include <nlohmann/json.hpp>

#include "compat/session/logined_list.h"
#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "compat/session/slot_tokens.h"
#include "engine_fake.h"
#include "export/api_impl/auth/logined_nodes/logined_nodes.h"
#include "export/api_impl/core/instance/core_instance.h"
#include "export/api_impl/core/manager/core_manager.h"
#include "export/api_impl/core/session_persist/login_prefill.h"

namespace pc::testing {
namespace {

using namespace api_impl::logined_nodes;
using J = nlohmann::ordered_json;

// The emitter is a plain function with no object to hold its results, so they live here. SetUp
// resets only the count; the text is meaningful only after an event in the same test.
std::atomic<int> g_events{0};
std::string g_lastEventTid;

void CountEvent(std::string_view tid) {
  ++g_events;
  g_lastEventTid = std::string(tid);
}

class LoginedNodesTest : public CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    g_events = 0;
    api_impl::core_manager::SetLoginedNodesChangedEmitter(&CountEvent);
  }
  // Both hooks are set through free functions and would stay in place for later tests, so they are
  // cleared before the base fixture is torn down.
  void TearDown() override {
    api_impl::core_manager::SetLoginedNodesChangedEmitter(nullptr);
    SetLoginedNodeUnreadSource(nullptr);
    CoreEnvTest::TearDown();
  }
  // Replaces the snapshot of an entry that already exists and does nothing when the slot is
  // unknown, so SaveSignIn must come first. The entry's own Selected flag is passed back, which
  // keeps the selection unchanged.
  static void SaveAccount(const std::string& node, const std::string& account, session::PersistedAccount snap) {
    snap.AccountId = account;
    auto list = session::LoadLoginedList();
    ASSERT_TRUE(list);
    for (auto& e : *list) {
      if (e.NodeId == node && e.AccountId == account) {
        e.Account = snap;
        ASSERT_EQ(session::UpsertLoginedEntry(e, e.Selected), nullptr);
      }
    }
  }
  // Reduces a list to "node/account" texts, so that order can be compared without the other
  // members.
  static std::vector<std::string> Order(const std::string& listJSON) {
    std::vector<std::string> out;
    for (const auto& i : J::parse(listJSON)) out.push_back(i["nodeId"].get<std::string>() + "/" + i["accountId"].get<std::string>());
    return out;
  }
};

TEST_F(LoginedNodesTest, TheListShowsSignedInSlotsWithTheirNodeAndAccountButNoPrefills) {
  EXPECT_EQ(loginedNodesJSON(), "[]");

  SaveSignIn("n1", "acc1", false);
  SaveSignIn("n2", "acc2", false);
  SaveSignIn("n3", "acc3", true);
  ASSERT_EQ(session::SaveSlotTokens("n2", "acc2", " ", "rtk"), nullptr);  // signed out: no access token
  ASSERT_EQ(session::SaveNode(J::parse(R"({"nodeId":"n1","status":1,"platformApiAddr":"https://p","extra":1})")), nullptr);
  // The number " 1001 " is shown trimmed, while the blank one of n3 gives way to the account id.
  SaveAccount("n1", "acc1", {"", " 1001 ", "Ann", "ann@x", {"o", "p", "k"}});
  SaveAccount("n3", "acc3", {"", " ", "", "", {}});
  ASSERT_EQ(session::PutLatestLoginInfo({"n1", "ann@x", "pw", 1, false}), nullptr);
  // Answers 4 for n3 alone, which shows that the source is asked per slot and not once for the
  // list.
  SetLoginedNodeUnreadSource([](std::string_view node, std::string_view) { return node == "n3" ? 4 : 0; });

  J list = J::parse(loginedNodesJSON());
  // Three slots were saved, but n2 is left out: its access token is blank, and the refresh token
  // it still has does not count as signed in.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["nodeId"], "n1");
  EXPECT_EQ(list[0]["status"], 1);
  EXPECT_EQ(list[0]["platformApiAddr"], "https://p");
  EXPECT_EQ(list[0]["accountNo"], "1001");
  EXPECT_EQ(list[0]["nickname"], "Ann");
  EXPECT_EQ(list[0]["userEmail"], "ann@x");
  EXPECT_EQ(list[0]["avatar"]["objectKey"], "k");
  EXPECT_EQ(list[0]["selected"], false);
  // The node's prefill, password and all, stays out of the list; the node list still carries it.
  EXPECT_FALSE(list[0].contains("recentLoginedAccounts")) << list[0].dump();
  EXPECT_EQ(list.dump().find("pw"), std::string::npos) << list.dump();
  auto stored = session::LoadNode("n1");
  ASSERT_TRUE(stored);
  const auto listed = api_impl::session_persist::cloneNodeWithLatestLogin(*stored);
  ASSERT_EQ(listed["recentLoginedAccounts"].size(), 1u);
  EXPECT_EQ(listed["recentLoginedAccounts"][0]["password"], "pw");
  // No node record: only the node id among the node keys; no account number: the account id.
  EXPECT_EQ(list[1], J::parse(R"({"nodeId":"n3","status":0,"accountId":"acc3","accountNo":"acc3",
      "avatar":{"providerId":"","objectKey":""},"selected":true,"unreadCount":4})"));
}

TEST_F(LoginedNodesTest, SortingPutsNamedSlotsFirstAndAnnouncesTheNewOrder) {
  SaveSignIn("n1", "a1", true);
  SaveSignIn("n2", "a2", false);
  SaveSignIn("n3", "a3", false);
  struct Case {
    const char* name;
    const char* params;
    std::vector<std::string> order;
  };
  // The cases build on each other, as each starts from the order the previous one stored. From n1,
  // n2, n3 the first moves n3 to the front, ignores the unknown nX and leaves the rest in their
  // old order. The last starts from n3, n1, n2 and names n2 and n1, which leaves n3 at the end.
  const Case cases[] = {
      {"known and unknown", R"({"items":[{"nodeId":"nX","accountId":"aX"},{"nodeId":"n3","accountId":"a3"}]})",
       {"n3/a3", "n1/a1", "n2/a2"}},
      {"empty text keeps the order", "", {"n3/a3", "n1/a1", "n2/a2"}},
      {"two named", R"({"items":[{"nodeId":"n2","accountId":"a2"},{"nodeId":"n1","accountId":"a1"}]})",
       {"n2/a2", "n1/a1", "n3/a3"}},
  };
  int events = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = sortLoginedNodes(c.params, "t-sort");
    ASSERT_TRUE(answer) << errs::Text(answer.error());
    EXPECT_EQ(Order(*answer), c.order);
    // The list read afterwards must agree with the answer, so the new order was stored and not
    // only returned.
    EXPECT_EQ(Order(loginedNodesJSON()), c.order);
    // One event for each successful sort, even for the empty text that changes nothing.
    EXPECT_EQ(g_events.load(), ++events);
    EXPECT_EQ(g_lastEventTid, "t-sort");
  }
}

TEST_F(LoginedNodesTest, UndecodableSortParametersReorderNothingAndRaiseNoEvent) {
  SaveSignIn("n1", "a1", true);
  SaveSignIn("n2", "a2", false);
  // A single space is refused although empty text is accepted, and one identifier of the wrong
  // type rejects the whole request.
  for (const char* params : {"{", R"({"items":{"nodeId":"n2"}})", R"({"items":[{"nodeId":2}]})", " "}) {
    SCOPED_TRACE(params);
    EXPECT_FALSE(sortLoginedNodes(params, "t"));
  }
  EXPECT_EQ(Order(loginedNodesJSON()), (std::vector<std::string>{"n1/a1", "n2/a2"}));
  EXPECT_EQ(g_events.load(), 0);
}

TEST_F(LoginedNodesTest, ConnectionStateFollowsTheRecordAndTheEngine) {
  EXPECT_EQ(persistentConnStatusForApp(nullptr), 3);
  InstallFakeEngine();
  auto engine = std::make_shared<ScriptedUserContext>();
  api_impl::core::CoreInstance inst(engine, "00000001");
  EXPECT_EQ(persistentConnStatusForApp(&inst), 3);  // never connected, not signed in
  // The sign-in goes to the engine alone and nothing is recorded on the instance, so the 2 below
  // can only come from asking the engine.
  ASSERT_EQ(engine->Login(ccontext::Context::Background(), "u1", "tok"), nullptr);
  EXPECT_EQ(persistentConnStatusForApp(&inst), 2);  // signed in, state never recorded
  for (int32_t recorded : {1, 2}) {
    inst.setConnStatus(recorded);
    EXPECT_EQ(persistentConnStatusForApp(&inst), recorded);
  }
  // A recorded 3 is not passed on while the engine is signed in; it is reported as 2, unlike 1 and
  // 2, which are given as recorded.
  inst.setConnStatus(3);
  EXPECT_EQ(persistentConnStatusForApp(&inst), 2);
}

}  // namespace
}  // namespace pc::testing
