// What the host-side friendship listener receives: the records' JSON texts, keys in the records'
// declared order.
#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "internal/relation/relation.h"
#include "omb_rix_sdk_callback/friendship_adapter.h"
#include "protocol/sdkws/sdkws.h"
#include "scripted_listeners.h"

namespace pc::relation::testing {
namespace {

// The tips are encoded twice: `detail` is a string holding JSON text, not a nested object, so the
// quotes inside are escaped in the outer text.
protocol::sdkws::MsgData Notice(int32_t contentType, const nlohmann::json& tips) {
  protocol::sdkws::MsgData m;
  m.ContentType = contentType;
  m.Content = nlohmann::json{{"detail", tips.dump()}}.dump();
  return m;
}

class FriendshipJsonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relation.SetLoginUserID("me");
    // The listener is handed over as a function, so the relation asks for the host listener
    // through it instead of keeping a fixed one.
    relation.SetListener([this] { return host; });
  }
  std::shared_ptr<TextListener> host = std::make_shared<TextListener>();
  Relation relation;
  ccontext::ContextPtr ctx = ccontext::Context::Background();
};

TEST_F(FriendshipJsonTest, FriendApplication) {
  nlohmann::json request = {{"fromUserID", "alice"},  {"fromNickname", "Alice"}, {"toUserID", "me"},
                            {"toNickname", "Me"},      {"handleResult", -1},      {"reqMsg", "hi <3"},
                            {"createTime", 1700000},   {"handlerUserID", "me"},   {"handleMsg", "no"},
                            {"handleTime", 1700500},   {"ex", "x"},               {"spaceId", "s1"}};
  relation.DoNotification(ctx, Notice(1202, {{"request", request}}));
  // The second notice goes without a space, to show that an empty spaceId is left out of the text
  // entirely.
  request.erase("spaceId");
  relation.DoNotification(ctx, Notice(1203, {{"request", request}}));

  auto calls = host->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, "OnFriendApplicationRejected");
  EXPECT_EQ(calls[0].second,
            R"({"spaceId":"s1","fromUserID":"alice","fromNickname":"Alice","fromAvatarProviderId":"",)"
            R"("fromAvatarObjectKey":"","toUserID":"me","toNickname":"Me","toAvatarProviderId":"",)"
            R"("toAvatarObjectKey":"","handleResult":-1,"reqMsg":"hi \u003c3","createTime":1700000,)"
            R"("handlerUserID":"me","handleMsg":"no","handleTime":1700500,"ex":"x","attachedInfo":""})");
  EXPECT_EQ(calls[1].first, "OnFriendApplicationAdded");
  // rfind with position 0 matches only at the start, so the text must open with fromUserID and
  // have no spaceId before it.
  EXPECT_EQ(calls[1].second.rfind(R"({"fromUserID":"alice",)", 0), 0u) << calls[1].second;
}

TEST_F(FriendshipJsonTest, Blacklist) {
  // The sender has to be "me", the signed-in user; a block made by somebody else is not reported.
  relation.DoNotification(ctx, Notice(1207, {{"fromToUserID", {{"fromUserID", "me"}, {"toUserID", "bob"}}}}));
  auto calls = host->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "OnBlackAdded");
  // The notice names only the two users, so the rest of the record appears with zeros and empty
  // strings, and spaceId is again left out.
  EXPECT_EQ(calls[0].second,
            R"({"ownerUserID":"me","blockUserID":"bob","nickname":"","avatarProviderId":"","avatarObjectKey":"",)"
            R"("createTime":0,"addSource":0,"operatorUserID":"","ex":"","attachedInfo":""})");
}

// The friend record's key for the friend is "userID".
TEST_F(FriendshipJsonTest, Friend) {
  LocalFriend f;
  f.SpaceId = "s1";
  f.OwnerUserID = "me";
  f.FriendUserID = "bob";
  f.Remark = "r";
  f.CreateTime = 5;
  f.AddSource = 3;
  f.OperatorUserID = "me";
  f.Nickname = "Bob";
  f.IsPinned = true;
  // Calls the adapter directly with a filled record, since this test is about the text alone and
  // needs no notice.
  omb_rix_sdk_callback::NewOnFriendshipListenerSdk([this] { return host; })->OnFriendAdded(f);
  auto calls = host->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, "OnFriendAdded");
  // FriendUserID comes out as "userID", while the unset ex and attachedInfo are kept as empty
  // strings.
  EXPECT_EQ(calls[0].second,
            R"({"spaceId":"s1","ownerUserID":"me","userID":"bob","remark":"r","createTime":5,"addSource":3,)"
            R"("operatorUserID":"me","nickname":"Bob","ex":"","attachedInfo":"","isPinned":true})");
}

}  // namespace
}  // namespace pc::relation::testing
