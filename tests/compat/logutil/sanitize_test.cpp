/*
 * Checks how logged payloads lose their secrets, from the single key up to the whole text. Key
 * matching comes first, then the quick test for a mention of a key, then SanitizePayload as a
 * whole. Text that parses as JSON comes back compact, with members in key order and sensitive
 * values as "***", and strings inside it are masked as well. Other text is masked pair by pair, or
 * replaced by a note of its length when a key is mentioned but no pair can be made out. The cut to
 * 4096 bytes comes after masking.
 */
#include <gtest/gtest.h>

#include "compat/logutil/sanitize.h"
#include "compat/logutil/text_mask.h"
#include "key_forms.h"

namespace pc::logutil {
namespace {

// A key matches as a whole, ignoring letter case and surrounding blanks.
TEST(SensitiveKeyTest, OneListAnyCaseTrimmed) {
  for (const char* k : {"password", "Password", " PASSWORD\t", "accessToken", "accesstoken", "token", "TOKEN",
                        "refreshToken", "oldPassword", "newpassword", "code", "CODE", "emailCode", "totpcode",
                        "share", "mfaTicket", "MFASESSIONID", "sessionId", "smsCode", "resetSessionId",
                        "FirstSessionId", "secondsessionid", "hashShare", "HASHSHARE", "regId", "REGID", "confirmId", " BIZSESSIONID ",
                        "secret", "OtpAuthUri", "otpauthUrl", "bindSessionId", "unbindSessionId",
                        "rebindSessionId", "verifySessionId", "newTotpVerifySessionId", "newEmailVerifySessionId",
                        "identitySessionId", "NEWEMAILSESSIONID", "Authorization", "COOKIE",
                        "Proxy-Authorization", "uploadUrl", "PublicDownloadUrls", "fileUrl", "Sign",
                        "atk", "ATK", "identifyToken", "accessKeyId", "AccessKeySecret", "securityToken",
                        "fcmToken", "redeemCode", "hmacSecret", "hmacSecret2", "msgSecret", "fileSecret"}) {
    EXPECT_TRUE(isSensitiveKey(k)) << k;
  }
  // Near misses, which must stay readable in the log: plurals, shortened names, underscores, and
  // longer names that contain a key, such as "errCode" around "code".
  for (const char* k : {"", "tokens", "pass", "access_token", "user", "errCode", "shares", "session", "hash_share",
                        "secrets", "otpauth", "bindSession", "cookies", "proxy", "auth", "Set-Cookie", "sig",
                        "signature", "signIn", "exp", "url", "downloadUrl", "inviteCode", "emailBizCode",
                        "pwdEncrypt"}) {
    EXPECT_FALSE(isSensitiveKey(k)) << k;
  }
  // With case and blanks set aside, the first list holds exactly 50 different keys. Together with
  // this count it pins the whole set, so adding a key means extending the list above and raising
  // the number.
  EXPECT_EQ(SensitiveKeys().size(), 50u);
}

TEST(SensitiveKeyTest, EveryKeyIsMaskedAsAMemberAndInsideEmbeddedJSONAndFormData) {
  testing::ExpectEveryKeyMaskedInEveryForm();
}

// The quick test that decides whether a string is masked at all: a key in any letter case,
// anywhere in the text and in its encoded forms is found; texts without one are not.
TEST(SensitiveKeyTest, AMentionIsFoundInAnyCaseAtAnyPlaceAndEncoding) {
  // A mention is looser than a match: "atokenz" is no sensitive key, yet it must be found here. A
  // false hit only leads to a closer look, while a miss would leave the string unmasked.
  for (std::string_view key : SensitiveKeys()) {
    const std::string k(key);
    std::string upper = k;
    // toupper is undefined for negative values other than EOF, and plain char may be signed, hence
    // the cast to unsigned char.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& text : {k, upper, "x=1&" + k, k + "=1", "[" + upper + "]", "a" + k + "z"}) {
      EXPECT_TRUE(MentionsSensitiveKey(text)) << text;
    }
  }
  const struct {
    const char* text;
    bool mentioned;
  } cases[] = {
      {"", false},
      {"t", false},
      {"toke", false},          // a key cut short at the end of the text
      {"an ordinary message of some length", false},
      {"report 70 needle.pdf", false},
      {"TOKEn", true},
      {"%74oken=1", true},      // percent-encoded first letter
      {"t\u006fken", true},    // JSON escape inside a text
      {"sha+re", false},        // "+" is a space once decoded
      {"x-sIgN", true},
  };
  for (const auto& c : cases) EXPECT_EQ(MentionsSensitiveKey(c.text), c.mentioned) << c.text;
}

TEST(SanitizePayloadTest, MasksAtAnyDepth) {
  const struct {
    const char *in, *want;
  } cases[] = {
      {R"({"list":[{"meta":{"Token":"t1","x":1}},{"b":2}]})", R"({"list":[{"meta":{"Token":"***","x":1}},{"b":2}]})"},
      {R"({"Password":"p","inner":{"deeper":{"PASSWORD":"q","accessToken":"a"}}})",
       R"({"Password":"***","inner":{"deeper":{"PASSWORD":"***","accessToken":"***"}}})"},
      {R"({"token":{"value":"x","exp":1}})", R"({"token":"***"})"},
      {R"([{"refreshToken":1},{"oldPassword":null,"newPassword":[1]}])",
       R"([{"refreshToken":"***"},{"newPassword":"***","oldPassword":"***"}])"},
      // The session secrets of a sign-in, wherever they sit.
      {R"({"data":{"loginAction":"MFA_REQUIRED","MfaTicket":"tk","nested":[{"share":"enc"}]},"emailCode":"123456"})",
       R"({"data":{"MfaTicket":"***","loginAction":"MFA_REQUIRED","nested":[{"share":"***"}]},"emailCode":"***"})"},
      {R"({"taskId":"t","totpCode":"1","smsCode":"2","sessionId":"s","mfaSessionId":"m","code":"3"})",
       R"({"code":"***","mfaSessionId":"***","sessionId":"***","smsCode":"***","taskId":"t","totpCode":"***"})"},
      // The trusted-device confirmation and the factor-management session of a second factor.
      {R"({"confirmId":"c-1","BizSessionId":"b-1","status":"pending"})",
       R"({"BizSessionId":"***","confirmId":"***","status":"pending"})"},
      {"  {\n \"b\" : 1 ,\n \"a\" : \"<&>\" }  ", R"({"a":"\u003c\u0026\u003e","b":1})"},
      // Request headers a host hands over, in any letter case.
      {R"({"headers":{"AUTHORIZATION":"Bearer b","cookie":"sid=1","Proxy-Authorization":"Basic p","Accept":"*/*"}})",
       R"({"headers":{"AUTHORIZATION":"***","Accept":"*/*","Proxy-Authorization":"***","cookie":"***"}})"},
      {R"({"id":9007199254740993})", R"({"id":9007199254740993})"},
      {"\"just a string\"", "\"just a string\""},
      {"plain words, not json", "plain words, not json"},
      {"user=ann&password=s3cret&token=abc&x=1", "user=ann&password=***&token=***&x=1"},
      {"Pass%77ord=s3cret&a=b", "Pass%77ord=***&a=b"},
      {"  \t\n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizePayload(c.in), c.want) << c.in;
}

TEST(SanitizePayloadTest, CutsAt4096Bytes) {
  const std::string non_json(5000, 'z');
  // The marker is added after the 4096 kept bytes and does not count towards them.
  EXPECT_EQ(SanitizePayload(non_json), std::string(4096, 'z') + "...(truncated)");

  // A JSON string whose encoding is exactly 4096 bytes is kept whole; one byte more is cut.
  const std::string exact = "\"" + std::string(4094, 'a') + "\"";
  EXPECT_EQ(SanitizePayload(exact), exact);
  const std::string over = "\"" + std::string(4095, 'a') + "\"";
  // The 4096 kept bytes are the opening quote and all 4095 letters, so only the closing quote is
  // lost.
  EXPECT_EQ(SanitizePayload(over), over.substr(0, 4096) + "...(truncated)");

  // Masking happens before the cut; a long masked document keeps no secret in its prefix.
  std::string big = R"({"password":"secret","zpad":")" + std::string(10000, 'p') + "\"}";
  // "password" sorts before "zpad", so the masked pair sits at the start of the output and
  // survives the cut that the 10000 bytes of padding force.
  const std::string out = SanitizePayload(big);
  EXPECT_EQ(out.size(), 4096 + std::string("...(truncated)").size());
  EXPECT_EQ(out.find("secret"), std::string::npos);
  EXPECT_NE(out.find(R"("password":"***")"), std::string::npos);
}

TEST(SanitizePayloadTest, HostileInputStaysBounded) {
  // 100000 nested arrays would exhaust the stack of a reader that recursed without a limit. The
  // input is balanced, so it is valid JSON and has to come back as its own first 4096 brackets.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string out = SanitizePayload(deep);
  EXPECT_EQ(out, std::string(4096, '[') + "...(truncated)");
  EXPECT_EQ(SanitizePayload("{\"a\":\"\xff\"}"), "{\"a\":\"\xEF\xBF\xBD\"}");  // read leniently
}

// Wraps inner in the given number of arrays: Nested(2, "1") gives [[1]].
std::string Nested(int depth, const std::string& inner) {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// No input brings a secret through: what is not JSON is masked pair by pair, or withheld.
TEST(SanitizePayloadTest, NoSecretWhateverTheInput) {
  // In form data a value runs to the next "&", blanks and "+" included. In the map print it runs
  // to the closing bracket, so "user:bob" goes with the secret. "my password is S3CRET" names a
  // key without a pair and "user.password" is not itself a key, so both texts are withheld whole,
  // and the note gives the input's length, 21 and 20 bytes.
  const struct {
    std::string name, in;
    std::string want;  // "" = only the secret's absence is checked
  } cases[] = {
      {"invalid UTF-8 in JSON", "{\"password\":\"S3CRET\",\"nick\":\"a\xc3(b\"}",
       "{\"nick\":\"a\xEF\xBF\xBD(b\",\"password\":\"***\"}"},
      {"lone surrogate escape in JSON", R"({"token":"S3CRET","n":"\ud800x"})",
       "{\"n\":\"\xEF\xBF\xBDx\",\"token\":\"***\"}"},
      {"JSON 300 levels deep", Nested(300, R"({"a":1,"password":"S3CRET"})"),
       Nested(300, R"({"a":1,"password":"***"})")},
      {"deep JSON with an object under a sensitive key", Nested(300, R"({"token":{"v":["S3CRET"]},"b":2})"),
       Nested(300, R"({"token":"***","b":2})")},
      {"form data with spaces and +", "user=ann smith&password=my S3CRET+too&x=1", "user=ann smith&password=***&x=1"},
      {"form key outside the URL-safe set", "na me=a&Pass%77ord=S3CRET&z=\"", "na me=a&Pass%77ord=***&z=\""},
      {"text merely containing a pair", R"(bad request: {"password":"S3CRET", "user": "x")",
       R"(bad request: {"password":"***", "user": "x")"},
      {"mixed case and spacing", "{ \"PassWord\" :\t\"S3CRET\" , 'ACCESSTOKEN' = 'S3CRET' ; refreshTOKEN: S3CRET\n",
       "{ \"PassWord\" :\t\"***\" , 'ACCESSTOKEN' = '***' ; refreshTOKEN: ***"},
      {"escaped key in a cut-off body", R"({"pass\u0077ord":"S3CRET","more":)", R"({"pass\u0077ord":"***","more":)"},
      {"JSON text inside a JSON string", R"({"body":"{\"newPassword\":\"S3CRET\"}","k":1})",
       R"({"body":"{\"newPassword\":\"***\"}","k":1})"},
      {"form data inside a JSON string", R"({"q":"a=1&token=S3CRET"})", R"({"q":"a=1\u0026token=***"})"},
      {"quoted JSON inside plain text", R"(sent \"{\"oldPassword\":\"S3CRET\"}\" twice)", ""},
      {"key without a value", "my password is S3CRET", "[withheld: 21 bytes]"},
      {"key inside a longer name", "user.password=S3CRET", "[withheld: 20 bytes]"},
      {"map print", "map[password:S3CRET user:bob]", "map[password:***]"},
      {"secret after the cut is not searched", std::string(5000, 'x') + " password S3CRET", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = SanitizePayload(c.in);
    // Checked for each case, so a case with an empty want still proves that the secret is gone.
    EXPECT_EQ(out.find("S3CRET"), std::string::npos) << out;
    if (!c.want.empty()) {
      EXPECT_EQ(out, c.want);
    }
  }
  // Words that are not keys stay readable.
  EXPECT_EQ(SanitizePayload("access_token_count=3 tokens left"), "access_token_count=3 tokens left");
}

}  // namespace
}  // namespace pc::logutil
