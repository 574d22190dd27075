/*
 * Checks how a sign-in answer is turned into account id, tokens and cache, and how its failures
 * are told apart. The full reading needs all three values. When the refresh credential comes
 * encrypted, it returns a sentinel error, and the caller then reads the same text again with the
 * access-only parser. A last table checks the matching test on a sign-in action.
 */
#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/core/instance/account/login_success_parse.h"

namespace pc::api_impl::core {
namespace {

// Compares errors by the code the host's callback would receive.
int32_t CodeOf(const errs::Error& err) { return errcode::CallbackError(err).code; }

TEST(LoginSuccessParse, FullAnswerShareSentinelAndMissingPieces) {
  auto full = parseLoginSuccessData(
      R"({"accessToken":" atk ","refreshToken":" rtk ","account":{"accountId":" acc1 ","email":"e"}})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->accountId, "acc1");
  EXPECT_EQ(full->accessToken, "atk");
  EXPECT_EQ(full->refreshToken, "rtk");
  EXPECT_EQ(full->cache.Info.accountNo, "acc1");

  // An encrypted refresh credential: the sentinel, then the access-only reading succeeds.
  const std::string shared = R"({"accessToken":"atk","share":" enc ","account":{"accountId":"acc1"}})";
  auto s = parseLoginSuccessData(shared);
  ASSERT_FALSE(s);
  EXPECT_TRUE(isEncryptedRefreshSentinel(s.error()));
  // The sentinel is one shared object, so the pointers are equal. Its code, 50141, is also that of
  // a missing token, so the code alone cannot tell the two apart.
  EXPECT_EQ(s.error().get(), encryptedRefreshSentinel().get());
  EXPECT_EQ(CodeOf(s.error()), 50141);
  auto access = parseLoginSuccessAccessOnly(shared);
  ASSERT_TRUE(access);
  EXPECT_EQ(access->accountId, "acc1");
  EXPECT_EQ(access->accessToken, "atk");

  struct Case {
    const char* data;
    bool accessOnly;
  } missing[] = {
      {R"({"accessToken":"a","refreshToken":"r"})", false},
      {R"({"accessToken":"a","refreshToken":"  ","account":{"accountId":"x"}})", false},
      {R"({"accessToken":" ","refreshToken":"r","account":{"accountId":"x"}})", false},
      {R"({"accessToken":"a","refreshToken":"r","account":{"accountId":" "}})", false},
      {R"({"accessToken":"a"})", true},
      {R"({"account":{"accountId":"x"}})", true},
  };
  // A value of blanks counts as missing, for the id as well as the tokens. The access-only rows
  // show that this reading drops the refresh token but still needs an account and an access token.
  for (const auto& c : missing) {
    auto r = c.accessOnly ? parseLoginSuccessAccessOnly(c.data) : parseLoginSuccessData(c.data);
    ASSERT_FALSE(r) << c.data;
    EXPECT_EQ(CodeOf(r.error()), 50141) << c.data;
    EXPECT_TRUE(errcode::IsLoginTokenMissing(r.error())) << c.data;
    EXPECT_FALSE(isEncryptedRefreshSentinel(r.error())) << c.data;
  }
  // A decoding error is returned as it is, not as a missing token.
  auto bad = parseLoginSuccessData("{not json");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(errcode::IsLoginTokenMissing(bad.error()));
}

TEST(LoginSuccessParse, EncryptedRefreshOfASignInAction) {
  struct Case {
    const char* action;
    nlohmann::ordered_json data;
    bool want;
  } cases[] = {
      {"LOGIN_SUCCESS", {{"share", "x"}}, true},
      {"login_success", {{"share", " x "}}, true},
      {"LOGIN_SUCCESS", {{"share", "  "}}, false},
      {"LOGIN_SUCCESS", {{"accessToken", "a"}}, false},
      {"LOGIN_SUCCESS", nullptr, false},
      {"MFA_REQUIRED", {{"share", "x"}}, false},
  };
  // The action name matches in either case, and share must hold more than blanks. Null data gives
  // false instead of failing, and another action gives false even with a share.
  for (const auto& c : cases) {
    transport::AuthActionResp a{c.action, c.data, false};
    EXPECT_EQ(loginActionHasEncryptedRefresh(a), c.want) << c.action << " " << c.data.dump();
  }
}

}  // namespace
}  // namespace pc::api_impl::core
