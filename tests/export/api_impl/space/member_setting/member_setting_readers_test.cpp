// The readers behind the space member calls: which setting holds this platform's notification
// switch, which switch value the host asked for, what the host receives of a member profile, and
// the fields a profile sync takes from it.
#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/frd/profile_sync/profile_sync.h"
#include "export/api_impl/space/member_setting/client_platform.h"
#include "export/api_impl/space/member_setting/member_profile.h"
#include "export/api_impl/space/member_setting/member_setting_calls.h"
#include "export/api_impl/space/member_setting/setting_reads.h"

namespace pc::api_impl::space_member_setting {
namespace {

using nlohmann::json;

// Words are trimmed and compared without regard to case, but only as whole words from a fixed set.
// So " Windows " and "APPLE" are accepted, while "macOS" is refused although "Mac", "osx" and
// "darwin" all lead to notifyMacArm64.
TEST(SpaceMemberReaders, PlatformWordsNameTheirNotificationField) {
  struct Case {
    const char* platform;
    const char* field;  // "" : refused
  };
  const Case cases[] = {
      {"web", "notifyWeb"},         {"win", "notifyWindows"},    {" Windows ", "notifyWindows"},
      {"ios", "notifyApple"},       {"APPLE", "notifyApple"},    {"osx", "notifyMacArm64"},
      {"Mac", "notifyMacArm64"},    {"darwin", "notifyMacArm64"}, {"android", "notifyAndroid"},
      {"macOS", ""},                {"linux", ""},               {"", ""},
      {"  ", ""},                   {"web ios", ""},
  };
  for (const Case& c : cases) {
    auto field = noticeSwitchSettingField(c.platform);
    // An empty field in the table marks a word that must be refused, so this branch has to come
    // before the result is read.
    if (*c.field == '\0') {
      ASSERT_FALSE(field.has_value()) << c.platform;
      EXPECT_EQ(errcode::CallbackError(field.error()).code, errcode::kArgs) << c.platform;
    } else {
      ASSERT_TRUE(field.has_value()) << c.platform;
      EXPECT_EQ(*field, c.field) << c.platform;
    }
  }
}

// "open" wins over "value" when both are given, so the first case yields false. The words count
// only as keys: an id of "open" or a note quoting it must not hide the real "value". Null is
// treated like a missing key, whereas a text such as "yes" is a decoding error.
TEST(SpaceMemberReaders, TheSwitchComesFromTheDecodedKeysOpenFirst) {
  struct Case {
    const char* params;
    int value;  // 0/1, -1: refused with 50110, -2: a decoding error
  };
  const Case cases[] = {
      {R"({"spaceId":"s","open":false,"value":true})", 0},
      {R"({"spaceId":"s","value":true})", 1},
      {R"({"spaceId":"open","value":true})", 1},
      {R"({"spaceId":"s","note":"\"open\"","value":false})", 0},
      {R"({"spaceId":"value","open":true})", 1},
      {R"({"spaceId":"s"})", -1},
      {R"({"open":null,"value":null})", -1},
      {"", -1},
      {"   ", -1},
      {R"({"open":"yes"})", -2},
      {"not json", -2},
  };
  for (const Case& c : cases) {
    auto got = parseNoticeSwitchOpenParam(c.params);
    if (c.value >= 0) {
      ASSERT_TRUE(got.has_value()) << c.params;
      EXPECT_EQ(*got, c.value == 1) << c.params;
      // Leaves the refusal checks below to the negative cases.
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.params;
    if (c.value == -1) {
      EXPECT_EQ(errcode::CallbackError(got.error()).code, errcode::kArgs) << c.params;
    } else {
      // Only the difference from kArgs is checked, so a caller can tell undecodable parameters
      // from a missing switch without the test fixing the exact code.
      EXPECT_NE(errcode::CallbackError(got.error()).code, errcode::kArgs) << c.params;
    }
  }
}

TEST(SpaceMemberReaders, ProfileAnswersAreShapedForTheHost) {
  // The role mark keys are removed, the node is replaced by the trimmed "n1", and the friend
  // avatar is also given as accountAvatar. The big number is the largest unsigned 64-bit value,
  // which would lose digits as a floating number and does not fit a signed one, so it shows that
  // unknown numbers pass through exactly.
  auto shaped = decodeSpaceMemberProfileInfo(
      R"({"accountId":"a","roleMarkColor":"#f00","roleMarkShow":1,"roleMarkText":"x","nodeId":"old",
          "accountFriendAvatar":{"providerId":"p","objectKey":"k"},"big":18446744073709551615})",
      " n1 ");
  ASSERT_TRUE(shaped.has_value());
  EXPECT_EQ(*shaped, json::parse(R"({"accountId":"a","nodeId":"n1","big":18446744073709551615,
      "accountFriendAvatar":{"providerId":"p","objectKey":"k"},"accountAvatar":{"providerId":"p","objectKey":"k"}})"));

  auto keepNode = decodeSpaceMemberProfileInfo(R"({"accountId":"a","nodeId":"old","avatar":{"providerId":"p"}})", " ");
  ASSERT_TRUE(keepNode.has_value());
  EXPECT_EQ(*keepNode, json::parse(R"({"accountId":"a","nodeId":"old","avatar":{"providerId":"p"}})"))
      << "a blank node keeps the answer's; an avatar without a key adds nothing";

  // A blank or null answer means there is no such member and is reported as kAcctNotFound.
  for (const char* none : {"", "  ", "null"}) {
    auto got = decodeSpaceMemberProfileInfo(none, "n1");
    ASSERT_FALSE(got.has_value()) << none;
    EXPECT_EQ(errcode::CallbackError(got.error()).code, errcode::kAcctNotFound) << none;
  }
  // An answer of the wrong shape, or one cut short, must not look like a missing account, so only
  // the difference in code is checked.
  for (const char* bad : {"[1]", "\"text\"", "{"}) {
    auto got = decodeSpaceMemberProfileInfo(bad, "n1");
    ASSERT_FALSE(got.has_value()) << bad;
    EXPECT_NE(errcode::CallbackError(got.error()).code, errcode::kAcctNotFound) << bad;
  }
}

// With no setting at hand the answer is the stricter one: verification on and adding by code off.
// The view below reverses both values, which shows that they come from FriendNeedVerify and
// AllowAddByInviteCode and not from the defaults.
TEST(SpaceMemberReaders, TheFriendAddingConfigDefaultsWithoutAView) {
  EXPECT_EQ(spaceMemberConfigFromSetting(" n1 ", std::nullopt),
            json::parse(R"({"nodeId":"n1","config":{"friendAddVerify":true,"addByFriendQrCode":false}})"));
  core::platformAccountSettingView view;
  view.FriendNeedVerify = false;
  view.AllowAddByInviteCode = true;
  EXPECT_EQ(spaceMemberConfigFromSetting("n1", view),
            json::parse(R"({"nodeId":"n1","config":{"friendAddVerify":false,"addByFriendQrCode":true}})"));
}

TEST(SpaceMemberReaders, ProfileFieldsAreTrimmedAndTheFirstNonBlankNicknameWins) {
  // The blank accountNick is skipped and "nickname" is used, trimmed to "Nick". When both hold
  // text, as in the last check, accountNick wins with "A".
  const auto f = member_profile_sync::parseProfileAccountFields(json::parse(
      R"({"accountId":" a1 ","accountNick":"  ","nickname":" Nick ","remark":" R ","groupNick":" G ","groupId":" g1 ",
          "avatar":{"objectId":"o","providerId":" p ","objectKey":" k "}})"));
  EXPECT_EQ(f.accountId, "a1");
  EXPECT_EQ(f.nickname, "Nick");
  EXPECT_EQ(f.remark, "R");
  EXPECT_EQ(f.groupNick, "G");
  EXPECT_EQ(f.groupId, "g1");
  EXPECT_EQ(f.avatar.objectId, "") << "only provider and key are kept";
  EXPECT_EQ(f.avatar.providerId, "p");
  EXPECT_EQ(f.avatar.objectKey, "k");
  EXPECT_EQ(member_profile_sync::parseProfileAccountFields(json::parse(R"({"accountNick":"A","nickname":"N"})")).nickname,
            "A");
}

// The reader has no error result: blank text, broken JSON, a list and a message without a sendID
// all give an empty sender, which callers have to treat as unknown.
TEST(SpaceMemberReaders, TheLastSenderIsReadFromTheStoredMessage) {
  EXPECT_EQ(member_profile_sync::lastMsgSenderIdFromJSON(R"({"clientMsgID":"m","sendID":" peer-1 ","contentType":101})"),
            "peer-1");
  for (const char* unreadable : {"", "  ", "not json", "[1]", R"({"clientMsgID":"m"})"}) {
    EXPECT_EQ(member_profile_sync::lastMsgSenderIdFromJSON(unreadable), "") << unreadable;
  }
}

}  // namespace
}  // namespace pc::api_impl::space_member_setting
