// The friend steps over the real engine: the engine's new-friend event through the listener bridge,
// and a profile patch over the memories of two spaces, also when a member profile brings it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../relation_cache_engine/relation_engine_fixture.h"
#include "export/api_impl/core/runtime/listener_bridge.h"
#include "export/api_impl/frd/calls/friend_memory.h"
#include "export/api_impl/frd/calls/friend_pull.h"
#include "export/api_impl/frd/calls/install.h"
#include "export/api_impl/frd/profile_sync/profile_sync.h"

namespace pc::api_impl::friends {
namespace {

using nlohmann::json;

class FriendsEngineTest : public relation_cache::RelationEngineTest {
 protected:
  void SetUp() override {
    RelationEngineTest::SetUp();
    if (HasFatalFailure()) return;
    friends::Install();
    SignIn();
  }
  size_t StoredChats() {
    auto rows = DB()->GetAllConversations(ctx_.get());
    return rows ? rows->size() : 0;
  }
  // Friend u-a ("Old", remarked "Old remark") as space s-1's memory holds it.
  static FriendPullRow OldFriendA() {
    FriendPullRow a;
    a.AccountId = "u-a";
    a.Nickname = "Old";
    a.Remark = "Old remark";
    a.SpaceId = "s-1";
    return a;
  }
};

// The engine's new friend reaches the friend step: the peer's chat is made from the server's record
// and set active; a friend without a user id does nothing.
TEST_F(FriendsEngineTest, TheEnginesNewFriendRefreshesThatPeersChat) {
  vymodel::ConvVO vo;
  vo.spaceId = "main";
  vo.convType = 100;
  vo.convId = "peer-b";
  vo.showName = "Peer B";
  real_.node.messaging().details().Set(vo);
  std::shared_ptr<core::listenerBridge> bridge;
  {
    std::shared_lock lock(Inst().mu);
    bridge = Inst().bridge;
  }
  ASSERT_TRUE(bridge != nullptr);
  const size_t before = StoredChats();
  bridge->OnFriendAdded(R"({"nickname":"no id"})");
  bridge->OnFriendAdded(R"({"userID":" peer-b ","nickname":"B"})");
  auto row = DB()->GetConversation(ctx_.get(), "peer-b", 100);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->Status, 0);
  EXPECT_EQ(StoredChats(), before + 1);
  EXPECT_TRUE(EntriesWith("seam=refreshFolderConvAfterFriendAdded").empty());
  EXPECT_FALSE(EntriesWith("refreshFolderConvAfterFriendAdded notified live conv friendUserId=peer-b").empty());
}

// A profile patch changes the friend in the memory of every space and announces the copies once.
TEST_F(FriendsEngineTest, AProfilePatchReachesEverySpacesMemoryInOneUpsert) {
  FriendPullRow a = OldFriendA();
  FriendPullRow other = a;
  other.AccountId = "u-b";
  replaceFriendMem(Inst(), "s-1", {a, other}, "__END__", false, 1);
  a.SpaceId = "s-2";
  replaceFriendMem(Inst(), "s-2", {a}, "2", true, 1);

  patchFriendMemProfile(Inst(), " u-a ", "", "");
  patchFriendMemProfile(Inst(), "u-nobody", "X", "Y");
  patchFriendMemProfile(Inst(), "u-a", "New", "");
  for (const char* space : {"s-1", "s-2"}) {
    const auto mem = friendMemCopy(Inst(), space);
    ASSERT_FALSE(mem.items.empty());
    EXPECT_EQ(mem.items[0].AccountId, "u-a") << space;
    EXPECT_EQ(mem.items[0].Nickname, "New") << space;
    EXPECT_EQ(mem.items[0].Remark, "") << space;
  }
  EXPECT_EQ(friendMemCopy(Inst(), "s-1").items[1].Nickname, "Old");
  const auto upserts = HostEvents("OnFrdListChanged");
  ASSERT_EQ(upserts.size(), 2u) << "one per patch that found the friend";
  EXPECT_EQ(upserts[0].value("op", ""), "upsert");
  ASSERT_EQ(upserts[1]["friends"].size(), 2u) << "the copy of each space";
  EXPECT_EQ(upserts[1]["friends"][0].value("accountFriendName", ""), "New");
  EXPECT_EQ(upserts[1]["friends"][0].value("showName", ""), "New");
  EXPECT_EQ(upserts[0]["friends"][0].value("showName", ""), "Old") << "an empty nickname keeps the name";
}

// A member profile the host opened reaches the friend memory through the patch the friend area
// installs in the profile sync.
TEST_F(FriendsEngineTest, AnOpenedMemberProfilePatchesTheFriendMemory) {
  replaceFriendMem(Inst(), "s-1", {OldFriendA()}, "__END__", false, 1);

  member_profile_sync::applyRelationAccountFromProfile(
      Inst(), json{{"accountId", " u-a "}, {"accountNick", "From profile"}, {"remark", "R"}});
  const auto mem = friendMemCopy(Inst(), "s-1");
  ASSERT_EQ(mem.items.size(), 1u);
  EXPECT_EQ(mem.items[0].Nickname, "From profile");
  EXPECT_EQ(mem.items[0].Remark, "R");
  EXPECT_EQ(HostEvents("OnFrdListChanged").size(), 1u);
}

}  // namespace
}  // namespace pc::api_impl::friends
