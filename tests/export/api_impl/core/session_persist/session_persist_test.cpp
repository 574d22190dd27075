/*
 * Checks how signed-in accounts are saved, rewritten, removed and bound to the host. The tests
 * write through the session_persist functions and read back from the session store, so they cover
 * what was stored as well as what was returned. Change notices to the host add up in nodesChanged_
 * over a whole test, so an expected count has to include the earlier writes of that test.
 */
#include "../platform_session/fixture.h"
#include "compat/errcode/errcode.h"
#include "compat/session/node_records.h"
#include "export/api_impl/core/platform_session/platform_session.h"

namespace pc::api_impl::testing {
namespace {

using namespace session_persist;

class SessionPersistTest : public SessionFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first because host_ is used right after it. The order of the addresses
    // matters: the first is later expected as platformApiAddr and the third as imWsAddr.
    SessionFixture::SetUp();
    host_->endpoints = {"https://p.example", "https://im.example", "wss://ws.example"};
  }
  // Empty both when the list cannot be loaded and when nothing matches, so a false result alone
  // does not tell the two apart.
  std::optional<session::LoginedAccountEntry> Entry(const std::string& node, const std::string& account) {
    auto list = session::LoadLoginedList();
    if (!list) return std::nullopt;
    for (auto& e : *list) {
      if (e.NodeId == node && e.AccountId == account) return e;
    }
    return std::nullopt;
  }
};

TEST_F(SessionPersistTest, SignInSaveKeepsTheStoredFaceAndTakesTheRestFromTheCache) {
  ASSERT_EQ(persistLoginSession(host_.get(), " n1 ", "acc1", "a0", "r0", SessionAccount{"acc1", "no-0", "", false, 1}),
            nullptr);
  // The second save passes no name or avatar, so "Ann" and "k" can only come from this stored
  // face.
  writeMainMemberFaceToSlot("acc1", " Ann ", session::AvatarRef{"o", "p", "k"});
  SetKnownNodesSource([] { return std::vector<session::Json>{session::Json::parse(R"({"nodeId":"n1","netInfo":{"a":1}})")}; });
  ASSERT_EQ(persistLoginSession(host_.get(), "n1", "acc1", "a1", "r1", SessionAccount{"acc1", "no-1", "e@x", true, 7}),
            nullptr);
  // Uninstalled before the assertions that follow, as a failing ASSERT leaves the test at once and
  // would keep the source in place.
  SetKnownNodesSource(nullptr);

  auto e = Entry("n1", "acc1");
  ASSERT_TRUE(e && e->Account);
  EXPECT_TRUE(e->Selected);
  EXPECT_EQ(e->Account->Nickname, "Ann");
  EXPECT_EQ(e->Account->Avatar.objectKey, "k");
  EXPECT_EQ(e->Account->AccountNo, "no-1");
  EXPECT_EQ(e->Account->Email, "e@x");
  EXPECT_EQ(e->Account->Version, 7);
  EXPECT_EQ(StoredTokens().AccessToken, "a1");
  auto node = session::LoadNode("n1");
  ASSERT_TRUE(node);
  EXPECT_EQ((*node)["platformApiAddr"], "https://p.example");
  EXPECT_EQ((*node)["imWsAddr"], "wss://ws.example");
  EXPECT_EQ((*node)["netInfo"]["a"], 1);
  EXPECT_EQ(nodesChanged_.load(), 3);  // two saves and the face change
}

TEST_F(SessionPersistTest, SignInSaveReportsWhatCouldNotBeSaved) {
  auto err = persistLoginSession(host_.get(), "n1", " ", "a", "r", std::nullopt);
  EXPECT_NE(err, nullptr);
}

TEST_F(SessionPersistTest, RemovingASlotDropsItsTokensAndTellsTheHost) {
  SignIn("atk-current");
  removeLoginSession("n1", "acc1");
  EXPECT_FALSE(Entry("n1", "acc1"));
  EXPECT_EQ(nodesChanged_.load(), 1);
  // With the tokens gone the call has to fail before anything is sent, which is why the node's log
  // stays at zero.
  auto r = platform_session::doPlatformAuthWithRefresh(ccontext::Context::Background(), host_.get(), "t", "POST",
                                                       "/platform/space/x", nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(errcode::CallbackError(r.error()).str_code, "err_not_logged_in");
  EXPECT_EQ(node_->log().Count(), 0u);
}

TEST_F(SessionPersistTest, EntryLookupMatchesTrimmedIdsAndCountsAnUnreadableListAsHeld) {
  EXPECT_FALSE(hasLoginedEntry("n1", "acc1"));  // no list yet
  SignIn("atk-current");
  EXPECT_TRUE(hasLoginedEntry(" n1 ", " acc1 "));
  EXPECT_FALSE(hasLoginedEntry("n1", "acc2"));
  EXPECT_FALSE(hasLoginedEntry("n2", "acc1"));
  // With the store closed the list can't be read, so acc2, just reported as absent, now counts as
  // held.
  kvstore::CloseCurrent();
  EXPECT_TRUE(hasLoginedEntry("n1", "acc2"));
}

TEST_F(SessionPersistTest, SnapshotRewritesReportOnlyVersionChanges) {
  EXPECT_FALSE(writeAccountSlot(SessionAccount{"acc1", "no", "", false, 1})) << "no entry";
  ASSERT_EQ(persistLoginSession(host_.get(), "n1", "acc1", "a", "r", SessionAccount{"acc1", "no", "", false, 1}),
            nullptr);
  // The result tells whether the version changed, not whether anything was written: "no-2" at
  // version 1 is stored but gives false, "no-3" at version 2 gives true.
  EXPECT_FALSE(writeAccountSlot(SessionAccount{"acc1", "no-2", "", false, 1}));
  EXPECT_EQ(Entry("n1", "acc1")->Account->AccountNo, "no-2") << "written although the version is unchanged";
  EXPECT_TRUE(writeAccountSlot(SessionAccount{"acc1", "no-3", "", false, 2}));

  persistAccountInfoSnapshot("acc1", "main", SessionAccount{"acc1", "no-4", "m@x", false, 9});
  auto e = Entry("n1", "acc1");
  EXPECT_EQ(e->Account->AccountNo, "no-4");
  EXPECT_EQ(e->Account->Version, 2) << "the stored version is kept";

  const int before = nodesChanged_.load();
  writeMainMemberFaceToSlot("acc1", "", session::AvatarRef{});
  EXPECT_EQ(nodesChanged_.load(), before) << "unchanged face";
  writeMainMemberFaceToSlot("nobody", "x", session::AvatarRef{});
  EXPECT_EQ(nodesChanged_.load(), before);
}

TEST_F(SessionPersistTest, BindingASlotAndNamingAnEntrysNode) {
  // A blank argument keeps the host's present value: n2 is taken over while acc1 stays.
  bindSelectSlot(host_.get(), " n2 ", " ");
  EXPECT_EQ(host_->node, "n2");
  EXPECT_EQ(host_->account, "acc1");
  bindSelectSlot(host_.get(), " ", "acc9");
  EXPECT_EQ(host_->node, "n2");
  bindSelectSlot(host_.get(), "n3", " acc9 ");
  EXPECT_EQ(host_->account, "acc9");

  // An entry whose node is stored gets that node's identifier; one without a stored node falls
  // back to its own trimmed text.
  ASSERT_EQ(session::SaveNode(session::Json::parse(R"({"nodeId":"N7"})")), nullptr);
  session::LoginedAccountEntry e;
  e.NodeId = " N7 ";
  EXPECT_EQ(loginedEntryNodeId(&e), "N7");
  e.NodeId = " other ";
  EXPECT_EQ(loginedEntryNodeId(&e), "other");
  EXPECT_EQ(loginedEntryNodeId(nullptr), "");
}

}  // namespace
}  // namespace pc::api_impl::testing
