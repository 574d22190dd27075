// The host parameters of the e-mail code sign-in, the safe checks and the forgotten password, and
// the small readers and writers of their answers.
#include <gtest/gtest.h>

#include <functional>

#include "compat/errcode/errcode.h"
#include "export/api_impl/auth/signin/email_login.h"
#include "export/api_impl/auth/signin/forget_pwd_requests.h"
#include "export/api_impl/auth/signin/safe_check.h"

namespace pc::api_impl::signin {
namespace {

// 0 for success, else the host code (50999 for a decoding error).
template <class T>
int32_t ParseCodeOf(const std::expected<T, errs::Error>& r) {
  return r ? 0 : errcode::CallbackError(r.error()).code;
}

TEST(FlowParamsTest, EachRecordTrimsAndRequiresItsValues) {
  // The parsers return different types, so each is wrapped to give only its code; that lets a
  // single table hold them all.
  struct Case {
    const char* name;
    std::function<int32_t(std::string_view)> parse;
    const char* params;
    int32_t code;
  };
  const auto emailSend = [](std::string_view p) { return ParseCodeOf(parseAuthLoginEmailSendTaskReq(p)); };
  const auto emailVerify = [](std::string_view p) { return ParseCodeOf(parseAuthLoginEmailVerifyTaskReq(p)); };
  const auto checkSend = [](std::string_view p) { return ParseCodeOf(parseAuthLoginSafeCheckTaskReq(p)); };
  const auto checkVerify = [](std::string_view p) { return ParseCodeOf(parseAuthLoginSafeCheckVerifyTaskReq(p)); };
  const auto submit = [](std::string_view p) { return ParseCodeOf(parseAuthResetPasswordSubmitEmailTaskReq(p)); };
  const auto start = [](std::string_view p) { return ParseCodeOf(parseAuthResetPasswordStartTaskReq(p)); };
  const auto confirm = [](std::string_view p) { return ParseCodeOf(parseAuthResetPasswordConfirmTaskReq(p)); };
  // A value that is missing or blank after trimming gives kArgs, while broken JSON or a value of
  // the wrong type gives kCoreUnknown. Empty text depends on the request: the e-mail send and the
  // reset start treat it as missing values, but the reset submit fails to decode it. The reset
  // start also accepts a request without an e-mail, which the submit does not.
  const Case cases[] = {
      {"send ok", emailSend, R"({"taskId":"t","email":"a@x.com"})", 0},
      {"send blank e-mail", emailSend, R"({"taskId":"t","email":"  "})", errcode::kArgs},
      {"send no task", emailSend, R"({"email":"a@x.com"})", errcode::kArgs},
      {"send empty text", emailSend, "", errcode::kArgs},
      {"send not JSON", emailSend, "{nope", errcode::kCoreUnknown},
      {"send e-mail not text", emailSend, R"({"taskId":"t","email":5})", errcode::kCoreUnknown},
      {"verify ok", emailVerify, R"({"taskId":"t","emailCode":" 1 "})", 0},
      {"verify blank code", emailVerify, R"({"taskId":"t","emailCode":" \t"})", errcode::kArgs},
      {"verify code as number", emailVerify, R"({"taskId":"t","emailCode":123456})", errcode::kCoreUnknown},
      {"check ok", checkSend, R"({"taskId":" t "})", 0},
      {"check blank task", checkSend, R"({"taskId":" "})", errcode::kArgs},
      {"check verify ok", checkVerify, R"({"taskId":"t","smsCode":"1"})", 0},
      {"check verify no code", checkVerify, R"({"taskId":"t"})", errcode::kArgs},
      {"check verify no task", checkVerify, R"({"smsCode":"1"})", errcode::kArgs},
      {"submit ok", submit, R"({"taskId":"t","email":"a@x.com"})", 0},
      {"submit no e-mail", submit, R"({"taskId":"t"})", errcode::kArgs},
      {"submit empty text", submit, "", errcode::kCoreUnknown},
      {"submit not JSON", submit, "[1", errcode::kCoreUnknown},
      {"start without e-mail", start, R"({"taskId":"t"})", 0},
      {"start no task", start, R"({"email":"a@x.com"})", errcode::kArgs},
      {"start empty text", start, "", errcode::kArgs},
      {"confirm ok", confirm, R"({"taskId":"t","password":"p","pwdEncrypt":true})", 0},
      {"confirm blank password", confirm, R"({"taskId":"t","password":"  "})", errcode::kArgs},
      {"confirm flag not boolean", confirm, R"({"taskId":"t","password":"p","pwdEncrypt":"yes"})",
       errcode::kCoreUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(c.parse(c.params), c.code) << c.name;

  // Trimming changes what is handed on and not only the check for blanks: "  t1 " arrives as "t1".
  auto send = parseAuthLoginEmailSendTaskReq(R"({"taskId":"  t1 ","email":"  Mixed@Case.COM "})");
  ASSERT_TRUE(send);
  EXPECT_EQ(send->taskId, "t1");
  EXPECT_EQ(send->email, "Mixed@Case.COM");  // letter case kept
  // The password is trimmed too, but only at its ends, so " p w " becomes "p w" with the inner
  // space kept.
  auto confirmed = parseAuthResetPasswordConfirmTaskReq(R"({"taskId":" t ","password":" p w ","pwdEncrypt":true})");
  ASSERT_TRUE(confirmed);
  EXPECT_EQ(confirmed->password, "p w");
  EXPECT_TRUE(confirmed->pwdEncrypt);
}

TEST(FlowParamsTest, TheCoolDownIsThePlatformsPositiveIntegerElseSixtySeconds) {
  // Only a JSON integer above zero is taken. The text "45" is not converted and 4.5 is not
  // rounded; these, like zero, negative numbers and unreadable data, give 60, so the caller has no
  // error to handle.
  const struct {
    const char* data;
    int64_t want;
  } cases[] = {{R"({"expireTimeSeconds":45})", 45},  {R"({"expireTimeSeconds":0})", 60},
               {R"({"expireTimeSeconds":-5})", 60}, {"{}", 60},
               {R"({"expireTimeSeconds":"45"})", 60}, {R"({"expireTimeSeconds":4.5})", 60},
               {"", 60},                             {"not json", 60}};
  for (const auto& c : cases) EXPECT_EQ(emailCoolDownSeconds(c.data), c.want) << c.data;
}

TEST(FlowParamsTest, TheResetSessionIdIsReadFromEitherKeyAndNeverWrittenForTheHost) {
  // resetSessionId is preferred, and sessionId is read when the first is blank, null or missing.
  // Numbers are not turned into text, so 7 and 8 give an empty result. An array that merely
  // contains the word resetSessionId has no such key and gives an empty result as well.
  const struct {
    nlohmann::json in;
    const char* want;
  } cases[] = {
      {{{"resetSessionId", " rs "}, {"sessionId", "s"}}, "rs"},
      {{{"resetSessionId", "  "}, {"sessionId", " s "}}, "s"},
      {{{"resetSessionId", nullptr}, {"sessionId", "s"}}, "s"},
      {{{"resetSessionId", 7}, {"sessionId", 8}}, ""},
      {nlohmann::json::object(), ""},
      {nlohmann::json::array({"resetSessionId"}), ""},
      {nullptr, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractResetSessionIdFromMap(c.in), c.want) << c.in.dump();

  // All three session ids are dropped and every other member is kept. The members come out sorted
  // because nlohmann::json orders its keys, so "expire" precedes "z" although it was given last.
  const nlohmann::json answer{
      {"resetSessionId", "rs"}, {"sessionId", "s"}, {"mfaSessionId", "m"}, {"z", 1}, {"expire", 60}};
  EXPECT_EQ(marshalForgetPwdMapForApp(answer), R"({"expire":60,"z":1})");
  EXPECT_EQ(marshalForgetPwdMapForApp(nlohmann::json{{"sessionId", "s"}}), "{}");
  // Null and an array still give "{}", so the host can expect an object whatever the platform
  // sent.
  EXPECT_EQ(marshalForgetPwdMapForApp(nullptr), "{}");
  EXPECT_EQ(marshalForgetPwdMapForApp(nlohmann::json::array()), "{}");
}

TEST(FlowParamsTest, TheResetOffersTheAddressCodeThenAnAuthenticator) {
  // The address is trimmed but keeps its letter case. The comparison is on exact text, so the
  // order of the two methods is fixed, with the e-mail code first.
  EXPECT_EQ(resetPasswordSubmitEmailPlatform("  Who@X.com "),
            R"([{"email":"Who@X.com","type":"primary_email"},{"type":"totp"}])");
}

}  // namespace
}  // namespace pc::api_impl::signin
