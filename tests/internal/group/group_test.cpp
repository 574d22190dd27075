// Membership questions and the entry points that answer without work.
#include "group_fixture.h"
#include "pkg/sdkerrs/sdkerrs.h"

namespace pc::group::testing {
namespace {

class GroupModuleTest : public GroupFixture {
 protected:
  // A failed insert ends only this helper; the calling test goes on.
  void StoreConversation(const std::string& id, int32_t type, int32_t status) {
    model_struct::LocalConversation c;
    c.ConvId = id;
    c.ConvType = type;
    c.Status = status;
    ASSERT_EQ(store->InsertConversation(Ctx().get(), c), nullptr);
  }
};

TEST_F(GroupModuleTest, MembershipComesFromAnActiveGroupConversation) {
  // Only g1 has both the group type 101 and status 0. g2 differs in status alone and p1 in type
  // alone, so each condition is tested by itself.
  StoreConversation("g1", 101, 0);
  StoreConversation("g2", 101, 2);
  StoreConversation("p1", 100, 0);
  struct Case {
    std::string id;
    bool want;
  };
  // The id is trimmed before the lookup: " g1\t" finds g1, and an id of blanks counts as empty and
  // gives false.
  for (const auto& c : std::vector<Case>{{"g1", true},
                                         {" g1\t", true},
                                         {"g2", false},
                                         {"p1", false},
                                         {"g3", false},
                                         {"", false},
                                         {"   ", false}}) {
    EXPECT_EQ(group->IsJoinGroup(Ctx(), c.id), c.want) << "'" << c.id << "'";
  }
  // A false answer is an ordinary result, so none of the cases may log an error.
  EXPECT_TRUE(ErrorLines().empty());

  // A second module that was never given a store must answer false instead of failing.
  auto bare = Group::NewGroup(queue, clock);
  ASSERT_TRUE(bare.has_value());
  EXPECT_FALSE((*bare)->IsJoinGroup(Ctx(), "g1"));  // no store yet

  ASSERT_EQ(store->Close(nullptr), nullptr);
  EXPECT_FALSE(group->IsJoinGroup(Ctx(), "g1"));  // a store failure reads as false
}

TEST_F(GroupModuleTest, SynchronisationEntryPointsAndReadersAnswerAtOnce) {
  EXPECT_EQ(group->IncrSyncGroupAndMember(Ctx(), {"g1", "g2"}), nullptr);
  EXPECT_EQ(group->IncrSyncJoinGroup(Ctx()), nullptr);
  EXPECT_EQ(group->SyncAllJoinedGroupsAndMembersWithLock(Ctx()), nullptr);
  EXPECT_EQ(group->CheckGroupMemberFullSync(Ctx(), "g1"), true);
  EXPECT_TRUE(group->GetGroupMembersInfo(Ctx(), "g1", {"u1"})->empty());
  EXPECT_TRUE(group->GetJoinedGroupList(Ctx())->empty());
  // None of the calls above may send a request to the node.
  EXPECT_EQ(node_->log().Count(), 0u);
}

TEST_F(GroupModuleTest, GroupSearchNeedsKeywordsAndAField) {
  struct Case {
    std::vector<std::string> keywords;
    bool byID, byName, ok;
  };
  // A search needs at least one keyword and at least one of the two fields. The third row lacks a
  // field and the fourth lacks keywords, and both get the same error.
  for (const auto& c : std::vector<Case>{{{"a"}, true, false, true},
                                         {{"a"}, false, true, true},
                                         {{"a"}, false, false, false},
                                         {{}, true, true, false}}) {
    auto r = group->SearchGroups(Ctx(), SearchGroupsParam{"s1", c.keywords, c.byID, c.byName});
    // Stops the test on a mismatch, so the code below never reads a value or an error that is not
    // there.
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(r->empty());
      continue;
    }
    auto code = errs::AsCodeError(r.error());
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Code(), 10002);
    EXPECT_EQ(code->Detail(), "keyword is null or search field all false");
  }
  // Both lists refuse even an empty request, with the same code as the search but another detail
  // text.
  for (auto r : {group->GetGroupApplicationListAsRecipient(Ctx(), {}),
                 group->GetGroupApplicationListAsApplicant(Ctx(), {})}) {
    ASSERT_FALSE(r.has_value());
    auto code = errs::AsCodeError(r.error());
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->Code(), 10002);
    EXPECT_EQ(code->Detail(), "group apply list uses cursor");
  }
}

}  // namespace
}  // namespace pc::group::testing
