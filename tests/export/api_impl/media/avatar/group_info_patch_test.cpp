// The group info patch of a group notice's payload: which members are taken and in what form.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/media/avatar/group_info_patch.h"

namespace pc::api_impl::avatar {
namespace {

using nlohmann::json;

// An avatar is taken only when it has both a provider and a usable key. With key k3 but no
// provider just the name G survives, while p4 with a web address leaves nothing, so there is no
// patch at all.
TEST(GroupInfoPatchFromNotice, TakesNameIntroductionAndACompleteAvatar) {
  const struct {
    const char* name;
    json payload;
    json patch;  // null: none
  } cases[] = {
      {"null payload", nullptr, nullptr},
      {"not an object", json::array({1}), nullptr},
      {"empty object", json::object(), nullptr},
      {"nothing shown", {{"groupId", "g1"}, {"setting", {{"muteType", "admin"}}}}, nullptr},
      {"blank texts", {{"groupName", "  "}, {"introduction", ""}}, nullptr},
      {"name trimmed, number introduction as text",
       {{"groupName", " Team "}, {"introduction", 42}},
       {{"groupName", "Team"}, {"introduction", "42"}}},
      {"own avatar keys with object id",
       {{"providerId", "p1"}, {"objectKey", "k1"}, {"objectId", "o1"}},
       {{"avatar", {{"providerId", "p1"}, {"objectKey", "k1"}, {"objectId", "o1"}}}}},
      {"nested group avatar, no object id",
       {{"groupAvatar", {{"providerId", "p2"}, {"objectKey", "k2"}}}},
       {{"avatar", {{"providerId", "p2"}, {"objectKey", "k2"}}}}},
      {"avatar without provider is left out", {{"groupName", "G"}, {"objectKey", "k3"}}, {{"groupName", "G"}}},
      {"web address is no object key", {{"providerId", "p4"}, {"groupAvatar", "https://x/y.png"}}, nullptr},
      {"group avatar text as key",
       {{"providerId", "p5"}, {"groupAvatar", "k5"}},
       {{"avatar", {{"providerId", "p5"}, {"objectKey", "k5"}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto patch = groupInfoPatchFromNotifyPayload(c.payload);
    if (c.patch.is_null()) {
      // The message is evaluated only when the check fails, so the empty optional is not
      // dereferenced on success.
      EXPECT_FALSE(patch.has_value()) << patch->dump();
    } else {
      // Has to be an ASSERT, since the next line dereferences the patch.
      ASSERT_TRUE(patch.has_value());
      // Compares the whole object, so a stray member fails too, such as an empty objectId for the
      // avatar of p2.
      EXPECT_EQ(*patch, c.patch);
    }
  }
}

// Without an instance nothing is warmed, and the patch is the same.
TEST(GroupInfoPatchFromNotice, WithoutAnInstanceThePatchIsUnchanged) {
  // The payload carries a complete avatar because that is what makes the build function load
  // providers when it has an instance; a name alone would not reach that step.
  const json payload{{"groupName", "G"}, {"providerId", "p"}, {"objectKey", "k"}};
  EXPECT_EQ(buildGroupInfoPatchFromNotifyPayload(nullptr, nullptr, payload), groupInfoPatchFromNotifyPayload(payload));
}

}  // namespace
}  // namespace pc::api_impl::avatar
