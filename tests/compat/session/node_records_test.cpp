/*
 * Tests node records, their server versions and the list of recently searched nodes. Login
 * prefills hold passwords, so they are stripped from a node record when it is saved or read, and
 * stored separately by PutLatestLoginInfo. AttachRecentLoginedAccounts joins the two again for an
 * answer. Ids are trimmed before they form a storage key.
 */
#include <gtest/gtest.h>

#include "compat/kv/kv.h"
#include "compat/session/keys.h"
#include "compat/session/node_records.h"
#include "compat/session/recent_logins.h"
#include "compat/session/searched_nodes.h"
#include "session_fixture.h"

namespace pc::session {
namespace {

using testing::SessionTest;

const Json kPrefills = Json::parse(R"([{"nodeId":"n1","email":"a@x.com","password":"pw-in-node","loginType":1}])");

TEST_F(SessionTest, NodesAreSavedWithoutPrefillsAndAnsweredWithTheProtectedOnes) {
  Json node = {{"nodeId", " n1 "}, {"status", 2}, {"recentLoginedAccounts", kPrefills}};
  ASSERT_EQ(SaveNode(node), nullptr);
  auto raw = kv::GetBytes("", NodeKey("n1"));
  ASSERT_TRUE(raw);
  // The key uses the trimmed id, while the record keeps the id as it was given, spaces included.
  EXPECT_EQ(*raw, R"({"nodeId":" n1 ","status":2})");

  auto loaded = LoadNode("n1");
  ASSERT_TRUE(loaded);
  // With no stored prefills the node keeps what it carries (here: nothing).
  EXPECT_FALSE(AttachRecentLoginedAccounts(*loaded).contains("recentLoginedAccounts"));
  // With no stored prefills, the list the node itself carries passes through unchanged.
  EXPECT_EQ(AttachRecentLoginedAccounts(node)["recentLoginedAccounts"], kPrefills);

  ASSERT_EQ(PutLatestLoginInfo({"n1", "b@x.com", "pw-b", 2, false}), nullptr);
  Json answered = AttachRecentLoginedAccounts(*loaded);
  EXPECT_EQ(answered["nodeId"], " n1 ");
  EXPECT_EQ(answered["status"], 2);
  EXPECT_EQ(answered["recentLoginedAccounts"],
            Json::parse(R"([{"nodeId":"n1","email":"b@x.com","password":"pw-b","loginType":2}])"));
  EXPECT_TRUE(AttachRecentLoginedAccounts(Json()).is_null());
}

TEST_F(SessionTest, NodeRecordsWithPrefillsFromBeforeAreCleanedOnRead) {
  ASSERT_EQ(kv::PutBytes("", NodeKey("n1"), R"({"nodeId":"","RecentLoginedAccounts":[{"password":"pw-old"}]})"), nullptr);
  auto loaded = LoadNode(" n1 ");
  ASSERT_TRUE(loaded);
  // The old key is removed although its first letter is a capital, and the blank id is filled from
  // the one asked for.
  EXPECT_EQ(loaded->dump(), R"({"nodeId":"n1"})");
  // Reading also writes the stripped record back, so the old password does not stay in the store.
  EXPECT_EQ(kv::GetBytes("", NodeKey("n1"))->find("pw-old"), std::string::npos);
}

TEST_F(SessionTest, NodeRecordEdges) {
  EXPECT_EQ(SaveNode(Json()), nullptr);
  EXPECT_EQ(SaveNode(Json{{"nodeId", "  "}}), nullptr);
  EXPECT_EQ(errs::Text(LoadNode(" ").error()), "empty nodeId");
  EXPECT_TRUE(kv::IsNotFound(LoadNode("nope").error()));

  // A blank version is accepted without an error but not stored, so the load that follows finds
  // nothing.
  EXPECT_EQ(SaveServerNodeVer("n1", " "), nullptr);
  EXPECT_TRUE(kv::IsNotFound(LoadServerNodeVer("n1").error()));
  ASSERT_EQ(SaveServerNodeVer(" n1 ", " 3.2.1 "), nullptr);
  EXPECT_EQ(kv::GetBytes("", ServerNodeVerKey("n1")).value_or(""), "3.2.1");
  EXPECT_EQ(LoadServerNodeVer("n1").value_or(""), "3.2.1");
  EXPECT_EQ(errs::Text(LoadServerNodeVer("").error()), "empty nodeId");
}

TEST_F(SessionTest, SearchedNodesMoveToTheFrontAndNeverShrink) {
  EXPECT_TRUE(kv::IsNotFound(LoadRecentSearchedNodeIds().error()));
  ASSERT_EQ(PushRecentSearchedNode(" "), nullptr);
  // After a, b and c the order is c, b, a. The final " a " is trimmed, recognised as present and
  // moved, which gives a, c, b.
  for (const char* id : {"a", "b", "c", " a "}) ASSERT_EQ(PushRecentSearchedNode(id), nullptr);
  EXPECT_EQ(LoadRecentSearchedNodeIds().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"a", "c", "b"}));

  // Loading trims ids and drops blanks, nulls and repeats, so " x " and "x" become a single entry.
  ASSERT_EQ(kv::PutBytes("", kRecentSearchedNodesKey, R"([" x ", "", null, "x", "y"])"), nullptr);
  EXPECT_EQ(LoadRecentSearchedNodeIds().value_or(std::vector<std::string>{}),
            (std::vector<std::string>{"x", "y"}));

  ASSERT_EQ(kv::PutBytes("", kRecentSearchedNodesKey, "{broken"), nullptr);
  EXPECT_FALSE(LoadRecentSearchedNodeIds());
  ASSERT_EQ(PushRecentSearchedNode("z"), nullptr) << "an unreadable list counts as empty";
  EXPECT_EQ(LoadRecentSearchedNodeIds().value_or(std::vector<std::string>{}), (std::vector<std::string>{"z"}));
}

}  // namespace
}  // namespace pc::session
