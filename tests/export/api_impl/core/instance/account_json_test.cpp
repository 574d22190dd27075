/*
 * Checks the plain conversions between JSON texts and account values: cache records, account info
 * for the host, nickname inference, integers, language lists and member settings. They need no
 * core and share no state, so each table row stands alone. Malformed input is expected to give an
 * empty value, a default or the unchanged text, not an error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/core/instance/account_json.h"

namespace pc::api_impl::core {
namespace {

using nlohmann::json;

TEST(AccountCacheFromRecord, TrimsFallsBackToTheIdAndNeedsAnId) {
  auto c = accountCacheFromLoginAccountJSON(
      R"({"accountId":"  acc1 ","accountNo":"  ","email":" a@b.c  ","hasModifyNick":false})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Info.accountId, "acc1");
  EXPECT_EQ(c->Info.accountNo, "acc1");
  EXPECT_EQ(c->Info.email, "a@b.c");
  EXPECT_TRUE(c->HasModifyNick);  // a built cache always starts changed, whatever the record says
  EXPECT_EQ(c->Version, 0);

  auto v = accountCacheFromLoginAccountJSON(R"({"accountId":"x","accountNo":" no-1 ","version":9})");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->Info.accountNo, "no-1");
  EXPECT_EQ(v->Version, 9);

  // A numeric id is not turned into text, and an account number cannot replace the id. Valid JSON
  // that is not an object is refused like broken JSON.
  for (const char* none : {"", "not json", "[]", R"({"accountNo":"n1"})", R"({"accountId":"   "})",
                           R"({"accountId":7})"}) {
    EXPECT_FALSE(accountCacheFromLoginAccountJSON(none)) << none;
  }
}

TEST(AccountInfoJson, AllThreeKeysAndNoFaceKeys) {
  EXPECT_EQ(json::parse(marshalAccountInfoJSON(AccountInfo{"a", "n", ""})),
            json({{"accountId", "a"}, {"accountNo", "n"}, {"email", ""}}));
  EXPECT_EQ(marshalAccountInfoJSON(std::nullopt), "{}");
  EXPECT_EQ(json::parse(marshalAccountInfoChangedJSON(AccountInfo{"a", "n", "e"})),
            json({{"accountId", "a"}, {"accountNo", "n"}, {"email", "e"}}));

  // Outputs are compared as text, so the order of the remaining keys must survive: userID,
  // faceURL, accountId is not alphabetical. The keys nickname and avatar go, while faceURL stays.
  // Text that is not a JSON object comes back as it was.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {R"({"accountId":"a","nickname":"N","avatar":{"k":1},"email":"e"})", R"({"accountId":"a","email":"e"})"},
      {R"({"userID":"u","faceURL":"f","accountId":"a"})", R"({"userID":"u","faceURL":"f","accountId":"a"})"},
      {R"({"accountId":"a"})", R"({"accountId":"a"})"},
      {"not json", "not json"},
      {"[1,2]", "[1,2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(stripAccountFaceJSON(c.in), c.out) << c.in;
}

TEST(InferHasModifyNick, UnchangedOnlyWhenBothSetAndEqual) {
  // Both values are trimmed first, so " u1 " and "u1  " are equal and count as unchanged. If
  // either is blank there is nothing to compare, and the nickname counts as changed, even when
  // both are.
  struct Case {
    const char* no;
    const char* nick;
    bool modified;
  } cases[] = {{"u1", "u1", false}, {" u1 ", "u1  ", false}, {"u1", "Ann", true},
               {"", "", true},      {"u1", " ", true},       {"  ", "u1", true}};
  for (const auto& c : cases) EXPECT_EQ(inferHasModifyNick(c.no, c.nick), c.modified) << c.no << "/" << c.nick;
}

TEST(ParseInt64Any, NumbersTextsAndEverythingElse) {
  // Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12. Texts may have a sign and
  // outer blanks but must otherwise be digits, so "1e3" gives 0. Values outside the signed 64-bit
  // range give 0 instead of wrapping: the largest unsigned value does not become -1.
  struct Case {
    json value;
    int64_t want;
  } cases[] = {
      {json("12 "), 12},
      {json(12.9), 12},
      {json(-12.9), -12},
      {json("1e3"), 0},
      {json(" -7"), -7},
      {json("+5"), 5},
      {json(""), 0},
      {json("12a"), 0},
      {json(int64_t{-42}), -42},
      {json(uint64_t{9223372036854775807ull}), 9223372036854775807ll},
      {json(uint64_t{18446744073709551615ull}), 0},
      {json(1e300), 0},
      {json(true), 0},
      {json(nullptr), 0},
      {json::object(), 0},
      {json::array({1}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt64Any(c.value), c.want) << c.value.dump();
}

TEST(TranslateLangs, TextListsObjectListsAndNames) {
  // Text lists keep repeated codes, but object lists keep the first entry of a code, so the later
  // name "English" is lost. Blank codes are dropped from both.
  struct Case {
    std::string in;
    std::vector<std::pair<std::string, std::string>> want;
  } cases[] = {
      {R"(["en"," ","en"])", {{"en", ""}, {"en", ""}}},
      {R"([{"code":"en"},{"code":"en","name":"English"}])", {{"en", ""}}},
      {R"([{"code":" fr ","name":" French "},{"code":" "}])", {{"fr", "French"}}},
      {"", {}},
      {" null ", {}},
      {"not json", {}},
      {R"(["a{b"])", {{"a{b", ""}}},  // a text with a brace is still a text list
      {R"([1,2])", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& l : parseTranslateLangsJSON(c.in)) got.emplace_back(l.code, l.name);
    EXPECT_EQ(got, c.want) << c.in;
  }

  // The first entry for a code wins, and an empty name falls back to the code. A code not in the
  // list comes back exactly as asked, blanks included.
  const std::vector<TranslateLang> list{{"en", ""}, {"fr", "French"}, {"fr", "Other"}};
  EXPECT_EQ(translateLangNameOf(list, " fr "), "French");
  EXPECT_EQ(translateLangNameOf(list, "en"), "en");
  EXPECT_EQ(translateLangNameOf(list, " de "), "de");
}

TEST(AccountSettingFromExtProp, FlagRulesAndDefaults) {
  // An absent key takes its default, true for friendNeedVerify and false for the invite flag,
  // whereas a key set to null reads as false. Numbers are true when not zero, so 0.5 counts. Texts
  // must match exactly: "true" and "1" are true, "TRUE" is not.
  struct Case {
    json setting;
    bool friendNeedVerify;
    bool allowInvite;
  } cases[] = {
      {json::object(), true, false},
      {{{"friendNeedVerify", nullptr}}, false, false},
      {{{"allowAddByInviteCode", "TRUE"}}, true, false},
      {{{"allowAddByInviteCode", "true"}}, true, true},
      {{{"friendNeedVerify", "1"}, {"allowAddByInviteCode", 2}}, true, true},
      {{{"friendNeedVerify", 0}, {"allowAddByInviteCode", 0.5}}, false, true},
      {{{"friendNeedVerify", false}, {"allowAddByInviteCode", json::array()}}, false, false},
  };
  for (const auto& c : cases) {
    auto v = accountSettingFromExtProp(&c.setting);
    EXPECT_EQ(v.FriendNeedVerify, c.friendNeedVerify) << c.setting.dump();
    EXPECT_EQ(v.AllowAddByInviteCode, c.allowInvite) << c.setting.dump();
  }
  json id{{"accountId", " a1 "}};
  // The id is passed on untrimmed, unlike the one in a cache record, and a value that is not text
  // gives an empty id.
  EXPECT_EQ(accountSettingFromExtProp(&id).AccountID, " a1 ");
  json badId{{"accountId", 5}};
  EXPECT_EQ(accountSettingFromExtProp(&badId).AccountID, "");
  EXPECT_TRUE(accountSettingFromExtProp(nullptr).FriendNeedVerify);
}

}  // namespace
}  // namespace pc::api_impl::core
