// The platform's sign-in data as auth actions, the action data of both outcomes and the two JSON
// forms the host receives.
#include <gtest/gtest.h>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/login_action.h"

namespace pc::api_impl::signin {
namespace {

using OJ = nlohmann::ordered_json;

// Checks how sign-in replies become auth actions and how these are written for the host. The
// conversion picks the action and builds its data, after which one form writes the whole action
// and the other leaves the session ids out. The second-factor ids are taken from the action
// separately, since the host form no longer has them. Expected JSON is mostly compared as text, so
// key order is part of what is fixed. The password request, the login identity and the envelope
// decoding are checked on their own.
int32_t CodeOf(const errs::Error& err) { return err ? errcode::CallbackError(err).code : 0; }

// The action may be named in the data or inferred from it, and the failure code depends on which
// of the two happened.
TEST(ConvertPlatformLoginData, ActionsAndFailures) {
  struct Case {
    const char* data;
    const char* action;  // "" when it fails
    int32_t code;        // of the failure
    const char* text;    // a failure's text, when it matters
  };
  // Without loginAction, an access token means LOGIN_SUCCESS and a blank or absent one gives
  // kTaskGone. Once LOGIN_SUCCESS is named, a missing token gives kLoginToken instead. The name
  // itself is trimmed and matched without regard to case, as " login_success " shows, while wrong
  // JSON types give kCoreUnknown.
  const Case cases[] = {
      {R"({"accessToken":"a","refreshToken":"r","account":{"accountId":"u1"}})", "LOGIN_SUCCESS", 0, ""},
      {R"({"loginAction":" login_success ","accessToken":"a","refreshToken":"r"})", "LOGIN_SUCCESS", 0, ""},
      {R"({"loginAction":"mfa_required","mfaTicket":"tk"})", "MFA_REQUIRED", 0, ""},
      {R"({"loginAction":"PASS","accessToken":"a","refreshToken":"r"})", "", errcode::kArgs, ""},
      {R"({})", "", errcode::kTaskGone, ""},
      {R"({"accessToken":"  "})", "", errcode::kTaskGone, ""},
      {"", "", errcode::kCoreUnknown, "empty login data"},
      {R"({"loginAction":"LOGIN_SUCCESS","accessToken":"a","refreshToken":" "})", "", errcode::kLoginToken, ""},
      {R"({"loginAction":"LOGIN_SUCCESS","refreshToken":"r"})", "", errcode::kLoginToken, ""},
      {R"({"loginAction":"MFA_REQUIRED","mfaTicket":"  "})", "", errcode::kTaskGone, ""},
      {R"({"loginAction":5})", "", errcode::kCoreUnknown, ""},
      {R"([])", "", errcode::kCoreUnknown, ""},
  };
  for (const auto& c : cases) {
    auto r = convertPlatformLoginDataToAction(c.data);
    // An empty action string marks a row that must fail.
    if (*c.action) {
      // The streamed message is evaluated only when the assertion fails, so r.error() is not
      // touched while r holds a value.
      ASSERT_TRUE(r) << c.data << " " << errs::Text(r.error());
      EXPECT_EQ(r->action, c.action) << c.data;
    } else {
      ASSERT_FALSE(r) << c.data;
      EXPECT_EQ(CodeOf(r.error()), c.code) << c.data;
      if (*c.text) {
        EXPECT_EQ(errs::Text(r.error()), c.text);
      }
    }
  }
}

// Fixes which account is used and that role_permissions is always an array in these results.
TEST(ConvertPlatformLoginData, SuccessDataTakesTheAccountFallbacksAndEmptyPermissions) {
  struct Case {
    const char* data;
    const char* want;
  };
  // A null account is rebuilt from the trimmed accountId, giving {"accountId":"u1"}. With neither
  // present the key is left out, and a real account object wins over accountId "u9" and is passed
  // on with its own key order. Absent or null permissions become [], while given ones keep their
  // order.
  const Case cases[] = {
      {R"({"accessToken":" a ","refreshToken":" r ","account":null,"accountId":" u1 "})",
       R"({"accessToken":"a","account":{"accountId":"u1"},"refreshToken":"r","role_permissions":[]})"},
      {R"({"accessToken":"a","refreshToken":"r"})", R"({"accessToken":"a","refreshToken":"r","role_permissions":[]})"},
      {R"({"accessToken":"a","refreshToken":"r","accountId":"u9","account":{"z":1,"accountId":"u1"},
          "role_permissions":["p2","p1"]})",
       R"({"accessToken":"a","account":{"z":1,"accountId":"u1"},"refreshToken":"r","role_permissions":["p2","p1"]})"},
      {R"({"accessToken":"a","refreshToken":"r","role_permissions":null})",
       R"({"accessToken":"a","refreshToken":"r","role_permissions":[]})"},
  };
  for (const auto& c : cases) {
    auto r = convertPlatformLoginDataToAction(c.data);
    ASSERT_TRUE(r) << c.data;
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(r->actionData.dump(), c.want);
  }
}

// The flag sits beside actionData rather than in it, and is written only for a sign-in that
// succeeded with it.
TEST(ConvertPlatformLoginData, RestoredFromFrozenReachesTheWholeActionOnlyWhenSent) {
  auto with = convertPlatformLoginDataToAction(R"({"accessToken":"a","refreshToken":"r","restoredFromFrozen":true})");
  auto without = convertPlatformLoginDataToAction(R"({"accessToken":"a","refreshToken":"r"})");
  auto mfa = convertPlatformLoginDataToAction(R"({"loginAction":"MFA_REQUIRED","mfaTicket":"t","restoredFromFrozen":true})");
  ASSERT_TRUE(with && without && mfa);
  EXPECT_EQ(*marshalAuthActionSuccess(&*with),
            R"({"action":"LOGIN_SUCCESS","actionData":{"accessToken":"a","refreshToken":"r","role_permissions":[]},)"
            R"("restoredFromFrozen":true})");
  // The key must be absent altogether, not present with the value false.
  EXPECT_EQ(marshalAuthActionSuccess(&*without)->find("restoredFromFrozen"), std::string::npos);
  // The reply did send the flag, but a demand for a second factor does not take it over.
  EXPECT_FALSE(mfa->restoredFromFrozen);
  EXPECT_EQ(errs::Text(marshalAuthActionSuccess(nullptr).error()), "nil action");
}

// The list follows a fixed order whatever order the factors arrive in, and each email method
// carries one address at most.
TEST(ConvertPlatformLoginData, MfaMethodsInTheFixedOrderWithTheirAddresses) {
  struct Case {
    const char* name;
    const char* data;
    const char* methods;
  };
  // The first row lists the factors in reverse to prove the order. The primary address prefers the
  // clear form and the backup address the masked one. A primary of "" falls back to the masked
  // form, but "   " does not: it is chosen, trimmed to nothing, and the email key is dropped.
  const Case cases[] = {
      {"all five",
       R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","primaryEmail":" p@x.com ","backupEmailMasked":"b***@x.com",
           "availableFactors":{"password":true,"totp":true,"backupEmail":true,"primaryEmail":true,"trustedDevice":true}})",
       R"([{"type":"trusted_device"},{"email":"p@x.com","type":"primary_email"},)"
       R"({"email":"b***@x.com","type":"backup_email"},{"type":"totp"},{"type":"password"}])"},
      {"masked primary when the clear one is empty",
       R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","primaryEmail":"","primaryEmailMasked":"p***@x.com",
           "availableFactors":{"primaryEmail":true}})",
       R"([{"email":"p***@x.com","type":"primary_email"}])"},
      {"clear primary first",
       R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","primaryEmail":"p@x.com","primaryEmailMasked":"p***@x.com",
           "availableFactors":{"primaryEmail":true}})",
       R"([{"email":"p@x.com","type":"primary_email"}])"},
      {"masked backup first",
       R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","backupEmail":"b@x.com","backupEmailMasked":"b***@x.com",
           "availableFactors":{"backupEmail":true}})",
       R"([{"email":"b***@x.com","type":"backup_email"}])"},
      {"clear backup without a masked form",
       R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","backupEmail":"b@x.com",
           "availableFactors":{"backupEmail":true}})",
       R"([{"email":"b@x.com","type":"backup_email"}])"},
      {"blank address leaves the key out",
       R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","primaryEmail":"   ","primaryEmailMasked":"p***@x.com",
           "availableFactors":{"primaryEmail":true}})",
       R"([{"type":"primary_email"}])"},
      {"no factor", R"({"loginAction":"MFA_REQUIRED","mfaTicket":"tk","availableFactors":{"totp":false}})", "[]"},
  };
  for (const auto& c : cases) {
    auto r = convertPlatformLoginDataToAction(c.data);
    ASSERT_TRUE(r) << c.name << " " << errs::Text(r.error());
    EXPECT_EQ(r->actionData["verifyMethod"].dump(), c.methods) << c.name;
    // The reply's mfaTicket travels on under the name mfaSessionId, which
    // extractMfaRequiredFromAction reads later.
    EXPECT_EQ(r->actionData["mfaSessionId"], "tk") << c.name;
  }
}

// The form for the host must drop both sessionId and mfaSessionId, whichever action carries them.
TEST(LoginActionForTheHost, NeverCarriesTheSessionIds) {
  struct Case {
    const char* action;
    const char* data;
    const char* want;
  };
  // If removing the ids leaves an empty object, actionData is left out too, as for
  // {"mfaSessionId":"tk"}. Data that is not an object, such as null or [1], is dropped in the same
  // way.
  const Case cases[] = {
      {"MFA_REQUIRED", R"({"mfaSessionId":"tk","verifyMethod":[{"type":"totp"}]})",
       R"({"action":"MFA_REQUIRED","actionData":{"verifyMethod":[{"type":"totp"}]}})"},
      {"MFA_REQUIRED", R"({"mfaSessionId":"tk"})", R"({"action":"MFA_REQUIRED"})"},
      {"PASS", R"({"sessionId":"s","mfaSessionId":"m","x":1})", R"({"action":"PASS","actionData":{"x":1}})"},
      {"PASS", "null", R"({"action":"PASS"})"},
      {"PASS", R"([1])", R"({"action":"PASS"})"},
  };
  for (const auto& c : cases) {
    AuthActionResp a{c.action, OJ::parse(c.data), false};
    EXPECT_EQ(*marshalLoginActionForApp(&a), c.want) << c.data;
  }
  EXPECT_EQ(CodeOf(marshalLoginActionForApp(nullptr).error()), errcode::kTaskGone);
}

// Takes out the two values that a login task stores, with the methods given back as JSON text
// rather than as parsed data.
TEST(ExtractMfaRequired, TheTrimmedSessionIdAndTheRawMethods) {
  AuthActionResp a{"MFA_REQUIRED", OJ::parse(R"({"mfaSessionId":" tk ","verifyMethod":[{"type":"totp"}]})"), false};
  auto r = extractMfaRequiredFromAction(&a);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "tk");
  EXPECT_EQ(r->second, R"([{"type":"totp"}])");
  // Null data, a blank id and a missing id all count as a gone task.
  for (const char* data : {"null", R"({"mfaSessionId":"  "})", R"({})"}) {
    AuthActionResp b{"MFA_REQUIRED", OJ::parse(data), false};
    EXPECT_EQ(CodeOf(extractMfaRequiredFromAction(&b).error()), errcode::kTaskGone) << data;
  }
  EXPECT_EQ(CodeOf(extractMfaRequiredFromAction(nullptr).error()), errcode::kTaskGone);
  // An id of the wrong type is a decoding error, which keeps malformed data apart from absent
  // data.
  AuthActionResp bad{"MFA_REQUIRED", OJ::parse(R"({"mfaSessionId":3})"), false};
  EXPECT_EQ(CodeOf(extractMfaRequiredFromAction(&bad).error()), errcode::kCoreUnknown);
}

// Outer blanks are removed from all three values, the password included. The inner blank of "p w"
// and the letter case of the email are kept.
TEST(PasswordLoginRequest, TrimmedValuesAllRequired) {
  auto ok = parseAuthLoginByPasswordTaskReq(R"({"taskId":" t1 ","email":" A@X.com ","password":"  p w  "})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->taskId, "t1");
  EXPECT_EQ(ok->email, "A@X.com");
  EXPECT_EQ(ok->password, "p w");
  // Each of the first three leaves one value missing or blank. An empty string is treated like {}
  // and so gives kArgs, not the decoding error that "{bad" gives.
  for (const char* params : {R"({"email":"a@x.com","password":"p"})", R"({"taskId":"t","password":"p"})",
                             R"({"taskId":"t","email":"a@x.com","password":"   "})", "", "{}"}) {
    EXPECT_EQ(CodeOf(parseAuthLoginByPasswordTaskReq(params).error()), errcode::kArgs) << params;
  }
  EXPECT_EQ(CodeOf(parseAuthLoginByPasswordTaskReq("{bad").error()), errcode::kCoreUnknown);
  EXPECT_EQ(CodeOf(parseAuthLoginByPasswordTaskReq(R"({"taskId":1})").error()), errcode::kCoreUnknown);
}

TEST(PlatformLoginIdentity, AnEmailLowerCasedAndTrimmed) {
  auto r = resolvePlatformLoginIdentity("  User@Example.COM ");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->first, "email");
  EXPECT_EQ(r->second, "user@example.com");
  for (const char* bad : {"user.example.com", "", "   "}) {
    EXPECT_EQ(CodeOf(resolvePlatformLoginIdentity(bad).error()), errcode::kArgs) << bad;
  }
}

// A null envelope is a bad argument, while an envelope without data has its own error text.
TEST(DecodeAuthActionEnvelope, NoEnvelopeAndNoData) {
  EXPECT_EQ(CodeOf(decodeAuthActionEnvelope(nullptr).error()), errcode::kArgs);
  transport::RsimEnvelope empty;
  EXPECT_EQ(errs::Text(decodeAuthActionEnvelope(&empty).error()), "empty action data");
  transport::RsimEnvelope env;
  env.Data = OJ::parse(R"({"action":"PASS","actionData":{"a":1}})");
  auto r = decodeAuthActionEnvelope(&env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->action, "PASS");
}

}  // namespace
}  // namespace pc::api_impl::signin
