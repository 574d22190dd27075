// Validators, the summary and JSON keys of the user records.
#include "protocol/user/user.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/runtime/codec.h"
#include "../rule_test_support.h"
#include "protocol/runtime/registry.h"

namespace proto = pc::protocol;
namespace user = pc::protocol::user;
using proto::sdkws::UserInfo;

namespace {

using namespace pc::protocol::testing;

// The nickname is filled in by default, so rows about identifiers do not run into the nickname
// rule.
UserInfo U(std::string id, std::string nickname = "n") {
  UserInfo u;
  u.UserID = std::move(id);
  u.Nickname = std::move(nickname);
  return u;
}

// The list is set even when users is empty. That is how Register({}) differs from the {} of the
// "unset" row, and only the latter is an error.
user::UserRegisterReq Register(std::vector<UserInfo> users) { return {.Users = std::move(users)}; }

// All identifiers are checked before any nickname: with an empty nickname on the first user and
// b-c as the second identifier, the identifier is reported. Letters and digits of any script and
// the underscore pass. Bytes that are not valid UTF-8 fail: 0xff never occurs in it, 0xe6 starts a
// three-byte character that has only two bytes here, and ED A0 80 would encode the surrogate
// U+D800.
TEST(UserCheck, UserRegisterReqIdentifiersThenNicknames) {
  ExpectChecks<user::UserRegisterReq>({
      {"unset", {}, "users are empty"},
      {"set but empty", Register({}), ""},
      {"Latin, digits, underscore", Register({U("alice_01"), U("Bob7")}), ""},
      {"non-Latin letters", Register({U("李雷"), U("éclair"), U("Ωmega_٣")}), ""},
      {"empty identifier passes", Register({U("")}), ""},
      {"hyphen", Register({U("a-b")}), "userID is legal"},
      {"space", Register({U("a b")}), "userID is legal"},
      {"fraction one half", Register({U("a½")}), "userID is legal"},
      {"invalid UTF-8", Register({U("ab\xff")}), "userID is legal"},
      {"truncated UTF-8", Register({U("\xe6\x9d")}), "userID is legal"},
      {"encoded surrogate", Register({U("\xed\xa0\x80")}), "userID is legal"},
      {"first nickname empty, second id bad", Register({U("a", ""), U("b-c")}), "userID is legal"},
      {"nickname empty", Register({U("a"), U("b", "")}), "user name is empty"},
  });
}

// An empty JSON list counts as present, while null and a missing key both leave the field unset.
// Most of these validators test presence, so a caller may send an empty list but must not leave it
// out.
TEST(UserCheck, ListAndRecordPresence) {
  ExpectChecks<user::AccountCheckReq>({
      {"JSON []", FromJson<user::AccountCheckReq>(R"({"checkUserIDs":[]})"), ""},
      {"JSON null", FromJson<user::AccountCheckReq>(R"({"checkUserIDs":null})"), "CheckUserIDs is empty"},
      {"JSON key missing", FromJson<user::AccountCheckReq>("{}"), "CheckUserIDs is empty"},
  });
  ExpectChecks<user::GetDesignateUsersReq>({
      {"unset", {}, "UserIDs is empty"},
      {"set but empty", {.UserIDs = std::vector<std::string>{}}, ""},
  });
  // This one wants entries, not only a set list.
  ExpectChecks<user::GetUserStatusReq>({
      {"empty list, user set", {.UserID = "u", .UserIDs = std::vector<std::string>{}}, "UserIDs is empty"},
      {"unset", {.UserID = "u"}, "UserIDs is empty"},
      {"one id, no user", {.UserIDs = std::vector<std::string>{"a"}}, ""},
  });
  ExpectChecks<user::UpdateUserInfoReq>({
      {"absent", {}, "UserInfo is empty"},
      {"no id", {.UserInfo = UserInfo{}}, "UserID is empty"},
      {"id", {.UserInfo = U("u")}, ""},
  });
  // The table below takes a copy of ex while its identifier is still empty, so filling it in
  // afterwards does not affect that case.
  proto::sdkws::UserInfoWithEx ex;
  ExpectChecks<user::UpdateUserInfoExReq>({
      {"absent", {}, "userInfo is empty"},
      {"no id", {.UserInfo = ex}, "userID is empty"},
  });
  ex.UserID = "me";
  ExpectChecks<user::UpdateUserInfoExReq>({{"id, no changes", {.UserInfo = ex}, ""}});
  ExpectChecks<user::GetGlobalRecvMessageOptReq>({{"empty", {}, "UserID is empty"}, {"set", {.UserID = "u"}, ""}});
  // Only the page number is checked here. Page 1 with show 0 passes, although
  // RequestPagination::Check would answer "showNumber is invalid", so this validator must not
  // simply be replaced by that call.
  ExpectChecks<user::GetAllUserIDReq>({
      {"no page", {}, "pagination is empty"},
      {"page 0",
       {.Pagination = proto::sdkws::RequestPagination{.PageNumber = 0, .ShowNumber = 10}},
       "pageNumber is invalid"},
      {"page 1, show 0", {.Pagination = proto::sdkws::RequestPagination{.PageNumber = 1, .ShowNumber = 0}}, ""},
  });
}

// Twenty users are the last size at which the record itself is returned; one more switches to the
// count. The first alternative refers to resp instead of copying it, so resp must outlive v.
TEST(UserFormat, DesignateUsersAbove20) {
  user::GetDesignateUsersResp resp{.UsersInfo = std::vector<UserInfo>(20)};
  auto v = resp.Format();
  ASSERT_EQ(v.index(), 0u);
  EXPECT_EQ(&std::get<0>(v).get(), &resp);
  resp.UsersInfo->emplace_back();
  EXPECT_EQ(std::get<std::string>(resp.Format()), "len is 21");
}

// The first letter of the list key differs between the two responses, StatusList in one and
// statusList in the other. Both spellings are part of the JSON form, so making them alike would
// change the output.
TEST(UserJson, StatusListKeysAndNestedRecord) {
  EXPECT_EQ(Json(user::GetAllOnlineUsersResp{.NextCursor = 2}), R"({"StatusList":null,"nextCursor":2})");
  EXPECT_EQ(Json(user::GetUserStatusResp{}), R"({"statusList":null})");
  user::AccountCheckResp check{
      .Results = std::vector<user::AccountCheckResp_SingleUserStatus>{{.UserID = "u", .AccountStatus = 1}}};
  EXPECT_EQ(Json(check), R"({"results":[{"userID":"u","accountStatus":1}]})");
  EXPECT_NE(proto::FindMessage("ombrix.user.accountCheckResp.singleUserStatus"), nullptr);
  // The first message nested in the top-level message at position 3. The extra parentheses are
  // needed because the preprocessor would otherwise split the macro argument at the comma between
  // the braces.
  EXPECT_EQ(user::AccountCheckResp_SingleUserStatus::Descriptor().path, (std::vector<int>{3, 0}));
}

TEST(UserWire, SkippedFieldNumberIsKeptAsUnknown) {
  // userID "u" (1), field 2 "x", appMangerLevel 3 (4).
  const std::string bytes("\x0a\x01u\x12\x01x\x20\x03", 8);
  user::NotificationAccountInfo info;
  ASSERT_EQ(proto::Unmarshal(bytes, info), nullptr);
  EXPECT_EQ(info.UserID, "u");
  EXPECT_EQ(info.AppMangerLevel, 3);
  // The unknown field is kept as raw bytes with its tag and length: 0x12 is 2 * 8 + 2, field 2
  // with a length, followed by length 1 and the "x".
  EXPECT_EQ(info.unknownFields, "\x12\x01x");
  // Compares only the size, which shows that all 8 bytes are written again without fixing where
  // the unknown field lands among the known ones.
  EXPECT_EQ(proto::Marshal(info).value_or("").size(), bytes.size());
}

}  // namespace
