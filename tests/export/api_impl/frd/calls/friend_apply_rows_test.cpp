// The friend request rows shown to the host, the "friends at once" answer of a request and the
// greeting a request without a text carries.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/account_seams.h"
#include "export/api_impl/frd/calls/friend_apply_rows.h"
#include "pkg/i18n/i18n.h"

namespace pc::api_impl::friends {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A row may spell a key in several ways, and the first usable one wins. Zero counts as missing for
// a time: updatedAt 0 with CreateTime 9 and createTime 8 gives 9. Numbers and flags given as text
// are converted, so "3" becomes 3 and "true" becomes true. A blank name falls through to the
// friend id, here "p".
TEST(FriendApplyRows, EachKeyTakesItsFirstUsableSpelling) {
  const struct {
    const char* name;
    json row;
    const char* key;
    json want;
  } cases[] = {
      {"the apply id, else the friend id", {{"accountFriendId", "p"}}, "applyId", "p"},
      {"the second spelling of the friend id", {{"accountFriendID", "p2"}}, "accountFriendId", "p2"},
      {"the friend id comes first", {{"accountFriendId", "a"}, {"accountFriendID", "b"}}, "accountFriendId", "a"},
      {"the name, else the nickname", {{"accountFriendId", "p"}, {"nickname", "Nick"}}, "accountFriendName", "Nick"},
      {"a blank name is no name", {{"accountFriendId", "p"}, {"accountFriendName", "  "}}, "accountFriendName", "p"},
      {"the message, else the request text", {{"accountFriendId", "p"}, {"reqMsg", "hey"}}, "msg", "hey"},
      {"the handle result in either case", {{"accountFriendId", "p"}, {"HandleResult", "3"}}, "handleResult", 3},
      {"flags as text", {{"accountFriendId", "p"}, {"sentByMe", "true"}}, "sentByMe", true},
      {"no flag is false", {{"accountFriendId", "p"}}, "canRespond", false},
      {"the update time in either case", {{"accountFriendId", "p"}, {"UpdatedAt", 77}}, "updatedAt", 77},
      {"an update time of 0 takes the creation time",
       {{"accountFriendId", "p"}, {"updatedAt", 0}, {"CreateTime", 9}, {"createTime", 8}},
       "updatedAt",
       9},
      {"the creation time in either case", {{"accountFriendId", "p"}, {"createTime", "12"}}, "updatedAt", 12},
      {"an avatar object", {{"accountFriendId", "p"}, {"avatar", {{"providerId", "pv"}, {"objectKey", "k"}}}},
       "accountFriendAvatar", {{"providerId", "pv"}, {"objectKey", "k"}}},
      {"an avatar key given as text", {{"accountFriendId", "p"}, {"providerId", "pv"}, {"accountFriendAvatar", "k-t"}},
       "accountFriendAvatar", {{"providerId", "pv"}, {"objectKey", "k-t"}}},
      {"a key without a provider is no avatar", {{"accountFriendId", "p"}, {"accountFriendAvatar", "k-text"}},
       "accountFriendAvatar", nullptr},
      {"no avatar is null", {{"accountFriendId", "p"}, {"accountFriendAvatar", "https://x/a.png"}},
       "accountFriendAvatar", nullptr},
      {"friend requests are type 0", {{"accountFriendId", "p"}, {"applyType", 1}}, "applyType", 0},
      {"the selected node, not the row's", {{"accountFriendId", "p"}, {"nodeId", "other"}}, "nodeId", "n-sel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The node id is passed in and wins over a nodeId in the row.
    const ordered_json mapped = mapPlatformFriendApplyRow(c.row, "n-sel");
    ASSERT_TRUE(mapped.is_object()) << mapped;
    // The conversion to plain json makes the comparison independent of the key order that
    // ordered_json keeps.
    EXPECT_EQ(json(mapped.at(c.key)), c.want) << mapped;
  }
}

// The apply id does not stand in for a missing friend id, although the friend id does stand in for
// a missing apply id. Input that is no object gives null as well, so a caller can skip null
// results without checking the row first.
TEST(FriendApplyRows, ARowWithoutAFriendIsLeftOut) {
  for (const json& row : {json::object(), json{{"accountFriendId", "  "}, {"applyId", "a"}}, json("p"), json()}) {
    EXPECT_TRUE(mapPlatformFriendApplyRow(row, "n").is_null()) << row;
  }
}

// The flag must be the JSON value true; the number 1 does not count. Empty, broken or non-object
// text gives false instead of an error.
TEST(FriendApplyRows, OnlyATrueFlagMeansFriendsAtOnce) {
  const struct {
    const char* data;
    bool want;
  } cases[] = {
      {R"({"becameFriend":true})", true}, {R"({"becameFriend":false})", false}, {"", false},
      {"  ", false},                      {"null", false},                       {R"({"becameFriend":1})", false},
      {"[true]", false},                  {"{broken", false},                    {R"({"other":true})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(becameFriendFromApplyData(c.data), c.want) << c.data;
}

// Replaces the lookup of the own member's face with one that answers from face_ and notes the
// space it was asked about, so the greeting can be tested without a joined-space snapshot.
class FriendGreeting : public ::testing::Test {
 protected:
  void SetUp() override {
    // The expected greetings are the English texts, so the language must be fixed first.
    i18n::SetCurrentLanguage("en-US");
    // The lambda captures this and is installed outside the fixture, which is why TearDown has to
    // take it out before the fixture is destroyed.
    core::SetLookupSelfSpaceMemberFace([this](core::CoreInstance& i, const std::string& space) {
      askedSpace_ = space;
      EXPECT_EQ(&i, inst_.get());
      core::SelfSpaceFace face;
      face.found = face_.has_value();
      face.nickname = face_.value_or("");
      return face;
    });
  }
  void TearDown() override { core::SetLookupSelfSpaceMemberFace(nullptr); }
  void CacheAccount(const std::string& accountId) {
    core::accountCache cache;
    cache.Info.accountId = accountId;
    inst_->setAccountCache(cache);
  }

  std::shared_ptr<core::CoreInstance> inst_ = std::make_shared<core::CoreInstance>(nullptr, "0000fa01");
  // Without a value the lookup answers "not found"; a blank string is a face that was found but
  // has no usable name.
  std::optional<std::string> face_;
  // Stays unset until the lookup is called.
  std::optional<std::string> askedSpace_;
};

// The cached account is a precondition: with none, the greeting is empty even though the face has
// a usable nickname.
TEST_F(FriendGreeting, NeedsTheCachedAccount) {
  face_ = "Ann";
  EXPECT_EQ(defaultFrdApplyReqMsg(*inst_), "");
}

TEST_F(FriendGreeting, NamesTheOwnFaceOfTheShownSpaceElseTheAccount) {
  const struct {
    const char* name;
    std::optional<std::string> face;
    std::string accountId;
    std::string want;
  } cases[] = {
      {"the own nickname, trimmed", " Ann ", "acc-1", "Hi, I'm Ann"},
      {"a blank nickname gives the account id", "  ", " acc-1 ", "Hi, I'm acc-1"},
      {"no face gives the account id", std::nullopt, "acc-1", "Hi, I'm acc-1"},
      {"no name at all is no greeting", std::nullopt, " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    face_ = c.face;
    CacheAccount(c.accountId);
    EXPECT_EQ(defaultFrdApplyReqMsg(*inst_), c.want);
    // An unset askedSpace_ compares unequal to a string, so the first case also proves that the
    // lookup was made.
    EXPECT_EQ(askedSpace_, inst_->uiSpaceId());
  }
}

}  // namespace
}  // namespace pc::api_impl::friends
