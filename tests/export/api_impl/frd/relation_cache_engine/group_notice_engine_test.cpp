// Group notices handed to the group handler as the notice chain does, over the real engine and its
// account database: what is claimed, and what each handling leaves in the stored conversation and
// tells the host.
#include <gtest/gtest.h>

#include "export/api_impl/grp/notice/group_notice.h"
#include "relation_engine_fixture.h"

namespace pc::api_impl::relation_cache {
namespace {

using nlohmann::json;

// Calls the group handler directly with the signed-in instance and then reads back the stored
// conversation, the host's events and the log.
class GroupNoticeEngineTest : public RelationEngineTest {
 protected:
  // The space is fixed to "main"; the result says whether the notice was claimed, not whether it
  // changed anything.
  bool Notice(std::string_view kind, std::string_view action, std::string_view groupId, std::string_view op,
              const json& payload) {
    return group_notice::tryHandleGroupPlatformNotify(real_.inst, kind, action, "main", groupId, op, payload);
  }
  // The relation is JSON text inside the JSON of ExtProp, so it has to be parsed twice. A missing
  // row, empty properties or a missing relation give an empty owner.
  std::string StoredOwner(const std::string& groupId) {
    auto row = Conv(101, groupId);
    if (!row || row->ExtProp.empty()) return "";
    const json ext = json::parse(row->ExtProp);
    return json::parse(ext.value("groupRelation", "{}")).value("owner", "");
  }
};

TEST_F(GroupNoticeEngineTest, OnlyGroupActionsOfKindGroupAreClaimed) {
  SignIn();
  StoreConv(101, "g-claim", 0, "Team", json{{"owner", "boss"}});
  // Names the own account, so a notice wrongly taken as a kick would set the status to 2 and be
  // seen below.
  const json kick{{"kicked", {"acc1"}}};
  EXPECT_FALSE(Notice("Group", "group_kick", "g-claim", "", kick));
  EXPECT_FALSE(Notice("group", "Group_kick", "g-claim", "", kick));
  EXPECT_FALSE(Notice("group", "group_announce_changed", "g-claim", "", kick));
  EXPECT_EQ(Conv(101, "g-claim")->Status, 0);
  // A dismissal that names no group, neither in the notice nor in the payload, is claimed and
  // changes nothing.
  EXPECT_TRUE(Notice("group", "group_dismiss", "  ", "boss", json::object()));
  EXPECT_TRUE(Notice("group", "group_dismiss", "", "boss", nullptr));
  EXPECT_EQ(Conv(101, "g-claim")->Status, 0);
  EXPECT_TRUE(ItemsOf("g-claim").empty());
}

// The kicked list is trimmed and compared with the own account: "  acc1  " matches and sets g-own
// to status 2. A kick of someone else leaves the status at 0 but still updates the relation, here
// the owner from boss to boss2.
TEST_F(GroupNoticeEngineTest, KicksMarkOnlyTheOwnAccountsGroupRemoved) {
  SignIn();
  StoreConv(101, "g-own", 0, "Own", json{{"owner", "boss"}});
  StoreConv(101, "g-else", 0, "Else", json{{"owner", "boss"}});
  EXPECT_TRUE(Notice("group", "group_kick", "g-own", "boss", {{"kicked", {"x", "  acc1  "}}}));
  // The group id may come from the payload.
  EXPECT_TRUE(Notice("group", "group_member_kicked", "", "boss",
                     {{"groupID", " g-else "}, {"kicked", {"someone"}}, {"newOwnerAccountId", "boss2"}}));
  EXPECT_EQ(Conv(101, "g-own")->Status, 2);
  EXPECT_EQ(Conv(101, "g-else")->Status, 0);
  EXPECT_EQ(StoredOwner("g-else"), "boss2");
}

// Who left is taken from the operator argument, or from the payload's operatorId when that is
// empty. The own account's leave deletes the stored row, unlike a kick, which keeps it with status
// 2.
TEST_F(GroupNoticeEngineTest, ALeaveOfTheOwnAccountRemovesTheGroupAnotherRefreshesIt) {
  SignIn();
  StoreConv(101, "g-left-self", 0, "Self", json{{"owner", "boss"}});
  StoreConv(101, "g-left-other", 0, "Other", json{{"owner", "boss"}});
  EXPECT_TRUE(Notice("group", "group_member_left", "g-left-self", " acc1 ", json::object()));
  EXPECT_TRUE(Notice("group", "group_quit", "g-left-other", "", {{"operatorId", "someone"}}));
  EXPECT_FALSE(Conv(101, "g-left-self").has_value());
  ASSERT_TRUE(Conv(101, "g-left-other").has_value());
  EXPECT_EQ(ItemsOf("g-left-other").size(), 1u);
  // The log entries are matched by their text, so rewording them in the handler breaks this test.
  EXPECT_EQ(EntriesWith("groupQuit hide conversation for self multi-device tag=groupRole groupId=g-left-self").size(),
            1u);
  EXPECT_EQ(EntriesWith("groupRelation platform notify applied tag=groupRole groupId=g-left-other action=group_quit")
                .size(),
            1u);
}

// Both groups get the same payload, so the difference comes from the action alone: the nickname
// notice ignores groupName for the shown name, yet stores groupNickname in the relation.
TEST_F(GroupNoticeEngineTest, NicknameNoticesLeaveTheShownNameNameNoticesChangeIt) {
  SignIn();
  StoreConv(101, "g-nick", 0, "Old Name", json{{"owner", "boss"}});
  StoreConv(101, "g-name", 0, "Old Name", json{{"owner", "boss"}});
  const json payload{{"groupName", "New Name"}, {"groupNickname", "Me"}};
  EXPECT_TRUE(Notice("group", "group_nickname_changed", "g-nick", "", payload));
  EXPECT_TRUE(Notice("group", "group_name_changed", "g-name", "", payload));
  EXPECT_EQ(Conv(101, "g-nick")->ShowName, "Old Name");
  EXPECT_EQ(Conv(101, "g-name")->ShowName, "New Name");
  const json ext = json::parse(Conv(101, "g-nick")->ExtProp);
  EXPECT_EQ(json::parse(ext.value("groupRelation", "{}")).value("groupNickname", ""), "Me");
  EXPECT_GE(ItemsOf("g-nick").size(), 1u);
}

// Staff notices name each staff account once, in order, with its role from the freshly stored
// relation; the stored owner before the notice comes last.
TEST_F(GroupNoticeEngineTest, StaffNoticesAnnounceTheStaffInOrder) {
  SignIn();
  // Role 100 is the owner and 20 the other staff. In g-s1, A is named, B is the new owner and C
  // the stored one, which gives three events. In g-s2 the stored owner is already B, and in g-s3
  // the named account is B, so one event falls away in both.
  const struct {
    const char* group;
    const char* storedOwner;
    json payload;
    std::vector<std::pair<std::string, int>> members;
  } cases[] = {
      {"g-s1", "C", {{"accountId", "A"}, {"newOwnerAccountId", "B"}}, {{"A", 20}, {"B", 100}, {"C", 20}}},
      {"g-s2", "B", {{"accountId", "A"}, {"newOwnerAccountId", "B"}}, {{"A", 20}, {"B", 100}}},
      {"g-s3", "C", {{"accountId", "B"}, {"newOwnerAccountId", "B"}}, {{"B", 100}, {"C", 20}}},
  };
  // HostEvents returns what has gathered since the test began, so this index marks where the
  // events of the current case start.
  size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.group);
    // The old owner must be stored before the notice, because handling it replaces the owner in
    // the relation and C could no longer be found.
    StoreConv(101, c.group, 0, "Staff", json{{"owner", c.storedOwner}});
    EXPECT_TRUE(Notice("group", "group_owner_transferred", c.group, "", c.payload));
    const auto events = HostEvents("OnGroupMemberChanged");
    std::vector<std::pair<std::string, int>> seen;
    for (size_t i = before; i < events.size(); ++i) {
      EXPECT_EQ(events[i]["groupId"], c.group);
      seen.emplace_back(events[i]["groupMember"]["accountId"], events[i]["groupMember"]["role"]);
    }
    before = events.size();
    // Compares the order as well as the roles, so an extra, missing or repeated event fails the
    // case.
    EXPECT_EQ(seen, c.members);
  }
}

}  // namespace
}  // namespace pc::api_impl::relation_cache
