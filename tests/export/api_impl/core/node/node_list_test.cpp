/*
 * Checks the server versions and the node list that are held in memory against the session store
 * behind them. Versions are loaded for nodes known from searches or sign-ins and then updated one
 * at a time, while the list is built from the searched ids. Log lines are counted because they
 * reveal a repeated load or a needless store write, which the values alone would not show.
 */
#include <gtest/gtest.h>

#include "compat/session/node_records.h"
#include "compat/session/searched_nodes.h"
#include "engine_fake.h"
#include "export/api_impl/core/node/node_list.h"

namespace pc::api_impl::node {
namespace {

using session::Json;
using NodeStoreTest = pc::testing::CoreEnvTest;

Json NodeRecordOf(const std::string& id) { return Json{{"nodeId", id}, {"status", 1}, {"platformApiAddr", "https://" + id}}; }

// The known ids are s2, s1 and g1: " s1 " is trimmed to the s1 already there, and the sign-in on
// s1 adds no new id, which gives known=3.
TEST_F(NodeStoreTest, VersionsLoadForSearchedThenSignedInNodesEachOnce) {
  // No version anywhere: one line with the number of known ids.
  for (const char* id : {"s2", "s1", " s1 "}) ASSERT_EQ(session::PushRecentSearchedNode(id), nullptr);
  pc::testing::SaveSignIn("s1", "acc1", true);
  pc::testing::SaveSignIn("g1", "acc2", false);
  loadServerNodeVersFromKV();
  const auto empty = EntriesWith("serverNodeVer load from kv empty");
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NE(empty[0].Message.find("known=3"), std::string::npos) << empty[0].Message;

  ASSERT_EQ(session::SaveServerNodeVer("s1", "v-s1"), nullptr);
  ASSERT_EQ(session::SaveServerNodeVer("g1", "v-g1"), nullptr);
  ASSERT_EQ(session::SaveServerNodeVer("other", "v-other"), nullptr);
  loadServerNodeVersFromKV();
  EXPECT_EQ(serverNodeVerOf("s1"), "v-s1");
  EXPECT_EQ(serverNodeVerOf("g1"), "v-g1");
  EXPECT_EQ(serverNodeVerOf("other"), "") << "a node neither searched nor signed in is not loaded";
  // s1 is both searched and signed in, so a single line proves that it was loaded once. The space
  // at the end of the search text keeps longer ids from matching.
  EXPECT_EQ(EntriesWith("serverNodeVer load from kv nodeId=s1 ").size(), 1u);
  EXPECT_EQ(EntriesWith("serverNodeVer load from kv nodeId=g1 ").size(), 1u);
  EXPECT_EQ(EntriesWith("serverNodeVer load from kv empty").size(), 1u) << "no second empty line";
}

// A new version is compared with memory first, then with the store, and is written when it differs
// from both.
TEST_F(NodeStoreTest, AVersionIsStoredOnlyWhenItDiffersFromTheStoredOne) {
  ASSERT_EQ(session::PushRecentSearchedNode("n1"), nullptr);
  loadServerNodeVersFromKV();
  // The spaces around the version are removed before it is kept, so memory and store both hold
  // "v1".
  applyServerNodeVer("n1", " v1 ", "/a");
  EXPECT_EQ(serverNodeVerOf("n1"), "v1");
  EXPECT_EQ(session::LoadServerNodeVer("n1").value_or(""), "v1");
  ASSERT_EQ(EntriesWith("serverNodeVer updated nodeId=n1").size(), 1u);

  // Equal to memory: nothing is read or written, whatever the store holds now.
  ASSERT_EQ(session::SaveServerNodeVer("n1", "changed-behind"), nullptr);
  applyServerNodeVer("n1", "v1", "/b");
  // A write would have put "v1" back, so the untouched value shows that the update stopped at
  // memory.
  EXPECT_EQ(session::LoadServerNodeVer("n1").value_or(""), "changed-behind");

  // Differs from memory but equals the store: memory only.
  applyServerNodeVer("n1", "changed-behind", "/c");
  EXPECT_EQ(serverNodeVerOf("n1"), "changed-behind");
  EXPECT_EQ(EntriesWith("serverNodeVer updated nodeId=n1").size(), 1u) << "no store write";

  applyServerNodeVer("n1", "v2", "/d");
  EXPECT_EQ(session::LoadServerNodeVer("n1").value_or(""), "v2");
  const auto updated = EntriesWith("serverNodeVer updated nodeId=n1");
  ASSERT_EQ(updated.size(), 2u);
  // The "from" value is the version adopted from the store in the step before, not the "v1" that
  // was written last.
  EXPECT_NE(updated[1].Message.find("path=/d from=changed-behind to=v2"), std::string::npos) << updated[1].Message;
}

// Ids come back newest first: pushing n3, gone, n1 gives n1, gone, n3. "gone" has no record, so it
// is left out of the nodes, but loading must not erase it from the search history.
TEST_F(NodeStoreTest, AnUnloadableSearchedNodeLeavesTheListButNotTheSearchedIds) {
  for (const char* id : {"n3", "gone", "n1"}) ASSERT_EQ(session::PushRecentSearchedNode(id), nullptr);
  ASSERT_EQ(session::SaveNode(NodeRecordOf("n1")), nullptr);
  ASSERT_EQ(session::SaveNode(NodeRecordOf("n3")), nullptr);
  loadNodesFromKV();
  const auto nodes = listNodes();
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]["nodeId"], "n1");
  EXPECT_EQ(nodes[1]["nodeId"], "n3");
  const auto ids = session::LoadRecentSearchedNodeIds();
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"n1", "gone", "n3"}));
}

}  // namespace
}  // namespace pc::api_impl::node
