// The module's two reconcilers: the joined-group notice over the real store and command queue,
// and the full synchronisation requests they would send.
#include "group_fixture.h"
#include "pkg/common/cmd2value.h"

namespace pc::group::testing {
namespace {

// Fields not passed keep their defaults, which is why the expected JSON is full of zeros and empty
// strings.
LocalGroup G(std::string id, std::string name, std::string provider = "", std::string key = "") {
  LocalGroup g;
  g.GroupID = std::move(id);
  g.GroupName = std::move(name);
  g.AvatarProviderId = std::move(provider);
  g.AvatarObjectKey = std::move(key);
  return g;
}

class GroupSyncerTest : public GroupFixture {
 protected:
  // The face-and-name changes posted to the conversation event loop.
  std::vector<std::string> Posted() {
    std::vector<std::string> out;
    // Empties the queue, so a second call returns only what was posted since. The size is checked
    // first so that Receive is called only when a command is there.
    while (queue->Size() > 0) {
      auto cmd = queue->Receive(*ccontext::Context::Background());
      EXPECT_EQ(cmd->Cmd, "updateConversation");
      const auto* node = cmd->Value.Get<common::UpdateConNode>();
      EXPECT_NE(node, nullptr);
      // The ASSERT macros need a void function, so null is checked by hand after the EXPECT,
      // before the pointer is used.
      if (!node) continue;
      EXPECT_EQ(node->ConID, "");
      EXPECT_EQ(node->Action, 3);
      // The pointer form of any_cast gives null on another type instead of throwing.
      const auto* face = std::any_cast<common::SourceIDAndSessionType>(&node->Args);
      EXPECT_NE(face, nullptr);
      if (!face) continue;
      EXPECT_EQ(face->SessionType, 101);
      // Joined as id, avatar and name; a group without an avatar leaves the middle empty, as in
      // "g2||Plain".
      out.push_back(face->SourceID + "|" + face->Avatar + "|" + face->Nickname);
    }
    return out;
  }
  bool VersionStored(const std::string& groupID) {
    return store->GetVersionSync(Ctx().get(), "local_group_entities_version", groupID).has_value();
  }
  // The version values are arbitrary; only the presence of the row matters to VersionStored.
  void StoreVersion(const std::string& groupID) {
    model_struct::LocalVersionSync v;
    v.Table = "local_group_entities_version";
    v.EntityID = groupID;
    v.VersionID = "v";
    v.Version = 3;
    ASSERT_EQ(store->SetVersionSync(Ctx().get(), v), nullptr);
  }
};

TEST_F(GroupSyncerTest, AJoinedGroupIsReportedAndShownInTheConversationList) {
  // The local list is empty, so both groups count as inserts, and each gives one listener call and
  // one posted change.
  ASSERT_EQ(group->JoinedGroupSyncer().Sync(Ctx(), {G("g1", "Team", "p", "k"), G("g2", "Plain")}, {}, nullptr),
            nullptr);
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (Call{"OnJoinedGroupAdded",
                            R"({"groupID":"g1","groupName":"Team","notification":"","introduction":"",)"
                            R"("avatarProviderId":"p","avatarObjectKey":"k","createTime":0,"status":0,)"
                            R"("creatorUserID":"","groupType":0,"ownerUserID":"","memberCount":0,"ex":"",)"
                            R"("attachedInfo":"","needVerification":0,"lookMemberInfo":0,"applyMemberFriend":0,)"
                            R"("notificationUpdateTime":0,"notificationUserID":""})"}));
  EXPECT_EQ(calls[1].first, "OnJoinedGroupAdded");
  EXPECT_EQ(Posted(), (std::vector<std::string>{R"(g1|{"providerId":"p","objectKey":"k"}|Team)", "g2||Plain"}));
}

// Each of the five pairs differs in one way. g1 has a new name and g2 a new provider, so both are
// posted; g3 has status 2 and is reported as dismissed; g4 differs only in Ex and g5 only in
// surrounding whitespace, so neither leads to a call or a post.
TEST_F(GroupSyncerTest, AnUpdatedGroupReportsDismissalOrAChangedFace) {
  LocalGroup dismissed = G("g3", "Gone");
  dismissed.Status = 2;
  LocalGroup exChanged = G("g4", "Same", "p", "k");
  exChanged.Ex = "new";
  const std::vector<LocalGroup> server = {G("g1", "Renamed"), G("g2", "Team", "p2", "k"), dismissed, exChanged,
                                          G("g5", "Trim", "p", "k")};
  // The spaces and the line break in g5 must be ignored when avatars are compared, or it would be
  // posted as a changed face.
  const std::vector<LocalGroup> local = {G("g1", "Old"), G("g2", "Team", "p", "k"), G("g3", "Gone"),
                                         G("g4", "Same", "p", "k"), G("g5", "Trim", " p ", "k\n")};
  ASSERT_EQ(group->JoinedGroupSyncer().Sync(Ctx(), server, local, nullptr), nullptr);

  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "OnGroupDismissed");
  EXPECT_EQ(calls[0].second.rfind(R"({"groupID":"g3","groupName":"Gone",)", 0), 0u);
  EXPECT_NE(calls[0].second.find(R"("status":2,)"), std::string::npos);
  EXPECT_EQ(Posted(), (std::vector<std::string>{"g1||Renamed", R"(g2|{"providerId":"p2","objectKey":"k"}|Team)"}));

  size_t updates = 0;
  for (const auto& e : hook_->Entries()) {
    if (e.Message != "groupSyncer trigger update") continue;
    ++updates;
    EXPECT_EQ(e.level, vylog::Level::Info);
    // Must be true for g3 and false for the other four.
    EXPECT_EQ(e.fields.at("isDismissed"), e.fields.at("groupID") == "g3");
    EXPECT_EQ(e.fields.at("data").at("groupID"), e.fields.at("groupID"));
  }
  // All five are logged as updates, including g4 and g5, which cause nothing further.
  EXPECT_EQ(updates, 5u);
}

// g5 is in the local list but not in the server's, so it is deleted together with its stored
// version. g6 is in neither list, so its version must survive.
TEST_F(GroupSyncerTest, ALeftGroupLosesItsVersionAndIsReportedWithoutMembers) {
  StoreVersion("g5");
  StoreVersion("g6");
  LocalGroup left = G("g5", "Left");
  left.MemberCount = 7;
  ASSERT_EQ(group->JoinedGroupSyncer().Sync(Ctx(), {G("g1", "Kept")}, {G("g1", "Kept"), left}, nullptr), nullptr);

  EXPECT_FALSE(VersionStored("g5"));
  EXPECT_TRUE(VersionStored("g6"));
  auto calls = listener->Calls();
  ASSERT_EQ(calls.size(), 1u);  // the unchanged g1 reports nothing
  EXPECT_EQ(calls[0].first, "OnJoinedGroupDeleted");
  EXPECT_NE(calls[0].second.find(R"("groupID":"g5")"), std::string::npos);
  // The stored count was 7; the notice for a left group carries 0.
  EXPECT_NE(calls[0].second.find(R"("memberCount":0,)"), std::string::npos);
  EXPECT_TRUE(Posted().empty());

  // A store that fails the delete ends the run with its error, before any notice.
  ASSERT_EQ(store->Close(nullptr), nullptr);
  // The count of calls stays at 1, so the failed deletion of g5 was not reported to the listener.
  EXPECT_NE(group->JoinedGroupSyncer().Sync(Ctx(), {}, {left}, nullptr), nullptr);
  EXPECT_EQ(listener->Calls().size(), 1u);
}

TEST_F(GroupSyncerTest, TheMemberReconcilerWritesAndReportsNothing) {
  LocalGroupMember a;
  a.GroupID = "g1";
  a.UserID = "a";
  // Copies the group id, so a and b are two members of the same group.
  LocalGroupMember b = a;
  b.UserID = "b";
  LocalGroupMember a2 = a;
  a2.Nickname = "changed";
  int callerNotices = 0;
  auto count = [&](const syncer::Ctx&, int, const LocalGroupMember*, const LocalGroupMember*) -> errs::Error {
    ++callerNotices;
    return nullptr;
  };
  // a2 has the same group and user as the local a but another nickname, so it is an update; b has
  // no local counterpart, so it is an insert. The caller's own callback hears of both even though
  // the listener and the queue get nothing.
  ASSERT_EQ(group->MemberSyncer().Sync(Ctx(), {a2, b}, {a}, count), nullptr);
  EXPECT_EQ(callerNotices, 2);  // update of (g1, a), insert of (g1, b)
  EXPECT_TRUE(listener->Calls().empty());
  EXPECT_TRUE(Posted().empty());
}

std::vector<nlohmann::json> Items(const std::string& key, int n) {
  std::vector<nlohmann::json> out;
  for (int i = 0; i < n; ++i) out.push_back({{key, "x" + std::to_string(i)}});
  return out;
}

TEST_F(GroupSyncerTest, FullSynchronisationPagesOfAHundredUpToAThousandRows) {
  // The node holds 1500 rows for each list, more than the limit, so the run stops because of the
  // limit and not because the rows ran out. A thousand rows at a hundred a page make 10 requests
  // for each list, 20 in all.
  node_->ScriptPaged("/platform/space/group/joined", "groups", Items("groupID", 1500));
  node_->ScriptPaged("/platform/space/group/members", "members", Items("userID", 1500));
  ASSERT_EQ(group->JoinedGroupSyncer().FullSync(Ctx(), "u1"), nullptr);
  ASSERT_EQ(group->MemberSyncer().FullSync(Ctx(), "g7"), nullptr);

  auto requests = node_->log().Snapshot();
  ASSERT_EQ(requests.size(), 20u);
  for (size_t i = 0; i < requests.size(); ++i) {
    // The two runs follow one another, so the first ten requests belong to the joined groups.
    const bool joined = i < 10;
    EXPECT_EQ(requests[i].path, joined ? "/platform/space/group/joined" : "/platform/space/group/members");
    auto body = nlohmann::json::parse(requests[i].body);
    if (joined) {
      EXPECT_EQ(body["fromUserID"], "u1");
    } else {
      EXPECT_EQ(body["groupID"], "g7");
    }
    EXPECT_EQ(body["pagination"]["showNumber"], 100);
    // Page numbers start at 1 and restart for the second list: i = 9 gives page 10 and i = 10
    // gives page 1.
    EXPECT_EQ(body["pagination"]["pageNumber"], static_cast<int>(i % 10) + 1);
  }
  // Rows fetched by a full synchronisation are not announced to the listener.
  EXPECT_TRUE(listener->Calls().empty());
}

}  // namespace
}  // namespace pc::group::testing
