/*
 * Checks two helpers that work on a core instance: one completes a friend view from the relation
 * cache, the other gathers the node, user and token that describe the signed-in self. The fixture
 * creates a core for a chosen slot without signing it in, and each test then places the state it
 * needs directly in the instance or in the saved sign-in. Instance fields are written under its
 * mutex, and the lock is released before the helper is called.
 */
#include "compat/session/slot_tokens.h"
#include "engine_fake.h"
#include "export/api_impl/core/instance/engine_session.h"
#include "export/api_impl/core/platform_session/core_bound/core_bound.h"

namespace pc::api_impl::platform_session {
namespace {

using pc::testing::CoreEnvTest;

// Only the key varies between avatars, so the tests compare objectKey alone.
vymodel::AvatarRef Avatar(std::string key) { return {"", "prov", std::move(key)}; }

vymodel::ShowFrdInfo View(std::string name, vymodel::AvatarRef avatar = {}, std::string remark = "",
                          std::string show = "") {
  vymodel::ShowFrdInfo v;
  // The cache entries below are stored under this same id; with another one the view would find no
  // entry.
  v.accountFriendId = "f1";
  v.accountFriendName = std::move(name);
  v.accountFriendAvatar = std::move(avatar);
  v.remark = std::move(remark);
  v.showName = std::move(show);
  return v;
}

class CoreBoundTest : public CoreEnvTest {
 protected:
  void SetUp() override {
    CoreEnvTest::SetUp();
    auto c = std::make_shared<core::CoreCfg>();
    // The padding is intended: the self role test expects the node id back as n1.
    c->selectNodeId = " n1 ";
    c->selectAccountId = "acc1";
    core_ = core::NewCore(c);
  }
  core::CorePtr core_;
};

// The shown name is the remark, else the name, else the friend id. The view's own remark beats the
// cached one, while a cached nickname replaces the view's name. Blank cached values replace
// nothing, and an avatar without a key counts as blank, so a0 stays.
TEST_F(CoreBoundTest, FriendViewTakesTheRelationCacheAndRecomputesTheShownName) {
  struct Case {
    std::string name;
    vymodel::ShowFrdInfo view;
    std::optional<core::relationAccountCache> cached;
    std::string wantName, wantRemark, wantShow, wantAvatarKey;
  } cases[] = {
      {"cache fills everything", View("old", Avatar("a0")),
       core::relationAccountCache{"buddy", "nick", Avatar("a1")}, "nick", "buddy", "buddy", "a1"},
      {"own remark stays", View("old", {}, "mine"),
       core::relationAccountCache{"buddy", "", {}}, "old", "mine", "mine", ""},
      {"blank cache keeps the view", View("old", Avatar("a0")),
       core::relationAccountCache{"", "", {"", "prov", ""}}, "old", "", "old", "a0"},
      {"id when nothing else", View(""), core::relationAccountCache{}, "", "", "f1", ""},
      {"no entry: untouched", View("old", {}, "", "keep"), std::nullopt,
       "old", "", "keep", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::unique_lock lk(core_->Inst()->mu);
      // Clears the entry of the previous row, which the row without an entry would otherwise pick
      // up.
      core_->Inst()->selectedSpaceMemberRelationCacheMap.clear();
      if (c.cached) core_->Inst()->selectedSpaceMemberRelationCacheMap["f1"] = *c.cached;
    }
    auto view = c.view;
    enrichShowFrdInfoFromRelation(core_->Inst().get(), view);
    EXPECT_EQ(view.accountFriendName, c.wantName);
    EXPECT_EQ(view.remark, c.wantRemark);
    EXPECT_EQ(view.showName, c.wantShow);
    EXPECT_EQ(view.accountFriendAvatar.objectKey, c.wantAvatarKey);
  }
  auto view = View("");
  enrichShowFrdInfoFromRelation(nullptr, view);
  // Without an instance the view is left alone; even the fallback to the id f1 does not happen.
  EXPECT_EQ(view.showName, "");
}

TEST_F(CoreBoundTest, SelfRoleContextIsTheSlotTheEngineUserAndTheStoredToken) {
  EXPECT_EQ(resolveSelfRoleContext(nullptr).nodeId, "");
  auto bare = std::make_shared<core::Core>(nullptr);
  EXPECT_EQ(resolveSelfRoleContext(bare.get()).loginUserId, "");

  pc::testing::SaveSignIn("n1", "acc1", true, "atk-7", "rtk-7");
  {
    std::unique_lock lk(core_->Inst()->mu);
    core_->Inst()->accountID = "acc1";
  }
  // No engine user exists yet, so the user id comes from the instance's accountID and the token
  // from the saved sign-in.
  auto before = resolveSelfRoleContext(core_.get());
  EXPECT_EQ(before.nodeId, "n1");
  EXPECT_EQ(before.loginUserId, "acc1");
  EXPECT_EQ(before.accessToken, "atk-7");

  // A null result means success. From here on the engine's user id takes precedence over
  // accountID, which is still acc1.
  ASSERT_EQ(core::loginOmbrix(core_.get(), "u-engine", "atk-7", "t"), nullptr);
  EXPECT_EQ(resolveSelfRoleContext(core_.get()).loginUserId, "u-engine");
}

}  // namespace
}  // namespace pc::api_impl::platform_session
