// The engine's group rows through the listener bridge: a member change shows the group's item again
// with its restriction; a group left without being dismissed reaches nothing.
#include "export/api_impl/conv/events/install.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "relation_fixture.h"

namespace pc::api_impl::group_relation {
namespace {

class BridgeRows : public RelationStoreTest {
 protected:
  void SetUp() override {
    RelationStoreTest::SetUp();
    conv_events::Install();
  }
  std::shared_ptr<core::listenerBridge> bridge_ = std::make_shared<core::listenerBridge>(inst_);
};

TEST_F(BridgeRows, AMemberChangeShowsTheGroupAgainAndALeftGroupNothing) {
  StoreGroup("g1", {{"owner", "o1"}, {"setting", {{"muteType", "admin"}}}});
  bridge_->OnGroupMemberAdded(R"({"groupID":"g1","userID":"u9"})");
  auto items = ChangedItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["convId"], "g1");
  EXPECT_EQ(items[0]["blockInputMsg"], "Only admins can send messages");

  // A kick makes the row wait for deletion (the group code's step); the next member change shows it.
  ASSERT_EQ(engine_->db->UpdateColumnsConversation(Main().get(), "g1", 101, {{"status", 2}}), nullptr);
  bridge_->OnGroupMemberDeleted(R"({"groupId":"g1"})");
  items = ChangedItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["isWaitDelete"], true);
  EXPECT_EQ(items[1]["blockInputMsg"], "You are no longer a member of this group");

  bridge_->OnJoinedGroupDeleted(R"({"groupID":"g1","status":0})");
  EXPECT_EQ(ChangedItems().size(), 2u);
  EXPECT_TRUE(Events("OnFolderConvListDeleted").empty());
}

}  // namespace
}  // namespace pc::api_impl::group_relation
