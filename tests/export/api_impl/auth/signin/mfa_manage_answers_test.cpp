/*
 * Runs tables of JSON answers through four reshaping functions and compares the whole result, so a
 * surplus key fails a case just as a wrong value does. The two normalize functions take raw text
 * and return a new value, while the two fill functions edit an already parsed object in place. Bad
 * text is handled in two ways: a start answer degrades to an object whose session key is null, but
 * the management list returns no value. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "export/api_impl/auth/signin/mfa_manage_answers.h"

namespace pc::api_impl::signin {
namespace {

using nlohmann::json;

TEST(MfaStartAnswerTest, SessionKeyAndVerifyMethods) {
  const struct {
    const char* name;
    const char* data;
    // The JSON library reads a braced list made only of pairs that start with a text as an object,
    // so {{"x", 1}} means {"x":1}.
    json want;
  } cases[] = {
      {"session id copied under the key", R"({"sessionId":"s1"})", {{"sessionId", "s1"}, {"unbindSessionId", "s1"}}},
      {"own key kept", R"({"sessionId":"s1","unbindSessionId":"u1"})",
       {{"sessionId", "s1"}, {"unbindSessionId", "u1"}}},
      {"null key takes the session id", R"({"sessionId":"s1","unbindSessionId":null})",
       {{"sessionId", "s1"}, {"unbindSessionId", "s1"}}},
      {"neither gives null", R"({"x":1})", {{"x", 1}, {"unbindSessionId", nullptr}}},
      {"blank data", "  ", {{"unbindSessionId", nullptr}}},
      {"undecodable data", "{oops", {{"unbindSessionId", nullptr}}},
      {"a list is no object", "[1]", {{"unbindSessionId", nullptr}}},
      {"methods: non-objects dropped, capitalised keys read when lower ones are blank",
       R"({"unbindSessionId":"u","verifyMethod":["totp",{"type":" ","Type":"primary_email","Email":"a@b.c"},{"type":"totp","email":""},7]})",
       {{"unbindSessionId", "u"},
        {"verifyMethod", json::array({{{"type", "primary_email"}, {"email", "a@b.c"}}, {{"type", "totp"}}})}}},
      {"methods that are no list stay", R"({"unbindSessionId":"u","verifyMethod":"totp"})",
       {{"unbindSessionId", "u"}, {"verifyMethod", "totp"}}},
  };
  for (const auto& c : cases) {
    // The name of the key to fill is an argument of the call; these rows all pass the one for
    // unbinding.
    EXPECT_EQ(normalizeMfaStartResponse(c.data, "unbindSessionId"), c.want) << c.name;
  }
}

TEST(MfaStartAnswerTest, AuthenticatorUriFilledOnlyWhenMissing) {
  // The URI is copied from the URL when it is absent or null, and a given one is kept even if it
  // differs. With neither present no key is added, as the "secret" row shows.
  const struct {
    json in, want;
  } cases[] = {
      {{{"otpauthUrl", "otpauth://u"}}, {{"otpauthUrl", "otpauth://u"}, {"otpauthUri", "otpauth://u"}}},
      {{{"otpauthUrl", "otpauth://u"}, {"otpauthUri", nullptr}},
       {{"otpauthUrl", "otpauth://u"}, {"otpauthUri", "otpauth://u"}}},
      {{{"otpauthUrl", "otpauth://u"}, {"otpauthUri", "otpauth://i"}},
       {{"otpauthUrl", "otpauth://u"}, {"otpauthUri", "otpauth://i"}}},
      {{{"secret", "S"}}, {{"secret", "S"}}},
  };
  // Each case is copied because the call changes its argument and the table is const.
  for (auto c : cases) {
    fillOtpauthUri(c.in);
    EXPECT_EQ(c.in, c.want);
  }
}

TEST(MfaStartAnswerTest, RebindNewAuthenticatorInfo) {
  // There are two paths. If newBindInfo is already there, only its URI is completed, with null
  // when it has no URL either. Otherwise a non-empty text secret causes the object to be built
  // from the top-level keys: rebindSessionId "r1" becomes bindSessionId "r1", and keys that are
  // absent become null. The top-level keys themselves stay in place.
  const struct {
    const char* name;
    json in, want;
  } cases[] = {
      {"given object gets its URI",
       {{"newBindInfo", {{"otpauthUrl", "otpauth://n"}}}},
       {{"newBindInfo", {{"otpauthUrl", "otpauth://n"}, {"otpauthUri", "otpauth://n"}}}}},
      {"given object with neither gets a null URI", {{"newBindInfo", json::object()}},
       {{"newBindInfo", {{"otpauthUri", nullptr}}}}},
      {"built from the top-level keys",
       {{"rebindSessionId", "r1"}, {"secret", "S"}, {"otpauthUrl", "otpauth://t"}, {"issuer", "I"}},
       {{"rebindSessionId", "r1"},
        {"secret", "S"},
        {"otpauthUrl", "otpauth://t"},
        {"issuer", "I"},
        {"newBindInfo",
         {{"bindSessionId", "r1"},
          {"secret", "S"},
          {"otpauthUri", "otpauth://t"},
          {"otpauthUrl", "otpauth://t"},
          {"issuer", "I"},
          {"accountName", nullptr}}}}},
      {"a given URI wins over the URL",
       {{"secret", "S"}, {"otpauthUri", "otpauth://i"}, {"otpauthUrl", "otpauth://t"}},
       {{"secret", "S"},
        {"otpauthUri", "otpauth://i"},
        {"otpauthUrl", "otpauth://t"},
        {"newBindInfo",
         {{"bindSessionId", nullptr},
          {"secret", "S"},
          {"otpauthUri", "otpauth://i"},
          {"otpauthUrl", "otpauth://t"},
          {"issuer", nullptr},
          {"accountName", nullptr}}}}},
      {"empty secret leaves it", {{"secret", ""}}, {{"secret", ""}}},
      {"secret that is no text leaves it", {{"secret", 5}}, {{"secret", 5}}},
  };
  for (auto c : cases) {
    fillTotpRebindInfo(c.in);
    // Comparing the whole object also proves that the last two rows gain no newBindInfo.
    EXPECT_EQ(c.in, c.want) << c.name;
  }
}

TEST(MfaOverviewTest, NestedPassedFlatReshaped) {
  // The mere presence of emailMfa or totpMfa, even as null, marks an answer as nested and it
  // passes unchanged. A flat answer is rebuilt from its flags: hasTOTP true gives totpMfa status
  // 1, and either factor being present makes canUnbind true. The text "true" is not a boolean and
  // counts as false.
  const struct {
    const char* name;
    const char* data;
    json want;
  } cases[] = {
      {"nested with null e-mail passes", R"({"emailMfa":null,"x":1})", {{"emailMfa", nullptr}, {"x", 1}}},
      {"nested authenticator passes", R"({"totpMfa":{"status":1}})", {{"totpMfa", {{"status", 1}}}}},
      {"flat authenticator only", R"({"hasTOTP":true})",
       {{"canUnbind", true}, {"totpMfa", {{"status", 1}}}, {"emailMfa", {{"status", 0}}}}},
      {"text true is no boolean", R"({"hasTOTP":"true"})",
       {{"canUnbind", false}, {"totpMfa", {{"status", 0}}}, {"emailMfa", {{"status", 0}}}}},
      {"backup e-mail trimmed", R"({"hasBackupEmail":true,"backupEmail":" a@b.c "})",
       {{"canUnbind", true}, {"totpMfa", {{"status", 0}}}, {"emailMfa", {{"status", 1}, {"email", "a@b.c"}}}}},
      {"masked e-mail when the plain one is empty",
       R"({"hasBackupEmail":true,"backupEmail":"","backupEmailMasked":"a***@b.c"})",
       {{"canUnbind", true}, {"totpMfa", {{"status", 0}}}, {"emailMfa", {{"status", 1}, {"email", "a***@b.c"}}}}},
      {"null data", "null", json::object()},
      {"blank data", "", json::object()},
  };
  for (const auto& c : cases) {
    auto got = normalizeAuthMfaManageListResponse(c.data);
    // The check has to stop the test here, because dereferencing a result without a value is
    // undefined.
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
  }
  // Null or blank data means an empty overview, but a list or broken text is an error.
  EXPECT_FALSE(normalizeAuthMfaManageListResponse("[1]").has_value());
  EXPECT_FALSE(normalizeAuthMfaManageListResponse("{oops").has_value());
}

}  // namespace
}  // namespace pc::api_impl::signin
